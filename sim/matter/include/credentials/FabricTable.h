// The node's fabrics: what a commissioner left when it commissioned the
// node, kept in the persistent storage. A fabric record holds its ids only;
// no private key is ever stored with it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/core/DataModelTypes.h"

#ifndef CHIP_CONFIG_MAX_FABRICS
#define CHIP_CONFIG_MAX_FABRICS 5
#endif

namespace chip {

using FabricId = uint64_t;
constexpr FabricIndex kUndefinedFabricIndex = 0;
constexpr FabricIndex kMinValidFabricIndex = 1;
constexpr FabricIndex kMaxValidFabricIndex = 254;

class FabricInfo {
  public:
    FabricIndex GetFabricIndex() const { return mFabricIndex; }
    FabricId GetFabricId() const { return mFabricId; }
    NodeId GetNodeId() const { return mNodeId; }
    uint16_t GetVendorId() const { return mVendorId; }
    bool IsInitialized() const { return mFabricIndex != kUndefinedFabricIndex; }

  private:
    friend class FabricTable;
    FabricIndex mFabricIndex = kUndefinedFabricIndex;
    FabricId mFabricId = 0;
    NodeId mNodeId = 0;
    uint16_t mVendorId = 0;
};

class FabricTable {
  public:
    static constexpr size_t kMaxFabrics = CHIP_CONFIG_MAX_FABRICS;

    // Told of every change; the defaults do nothing.
    class Delegate {
      public:
        Delegate() = default;
        virtual ~Delegate() = default;

        virtual void FabricWillBeRemoved(const FabricTable& fabricTable, FabricIndex fabricIndex) {
            (void)fabricTable;
            (void)fabricIndex;
        }
        virtual void OnFabricRemoved(const FabricTable& fabricTable, FabricIndex fabricIndex) {
            (void)fabricTable;
            (void)fabricIndex;
        }
        virtual void OnFabricCommitted(const FabricTable& fabricTable, FabricIndex fabricIndex) {
            (void)fabricTable;
            (void)fabricIndex;
        }
        virtual void OnFabricUpdated(const FabricTable& fabricTable, FabricIndex fabricIndex) {
            (void)fabricTable;
            (void)fabricIndex;
        }

        Delegate* next = nullptr;
    };

    // Loads the stored fabrics; records that cannot be read are left out.
    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    void Shutdown();

    uint8_t FabricCount() const { return mFabricCount; }
    const FabricInfo* FindFabricWithIndex(FabricIndex fabricIndex) const;
    const FabricInfo* begin() const { return &mStates[0]; }

    CHIP_ERROR AddFabricDelegate(Delegate* delegate);
    void RemoveFabricDelegate(Delegate* delegate);

    // A commissioner's new fabric, stored and committed at once (the
    // delegates hear OnFabricCommitted). Full table: CHIP_ERROR_NO_MEMORY.
    CHIP_ERROR AddNewFabric(FabricId fabricId, NodeId nodeId, uint16_t vendorId,
                            FabricIndex* outFabricIndex);
    // Removes a fabric from storage and memory: FabricWillBeRemoved, then
    // OnFabricRemoved on every delegate. Unknown index: CHIP_ERROR_INVALID_ARGUMENT.
    CHIP_ERROR Delete(FabricIndex fabricIndex);
    void DeleteAllFabrics();

  private:
    FabricInfo* FindSlot(FabricIndex fabricIndex);
    FabricIndex NextFreeIndex() const;
    CHIP_ERROR StoreIndexList();
    CHIP_ERROR LoadFabric(FabricIndex fabricIndex, FabricInfo& info);

    PersistentStorageDelegate* mStorage = nullptr;
    Delegate* mDelegateListRoot = nullptr;
    FabricInfo mStates[kMaxFabrics];
    uint8_t mFabricCount = 0;
    FabricIndex mNextIndex = kMinValidFabricIndex;
};

}  // namespace chip
