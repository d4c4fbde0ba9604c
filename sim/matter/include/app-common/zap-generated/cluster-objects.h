// The generated data model's types, as far as the platform's providers use
// them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/data-model/List.h"
#include "app/data-model/Nullable.h"
#include "lib/support/Span.h"

namespace chip {
namespace app {
namespace Clusters {

namespace detail {
namespace Structs {
namespace LabelStruct {
// Both members are spans, so a label does not own its text: whoever fills one keeps the characters
// alive for as long as the struct is read. FixedLabel and UserLabel alias this one namespace, so
// their LabelStruct::Type is the same type and two overloads on them would clash.
struct Type {
    CharSpan label;
    CharSpan value;
};
}  // namespace LabelStruct
}  // namespace Structs
}  // namespace detail

namespace FixedLabel {
namespace Structs {
namespace LabelStruct = Clusters::detail::Structs::LabelStruct;
}  // namespace Structs
}  // namespace FixedLabel

namespace UserLabel {
namespace Structs {
namespace LabelStruct = Clusters::detail::Structs::LabelStruct;
}  // namespace Structs
}  // namespace UserLabel

namespace TimeFormatLocalization {
enum class CalendarTypeEnum : uint8_t {
    kBuddhist = 0,
    kChinese = 1,
    kCoptic = 2,
    kEthiopian = 3,
    kGregorian = 4,
    kHebrew = 5,
    kIndian = 6,
    kIslamic = 7,
    kJapanese = 8,
    kKorean = 9,
    kPersian = 10,
    kTaiwanese = 11,
    // Stands apart from the calendars, which run from 0 to 11 without a gap; code that loops over
    // them or indexes by them has to handle 255 separately.
    kUseActiveLocale = 255,
};
}  // namespace TimeFormatLocalization

namespace BasicInformation {
enum class ProductFinishEnum : uint8_t {
    kOther = 0,
    kMatte = 1,
    kSatin = 2,
    kPolished = 3,
    kRugged = 4,
    kFabric = 5,
};
enum class ColorEnum : uint8_t {
    kBlack = 0,
    kNavy = 1,
    kGreen = 2,
    kTeal = 3,
    kMaroon = 4,
    kPurple = 5,
    kOlive = 6,
    kGray = 7,
    kBlue = 8,
    kLime = 9,
    kAqua = 10,
    kRed = 11,
    kFuchsia = 12,
    kYellow = 13,
    kWhite = 14,
    kNickel = 15,
    kChrome = 16,
    kBrass = 17,
    kCopper = 18,
    kSilver = 19,
    kGold = 20,
};
}  // namespace BasicInformation

namespace GeneralDiagnostics {
enum class BootReasonEnum : uint8_t {
    kUnspecified = 0,
    kPowerOnReboot = 1,
    kBrownOutReset = 2,
    kSoftwareWatchdogReset = 3,
    kHardwareWatchdogReset = 4,
    kSoftwareUpdateCompleted = 5,
    kSoftwareReset = 6,
};
enum class InterfaceTypeEnum : uint8_t {
    kUnspecified = 0,
    kWiFi = 1,
    kEthernet = 2,
    kCellular = 3,
    kThread = 4,
};
namespace Structs {
namespace NetworkInterface {
// A view, not a copy: the name, the hardware address and the address lists point at storage held
// elsewhere.
struct Type {
    CharSpan name;
    bool isOperational = false;
    // Has three states: it starts as null, which is not the same as a known false. A plain bool
    // does not convert, because Nullable's value constructor is explicit; use SetNonNull.
    DataModel::Nullable<bool> offPremiseServicesReachableIPv4;
    DataModel::Nullable<bool> offPremiseServicesReachableIPv6;
    ByteSpan hardwareAddress;
    // A span of spans: both the array of ByteSpan items and the address bytes behind each item
    // must outlive this struct.
    DataModel::List<const ByteSpan> IPv4Addresses;
    DataModel::List<const ByteSpan> IPv6Addresses;
    InterfaceTypeEnum type = InterfaceTypeEnum::kUnspecified;
};
}  // namespace NetworkInterface
}  // namespace Structs
}  // namespace GeneralDiagnostics

}  // namespace Clusters
}  // namespace app
}  // namespace chip
