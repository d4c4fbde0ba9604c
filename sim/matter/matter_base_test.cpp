// The stand-in's base: error values and texts, spans, memory, log, fatal stop.
#include <gtest/gtest.h>

#include <string>

#include "lib/core/CHIPError.h"
#include "lib/support/CHIPMem.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/Span.h"
#include "lib/support/logging/CHIPLogging.h"
#include "sim/matter/log_capture.h"
#include "sim/testing/core_support.h"

namespace {

// Checks the support layer that the rest of the stack builds on: error values and their texts,
// span copying, log output, heap allocation and the fatal stop. The error, span and log tests call
// the code directly, while the memory and fatal-stop tests run it inside a booted test task and
// watch the outcome from outside. Captured log lines are shared between the code under test and
// the checks: the log test counts them exactly, and the fatal-stop test searches them.
struct ErrorCase {
    CHIP_ERROR error;
    uint32_t value;
    const char* text;
};

TEST(MatterErrorTest, ValuesAndTexts) {
    // The platform case shows how a negative code is folded: 0xFFFFFFFE keeps its low 24 bits,
    // 0xFFFFFE, under a top byte of 0x01. The last case has a value without a text of its own and
    // gets the fallback.
    const ErrorCase cases[] = {
        {CHIP_NO_ERROR, 0x0, "CHIP Error 0x00000000: Success"},
        {CHIP_ERROR_INCORRECT_STATE, 0x03, "CHIP Error 0x00000003: Incorrect state"},
        {CHIP_ERROR_NO_MEMORY, 0x0B, "CHIP Error 0x0000000B: No memory"},
        {CHIP_ERROR_BUFFER_TOO_SMALL, 0x19, "CHIP Error 0x00000019: Buffer too small"},
        {CHIP_ERROR_INVALID_ARGUMENT, 0x2F, "CHIP Error 0x0000002F: Invalid argument"},
        {CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND, 0xA0,
         "CHIP Error 0x000000A0: Persisted storage value not found"},
        {CHIP_ERROR_INTERNAL, 0xAC, "CHIP Error 0x000000AC: Internal error"},
        {CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND, 0x201, "CHIP Error 0x00000201: Config not found"},
        {CHIP_ERROR_PLATFORM(0xFFFFFFFE), 0x01FFFFFE, "CHIP Error 0x01FFFFFE: Platform error"},
        {CHIP_ERROR(0x77), 0x77, "CHIP Error 0x00000077: Unknown error"},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(c.error.AsInteger(), c.value);
        EXPECT_STREQ(chip::ErrorStr(c.error), c.text);
        // Only the value 0 may count as success.
        EXPECT_EQ(c.error.IsSuccess(), c.value == 0);
    }
}

TEST(MatterSpanTest, CopySpanToMutableSpanShrinksOrRefuses) {
    const uint8_t source[3] = {1, 2, 3};
    uint8_t exact[3] = {};
    chip::MutableByteSpan exact_span(exact);
    EXPECT_EQ(chip::CopySpanToMutableSpan(chip::ByteSpan(source), exact_span), CHIP_NO_ERROR);
    // The span already had the source's size, so it is unchanged.
    EXPECT_EQ(exact_span.size(), 3u);
    EXPECT_EQ(exact[2], 3);

    uint8_t larger[8] = {};
    chip::MutableByteSpan larger_span(larger);
    EXPECT_EQ(chip::CopySpanToMutableSpan(chip::ByteSpan(source), larger_span), CHIP_NO_ERROR);
    // The span shrinks from 8 to the 3 bytes copied, which is how a caller learns the length.
    EXPECT_EQ(larger_span.size(), 3u);

    // The nines are markers: a refused copy must leave both the span's size and the bytes alone.
    uint8_t shorter[2] = {9, 9};
    chip::MutableByteSpan shorter_span(shorter);
    EXPECT_EQ(chip::CopySpanToMutableSpan(chip::ByteSpan(source), shorter_span),
              CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shorter_span.size(), 2u);
    EXPECT_EQ(shorter[0], 9);
}

TEST(MatterLogTest, MacrosReachThePlatformSink) {
    ChipLogError(DeviceLayer, "value %d", 42);
    ChipLogDetail(Crypto, "detail");
    // An exact count, so the capture has to be empty when the test starts. ASSERT stops the test
    // before the indexing below could run past the end.
    ASSERT_EQ(sim::matter::logged_lines().size(), 2u);
    EXPECT_EQ(sim::matter::logged_lines()[0].module, "DL");
    EXPECT_EQ(sim::matter::logged_lines()[0].category, chip::Logging::kLogCategory_Error);
    EXPECT_EQ(sim::matter::logged_lines()[0].text, "value 42");
    EXPECT_EQ(sim::matter::logged_lines()[1].category, chip::Logging::kLogCategory_Detail);
}

TEST(MatterMemoryTest, AllocationsComeFromTheFirmwareHeapZeroed) {
    bool done = false;
    sim::testing::boot_test_task(
        [] {
            auto* block = static_cast<uint8_t*>(chip::Platform::MemoryAlloc(16));
            // Looks at the last of the 16 bytes, to show that zeroing reaches the end of the
            // block.
            EXPECT_EQ(block[15], 0);
            chip::Platform::MemoryFree(block);
        },
        done);
    // Runs the simulation until the task has finished; without it the checks in the task might not
    // have run.
    sim::testing::run_to(done);
}

TEST(MatterDieTest, StopsInTheAbortHandler) {
    bool done = false;
    // The condition is false, so the task stops inside VerifyOrDie. The test therefore looks for
    // the halt instead of waiting for done.
    sim::testing::boot_test_task([] { VerifyOrDie(1 + 1 == 3); }, done);
    EXPECT_TRUE(sim::testing::halted_with("AbortHandler"));
    EXPECT_TRUE(sim::matter::logged("VerifyOrDie failure"));
}

}  // namespace
