/*
 * Keeps the node's fabrics in a dense array, mirrored in persistent storage as one index list and
 * one record per fabric. Init has to run first: it supplies the storage and rebuilds the array
 * from the list. Adding and deleting then update storage and array and tell the registered
 * delegates. Lookups scan just the first mFabricCount entries, so that count decides which entries
 * exist.
 */
#include "credentials/FabricTable.h"

#include <stdio.h>
#include <string.h>

#include "lib/support/CodeUtils.h"

namespace chip {
namespace {

constexpr char kIndexListKey[] = "g/fidx";

// "g/fidx": the next index to hand out, the count, then the indices.
constexpr size_t kIndexListSize = 2 + FabricTable::kMaxFabrics;
// "f/<index>/m": fabric id, node id (u64 each), vendor id (u16), little-endian.
constexpr size_t kFabricRecordSize = 8 + 8 + 2;

// Lowest byte first, whatever the CPU's own order: 0x1234 in 2 bytes becomes 0x34, 0x12.
void PutLittleEndian(uint8_t* out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint64_t GetLittleEndian(const uint8_t* in, size_t bytes) {
    uint64_t value = 0;
    // Starts at the last, most significant byte: 0x34, 0x12 gives 0x12, then 0x1234.
    for (size_t i = bytes; i > 0; --i) {
        value = value << 8 | in[i - 1];
    }
    return value;
}

void FabricKey(FabricIndex fabricIndex, char (&key)[PersistentStorageDelegate::kKeyLengthMax + 1]) {
    // The index is written in hex, so index 10 gives "f/a/m". A changed format would no longer
    // find records already stored.
    snprintf(key, sizeof(key), "f/%x/m", static_cast<unsigned>(fabricIndex));
}

}  // namespace

CHIP_ERROR FabricTable::Init(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mStorage = storage;
    // Clears what an earlier Init loaded, so that a repeated call does not mix old and new
    // entries.
    for (FabricInfo& state : mStates) {
        state = FabricInfo();
    }
    mFabricCount = 0;
    mNextIndex = kMinValidFabricIndex;

    uint8_t list[kIndexListSize] = {};
    uint16_t size = sizeof(list);
    const CHIP_ERROR err = mStorage->SyncGetKeyValue(kIndexListKey, list, size);
    // No list yet means nothing was ever stored: an empty table, not an error.
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        return CHIP_NO_ERROR;
    }
    // An unreadable list, or one without its two leading bytes, is logged and leaves the table
    // empty, but Init still succeeds.
    if (err != CHIP_NO_ERROR || size < 2) {
        ChipLogError(AppServer, "Fabric index list unreadable: %s", ErrorStr(err));
        return CHIP_NO_ERROR;
    }
    if (list[0] >= kMinValidFabricIndex && list[0] <= kMaxValidFabricIndex) {
        mNextIndex = list[0];
    }
    // The stored count is limited to the index bytes really read: a count of 5 in a 5-byte list
    // gives 3.
    const size_t listed = list[1] < size - 2u ? list[1] : size - 2u;
    for (size_t i = 0; i < listed && mFabricCount < kMaxFabrics; ++i) {
        FabricInfo& state = mStates[mFabricCount];
        // The order matters: storage is read only for an index that is in range and not loaded
        // yet, so a duplicate is dropped. The slot being filled is not counted yet, so the lookup
        // does not see it.
        if (list[2 + i] >= kMinValidFabricIndex && list[2 + i] <= kMaxValidFabricIndex &&
            FindFabricWithIndex(list[2 + i]) == nullptr &&
            LoadFabric(list[2 + i], state) == CHIP_NO_ERROR) {
            ++mFabricCount;
        } else {
            state = FabricInfo();
            ChipLogError(AppServer, "Fabric %u left out: no readable record",
                         static_cast<unsigned>(list[2 + i]));
        }
    }
    return CHIP_NO_ERROR;
}

// The loaded entries stay readable, but AddNewFabric and Delete return CHIP_ERROR_INCORRECT_STATE
// until Init supplies storage again.
void FabricTable::Shutdown() {
    mStorage = nullptr;
    mDelegateListRoot = nullptr;
}

CHIP_ERROR FabricTable::LoadFabric(FabricIndex fabricIndex, FabricInfo& info) {
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    FabricKey(fabricIndex, key);
    uint8_t record[kFabricRecordSize];
    uint16_t size = sizeof(record);
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(key, record, size));
    // A record of another length is refused before info is touched, so a failed load leaves the
    // entry as it was.
    VerifyOrReturnError(size == sizeof(record), CHIP_ERROR_INVALID_ARGUMENT);
    info.mFabricIndex = fabricIndex;
    info.mFabricId = GetLittleEndian(&record[0], 8);
    info.mNodeId = GetLittleEndian(&record[8], 8);
    info.mVendorId = static_cast<uint16_t>(GetLittleEndian(&record[16], 2));
    return CHIP_NO_ERROR;
}

