// The source of labels, locales and calendar types: the user labels are kept
// in the stack's persistent storage.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app-common/zap-generated/cluster-objects.h"
#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/core/DataModelTypes.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

class DeviceInfoProvider {
public:
    // One walk over a list; made by an Iterate call, freed by its own Release.
    template <typename T>
    class Iterator {
    public:
        virtual ~Iterator() = default;
        virtual size_t Count() = 0;
        virtual bool Next(T& item) = 0;
        virtual void Release() = 0;

    protected:
        Iterator() = default;
    };

    using FixedLabelType = app::Clusters::FixedLabel::Structs::LabelStruct::Type;
    using UserLabelType = app::Clusters::UserLabel::Structs::LabelStruct::Type;
    using CalendarType = app::Clusters::TimeFormatLocalization::CalendarTypeEnum;

    using FixedLabelIterator = Iterator<FixedLabelType>;
    using UserLabelIterator = Iterator<UserLabelType>;
    using SupportedLocalesIterator = Iterator<CharSpan>;
    using SupportedCalendarTypesIterator = Iterator<CalendarType>;

    static constexpr size_t kMaxLabelNameLength = 16;
    static constexpr size_t kMaxLabelValueLength = 16;
    static constexpr size_t kMaxActiveLocaleLength = 35;
    static constexpr size_t kMaxUserLabelListLength = 10;

    DeviceInfoProvider() = default;
    virtual ~DeviceInfoProvider() = default;
    DeviceInfoProvider(const DeviceInfoProvider&) = delete;
    DeviceInfoProvider& operator=(const DeviceInfoProvider&) = delete;

    void SetStorageDelegate(PersistentStorageDelegate* storage) { mStorage = storage; }

    // The User Label cluster's list operations, on the slots below: a new
    // list replaces the stored one (labels past its end are deleted).
    CHIP_ERROR SetUserLabelList(EndpointId endpoint, Span<const UserLabelType> labelList);
    CHIP_ERROR ClearUserLabelList(EndpointId endpoint);
    CHIP_ERROR AppendUserLabel(EndpointId endpoint, const UserLabelType& label);

    virtual FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) = 0;
    virtual UserLabelIterator* IterateUserLabel(EndpointId endpoint) = 0;
    virtual SupportedLocalesIterator* IterateSupportedLocales() = 0;
    virtual SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() = 0;

protected:
    virtual CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index,
                                      const UserLabelType& userLabel) = 0;
    virtual CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) = 0;
    virtual CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) = 0;
    virtual CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) = 0;

    PersistentStorageDelegate* mStorage = nullptr;
};

// The installed provider, null until one is installed.
DeviceInfoProvider* GetDeviceInfoProvider();
void SetDeviceInfoProvider(DeviceInfoProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
