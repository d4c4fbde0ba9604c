/*
 * Checks the version text against records whose fields mostly differ, so that two swapped fields
 * would show up in the result.
 */
#include "sl_rps.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string format(const SlRpsNwpVersion& version) {
    QoroString* text = qoro_string_alloc();
    sl_rps_format_nwp_version(text, &version);
    std::string result = qoro_string_get_cstr(text);
    qoro_string_free(text);
    return result;
}

TEST(SlRps, FieldsInTheProcessorsOrderChipAndRomInHexWithoutPadding) {
    SlRpsNwpVersion version{};
    version.chip_id = 0x0B;
    version.rom_id = 0x0E;
    version.major = 2;
    version.minor = 12;
    version.security = 4;
    version.patch = 3;
    version.customer_id = 0;
    version.build = 35;
    EXPECT_EQ(format(version), "be.2.12.4.3.0.35");
    // Chip 0x1A and ROM 0x00 print as "1a" and "0": a zero keeps one digit and gets no padding.
    version.chip_id = 0x1A;
    version.rom_id = 0x00;
    version.major = 255;
    EXPECT_EQ(format(version), "1a0.255.12.4.3.0.35");
}

}  // namespace