const FabricInfo* FabricTable::FindFabricWithIndex(FabricIndex fabricIndex) const {
    for (size_t i = 0; i < mFabricCount; ++i) {
        if (mStates[i].mFabricIndex == fabricIndex) {
            return &mStates[i];
        }
    }
    return nullptr;
}

FabricInfo* FabricTable::FindSlot(FabricIndex fabricIndex) {
    return const_cast<FabricInfo*>(FindFabricWithIndex(fabricIndex));
}

CHIP_ERROR FabricTable::AddFabricDelegate(Delegate* delegate) {
    VerifyOrReturnError(delegate != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // The list runs through the delegates' own next fields. Linking one twice would turn it into
    // an endless loop, so a repeated add just succeeds.
    for (Delegate* d = mDelegateListRoot; d != nullptr; d = d->next) {
        if (d == delegate) {
            return CHIP_NO_ERROR;
        }
    }
    delegate->next = mDelegateListRoot;
    mDelegateListRoot = delegate;
    return CHIP_NO_ERROR;
}

void FabricTable::RemoveFabricDelegate(Delegate* delegate) {
    // Walks the links rather than the delegates, so removing the first one needs no special case.
    for (Delegate** link = &mDelegateListRoot; *link != nullptr; link = &(*link)->next) {
        if (*link == delegate) {
            *link = delegate->next;
            delegate->next = nullptr;
            return;
        }
    }
}

// Searches upward from mNextIndex and wraps at the maximum, so a freed index is not handed out
// again at once. If 1 to 3 were given out and 2 was deleted, the next is 4.
FabricIndex FabricTable::NextFreeIndex() const {
    FabricIndex candidate = mNextIndex;
    for (unsigned tried = 0; tried < kMaxValidFabricIndex; ++tried) {
        if (FindFabricWithIndex(candidate) == nullptr) {
            return candidate;
        }
        candidate = candidate == kMaxValidFabricIndex ? kMinValidFabricIndex
                                                      : static_cast<FabricIndex>(candidate + 1);
    }
    return kUndefinedFabricIndex;
}

CHIP_ERROR FabricTable::StoreIndexList() {
    uint8_t list[kIndexListSize] = {};
    list[0] = mNextIndex;
    list[1] = mFabricCount;
    for (size_t i = 0; i < mFabricCount; ++i) {
        list[2 + i] = mStates[i].mFabricIndex;
    }
    // Only the used part is written: two fabrics take 4 bytes.
    return mStorage->SyncSetKeyValue(kIndexListKey, list, static_cast<uint16_t>(2 + mFabricCount));
}

CHIP_ERROR FabricTable::AddNewFabric(FabricId fabricId, NodeId nodeId, uint16_t vendorId,
                                     FabricIndex* outFabricIndex) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mFabricCount < kMaxFabrics, CHIP_ERROR_NO_MEMORY);
    const FabricIndex fabricIndex = NextFreeIndex();
    VerifyOrReturnError(fabricIndex != kUndefinedFabricIndex, CHIP_ERROR_NO_MEMORY);

    uint8_t record[kFabricRecordSize];
    PutLittleEndian(&record[0], fabricId, 8);
    PutLittleEndian(&record[8], nodeId, 8);
    PutLittleEndian(&record[16], vendorId, 2);
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    FabricKey(fabricIndex, key);
    // The record goes in before the list that names it. If the list is never written, Init does
    // not see the record, and the list does not point at a missing one.
    ReturnErrorOnFailure(mStorage->SyncSetKeyValue(key, record, sizeof(record)));

    FabricInfo& state = mStates[mFabricCount++];
    state.mFabricIndex = fabricIndex;
    state.mFabricId = fabricId;
    state.mNodeId = nodeId;
    state.mVendorId = vendorId;
    mNextIndex = fabricIndex == kMaxValidFabricIndex ? kMinValidFabricIndex
                                                     : static_cast<FabricIndex>(fabricIndex + 1);
    const CHIP_ERROR err = StoreIndexList();
    if (err != CHIP_NO_ERROR) {
        // Takes the entry out again and deletes its record, so that a failed add leaves no fabric
        // behind.
        --mFabricCount;
        state = FabricInfo();
        (void)mStorage->SyncDeleteKeyValue(key);
        return err;
    }
    ChipLogProgress(AppServer, "Fabric %u committed (node " ChipLogFormatX64 ")",
                    static_cast<unsigned>(fabricIndex), ChipLogValueX64(nodeId));
    for (Delegate* d = mDelegateListRoot; d != nullptr;) {
        // Read before the call, because a delegate may remove itself in it, which sets its next to
        // null.
        Delegate* const next = d->next;
        d->OnFabricCommitted(*this, fabricIndex);
        d = next;
    }
    if (outFabricIndex != nullptr) {
        *outFabricIndex = fabricIndex;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::Delete(FabricIndex fabricIndex) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    FabricInfo* const state = FindSlot(fabricIndex);
    VerifyOrReturnError(state != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // This first round runs while the entry and its record still exist, so delegates can look the
    // fabric up.
    for (Delegate* d = mDelegateListRoot; d != nullptr;) {
        Delegate* const next = d->next;
        d->FabricWillBeRemoved(*this, fabricIndex);
        d = next;
    }
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    FabricKey(fabricIndex, key);
    const CHIP_ERROR deleted = mStorage->SyncDeleteKeyValue(key);
    // A record that is already gone counts as deleted. Other failures are logged and the removal
    // goes on.
    if (deleted != CHIP_NO_ERROR && deleted != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        ChipLogError(AppServer, "Fabric %u record not deleted: %s",
                     static_cast<unsigned>(fabricIndex), ErrorStr(deleted));
    }
    // Keep the table dense: the last entry takes the removed one's place.
    *state = mStates[mFabricCount - 1];
    // With three fabrics and the first deleted, the third moves to slot 0 and slot 2 is cleared.
    // Deleting the last one copies it onto itself first, which does no harm.
    mStates[--mFabricCount] = FabricInfo();
    const CHIP_ERROR listed = StoreIndexList();
    if (listed != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Fabric index list not stored: %s", ErrorStr(listed));
    }
    ChipLogProgress(AppServer, "Fabric %u removed", static_cast<unsigned>(fabricIndex));
    // In this second round a lookup of the index finds nothing.
    for (Delegate* d = mDelegateListRoot; d != nullptr;) {
        Delegate* const next = d->next;
        d->OnFabricRemoved(*this, fabricIndex);
        d = next;
    }
    return CHIP_NO_ERROR;
}

void FabricTable::DeleteAllFabrics() {
    while (mFabricCount > 0) {
        // Taking the last entry means no other one has to move. A failed Delete leaves the count
        // unchanged, so the loop has to give up or it would never end.
        if (Delete(mStates[mFabricCount - 1].mFabricIndex) != CHIP_NO_ERROR) {
            return;
        }
    }
}

}  // namespace chip
