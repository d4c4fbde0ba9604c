/*
 * Builds whole-list operations on user labels from a provider's per-index calls, and holds the one
 * provider pointer that callers share. A list is the labels at indices 0 to length - 1 plus a
 * stored length, so each operation has to keep the two in step. The pointer is null until a
 * provider is set.
 */
#include "platform/DeviceInfoProvider.h"

#include "lib/support/CodeUtils.h"

namespace chip {
namespace DeviceLayer {
namespace {

DeviceInfoProvider* gProvider = nullptr;

}  // namespace

CHIP_ERROR DeviceInfoProvider::SetUserLabelList(EndpointId endpoint,
                                                Span<const UserLabelType> labelList) {
    VerifyOrReturnError(labelList.size() <= kMaxUserLabelListLength, CHIP_ERROR_INVALID_ARGUMENT);
    size_t previousLength = 0;
    // A length that cannot be read counts as 0, so no leftovers are deleted below.
    if (GetUserLabelLength(endpoint, previousLength) != CHIP_NO_ERROR) {
        previousLength = 0;
    }
    for (size_t i = 0; i < labelList.size(); i++) {
        ReturnErrorOnFailure(SetUserLabelAt(endpoint, i, labelList[i]));
    }
    // Labels go in before the length, so a growing list never counts a label not yet written.
    // Going from 5 labels to 3 writes 0 to 2, stores 3, then deletes 3 and 4.
    ReturnErrorOnFailure(SetUserLabelLength(endpoint, labelList.size()));
    for (size_t i = labelList.size(); i < previousLength; i++) {
        (void)DeleteUserLabelAt(endpoint, i);
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInfoProvider::ClearUserLabelList(EndpointId endpoint) {
    size_t length = 0;
    // Here a failed length read is returned, since there is no telling what to delete.
    ReturnErrorOnFailure(GetUserLabelLength(endpoint, length));
    for (size_t i = 0; i < length; i++) {
        ReturnErrorOnFailure(DeleteUserLabelAt(endpoint, i));
    }
    return SetUserLabelLength(endpoint, 0);
}

CHIP_ERROR DeviceInfoProvider::AppendUserLabel(EndpointId endpoint, const UserLabelType& label) {
    size_t length = 0;
    if (GetUserLabelLength(endpoint, length) != CHIP_NO_ERROR) {
        length = 0;
    }
    // The new label lands at index length, so a full list has no index left for it.
    VerifyOrReturnError(length < kMaxUserLabelListLength, CHIP_ERROR_NO_MEMORY);
    ReturnErrorOnFailure(SetUserLabelAt(endpoint, length, label));
    return SetUserLabelLength(endpoint, length + 1);
}

DeviceInfoProvider* GetDeviceInfoProvider() {
    return gProvider;
}

void SetDeviceInfoProvider(DeviceInfoProvider* provider) {
    gProvider = provider;
}

}  // namespace DeviceLayer
}  // namespace chip
