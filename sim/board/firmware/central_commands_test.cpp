// The control socket's `central` commands: what they answer, and what
// reaches the central once the board runs.
#include <gtest/gtest.h>

#include "central_commands.h"
#include "sim/board.h"
#include "sim/testing/board_support.h"

namespace commands = firmware::central_commands;

namespace {

// Records each operation as text and reports one line for it.
class RecordingCentral : public commands::CentralBackend {
  public:
    // In order of arrival, so a test can check both what was called and that nothing else was.
    std::vector<std::string> calls;

    void scan(const commands::Report& report) override { record("scan", report); }
    void connect(const std::optional<std::string>& address,
                 const commands::Report& report) override {
        // A missing address is recorded as "last", which tells "central connect" apart from one
        // that names an address.
        record("connect " + address.value_or("last"), report);
    }
    void pair(const commands::Report& report) override { record("pair", report); }
    void keys(const commands::Report& report) override { record("keys", report); }
    void discover(const commands::Report& report) override { record("discover", report); }
    void read(uint16_t handle, const commands::Report& report) override {
        record("read " + std::to_string(handle), report);
    }
    void write(uint16_t handle, const std::vector<uint8_t>& value,
               const commands::Report& report) override {
        record("write " + std::to_string(handle) + " " + commands::hex(value), report);
    }
    void subscribe(uint16_t handle, const commands::Report& report) override {
        record("subscribe " + std::to_string(handle), report);
    }
    void disconnect(const commands::Report& report) override { record("disconnect", report); }

  private:
    // Reports at once, within the operation, so a line in the test's list shows that the attached
    // report function travelled with the posted call.
    void record(const std::string& call, const commands::Report& report) {
        calls.push_back(call);
        report("central did " + call);
    }
};

// One row of the table: a line, the start of its expected reply, and the call it should cause. A
// row with an "ok" reply also names a call; one with an error names none.
struct CommandCase {
    const char* line;
    const char* reply;  // nullptr: not a `central` command
    const char* call;   // what reaches the central, nullptr: nothing
};

class CentralCommands : public ::testing::TestWithParam<CommandCase> {};

// Sends one line through `handle`, lets the board run so that posted work is applied, then
// compares the reply, the recorded calls and the reports. Rows without a reply or a call stop
// early, after checking that the central was left alone.
TEST_P(CentralCommands, AnswerAndReachTheCentral) {
    const CommandCase& c = GetParam();
    sim::testing::boot_scheduler([] {});
    RecordingCentral central;
    std::vector<std::string> reports;
    // Attached afresh for each row: the module keeps a pointer to this `central` and a reference
    // to `reports`, both gone when the test ends, so no later test may send a command before
    // attaching its own.
    commands::attach(&central, [&reports](const std::string& line) { reports.push_back(line); });

    const std::optional<std::string> reply = commands::handle(c.line);
    sim::Board::get().run_for(sim::kMillisecond);  // posts are applied in board context
    if (c.reply == nullptr) {
        EXPECT_FALSE(reply.has_value());
        EXPECT_TRUE(central.calls.empty());
        return;
    }
    ASSERT_TRUE(reply.has_value());
    // Only the beginning is compared. "error" accepts any refusal, while "error unknown central
    // command" also pins that the line fell through every known command.
    EXPECT_EQ(reply->substr(0, std::string(c.reply).size()), c.reply);
    if (c.call == nullptr) {
        EXPECT_TRUE(central.calls.empty());
        return;
    }
    // Compares the whole list, so an operation posted twice fails as well as a wrong one.
    EXPECT_EQ(central.calls, std::vector<std::string>{c.call});
    EXPECT_EQ(reports, std::vector<std::string>{std::string("central did ") + c.call});
}

// The rows sit on the edges of the parser: "centralize" must not match by prefix, a "\r" and
// capitals are tolerated, 0x1A and 26 are the same handle, 0 and 0x10000 lie just outside the
// range, and "486" has an odd number of digits.
INSTANTIATE_TEST_SUITE_P(
    Lines, CentralCommands,
    ::testing::Values(
        CommandCase{"press ok", nullptr, nullptr}, CommandCase{"centralize", nullptr, nullptr},
        CommandCase{"central scan", "ok", "scan"}, CommandCase{"CENTRAL Scan\r", "ok", "scan"},
        CommandCase{"central connect", "ok", "connect last"},
        CommandCase{"central connect aa:bb:cc:dd:ee:0f", "ok", "connect AA:BB:CC:DD:EE:0F"},
        CommandCase{"central connect aa:bb:cc:dd:ee", "error", nullptr},
        CommandCase{"central connect aa-bb-cc-dd-ee-ff", "error", nullptr},
        CommandCase{"central pair", "ok", "pair"}, CommandCase{"central keys", "ok", "keys"},
        CommandCase{"central discover", "ok", "discover"},
        CommandCase{"central read 0x1A", "ok", "read 26"},
        CommandCase{"central read 26", "ok", "read 26"},
        CommandCase{"central read 0", "error", nullptr},
        CommandCase{"central read 0x10000", "error", nullptr},
        CommandCase{"central read -1", "error", nullptr},
        CommandCase{"central read", "error", nullptr},
        CommandCase{"central write 0x1C 48656c6C6f", "ok", "write 28 48656C6C6F"},
        CommandCase{"central write 0x1C 0x00ff", "ok", "write 28 00FF"},
        CommandCase{"central write 0x1C 486", "error", nullptr},
        CommandCase{"central write 0x1C zz", "error", nullptr},
        CommandCase{"central write 0x1C", "error", nullptr},
        CommandCase{"central subscribe 0x1C", "ok", "subscribe 28"},
        CommandCase{"central disconnect", "ok", "disconnect"},
        CommandCase{"central disconnect now", "error unknown central command", nullptr},
        CommandCase{"central", "error unknown central command", nullptr},
        CommandCase{"central fly", "error unknown central command", nullptr}));

TEST(CentralCommandsAlone, WithoutACentralEveryCommandIsRefused) {
    // Replaces whatever an earlier test attached. The empty report is never called, since `handle`
    // refuses before it posts anything.
    commands::attach(nullptr, nullptr);
    EXPECT_EQ(commands::handle("central scan"), "error no central on this board");
    // Still no reply, not the refusal: the first word is judged before the missing central.
    EXPECT_FALSE(commands::handle("light").has_value());
}

// Uses six different bytes, so a reversed order would show: the first pair, 11, must be in byte 5
// and the last, 66, in byte 0. Printing them again must give the same text.
TEST(CentralCommandsAlone, AddressesReadAndPrintByteFiveFirst) {
    uint8_t address[6];
    ASSERT_TRUE(commands::parse_address("11:22:33:44:55:66", address));
    EXPECT_EQ(address[0], 0x66);
    EXPECT_EQ(address[5], 0x11);
    EXPECT_EQ(commands::format_address(address), "11:22:33:44:55:66");
    EXPECT_EQ(commands::hex({}), "-");
}

}  // namespace
