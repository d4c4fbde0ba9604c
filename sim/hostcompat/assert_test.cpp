// The firmware's assert in code built as an optimised build is (NDEBUG):
// the check must still be there.
#include <gtest/gtest.h>

#include <csetjmp>
#include <string>

#include <assert.h>  // the firmware's own, found first

#ifndef NDEBUG
#error "this test must be built with NDEBUG"
#endif

namespace {

std::jmp_buf crash_routine;
std::string failed_expression;

}  // namespace

// Stands in for the crash routine: records the message and comes back.
extern "C" void __assert_func(const char*, int, const char*, const char* expression) {
    failed_expression = expression;
    std::longjmp(crash_routine, 1);
}

TEST(FirmwareAssert, AFailedAssertionReachesTheCrashRoutineUnderNdebug) {
    volatile int one = 1;
    if (setjmp(crash_routine) == 0) {
        assert(one == 1);
        assert(one == 2);
        ADD_FAILURE() << "the assertion was compiled out";
    }
    EXPECT_EQ(failed_expression, "one == 2");
}
