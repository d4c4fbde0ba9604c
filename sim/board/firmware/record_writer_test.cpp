// The board's record writer before a peer that reads nothing, then reads.
#include "record_writer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "intercom_socket_record.h"
#include "sim/testing/child_program.h"

namespace {

using firmware::RecordWriter;
using intercom_socket::RecordKind;

// The socket below takes about 12 KB at most: more than that waits in the
// writer's buffer, so the hold cannot end before the peer reads.
constexpr RecordWriter::Limits kLimits = {.hold_at = 32768, .release_at = 1024, .capacity = 131072};

class RecordWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        board_end_ = ends[0];
        peer_end_ = ends[1];
        int small = 4096;
        setsockopt(board_end_, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    }
    void TearDown() override {
        writer_.reset();
        close(board_end_);
        close(peer_end_);
    }
    void start(RecordWriter::Limits limits) {
        writer_ = std::make_unique<RecordWriter>(
            board_end_, [this](bool held) { (held ? holds_ : releases_)++; }, limits);
    }
    // What the peer has read so far: every record, in order.
    struct Seen {
        std::string bytes;                 // the line's bytes
        size_t levels = 0;                 // level records
        std::vector<std::string> records;  // "kind:payload"
    };
    // Reads until `done` holds or nothing comes for a long while.
    const Seen& read_until(const std::function<bool(const Seen&)>& done) {
        reader_.set_fd(peer_end_);
        while (!done(seen_) && reader_.read_some(10000)) {
            const std::string& text = reader_.text();
            decoder_.feed(reinterpret_cast<const uint8_t*>(text.data()) + fed_, text.size() - fed_,
                          [&](uint8_t kind, const uint8_t* payload, size_t size) {
                              const std::string data(reinterpret_cast<const char*>(payload), size);
                              if (kind == static_cast<uint8_t>(RecordKind::Bytes)) {
                                  seen_.bytes += data;
                              } else {
                                  ++seen_.levels;
                              }
                              seen_.records.push_back(std::to_string(kind) + ":" + data);
                          });
            fed_ = text.size();
        }
        return seen_;
    }

    int board_end_ = -1;
    int peer_end_ = -1;
    std::unique_ptr<RecordWriter> writer_;
    std::atomic<int> holds_{0};
    std::atomic<int> releases_{0};
    sim::testing::TextReader reader_;
    intercom_socket::RecordDecoder decoder_;
    size_t fed_ = 0;
    Seen seen_;
};

TEST_F(RecordWriterTest, APeerThatReadsNothingHoldsTheLineInsteadOfTheBoard) {
    start(kLimits);
    // Far more than the socket and the buffer hold: every push returns.
    std::string sent;
    for (size_t i = 0; i < 2 * kLimits.capacity; ++i) {
        const uint8_t value = static_cast<uint8_t>(i * 7);
        writer_->push_bytes(&value, 1);
        sent.push_back(static_cast<char>(value));
    }
    EXPECT_EQ(holds_, 1);
    EXPECT_TRUE(writer_->holding());
    EXPECT_GT(writer_->dropped(), 0u);
    EXPECT_LE(writer_->pending(), kLimits.capacity);
    // A level change still goes out behind the bytes, even with the buffer full.
    writer_->push_level(true);

    const size_t kept = sent.size() - writer_->dropped();
    const Seen& seen = read_until([](const Seen& seen) { return seen.levels > 0; });
    // What went out is what came first, in order, then the level.
    EXPECT_EQ(seen.bytes, sent.substr(0, kept));
    EXPECT_EQ(seen.records.back(), "2:\x01");
}

TEST_F(RecordWriterTest, TheLineIsLetGoOnceThePeerHasReadTheBufferDown) {
    start(kLimits);
    const std::string sent(kLimits.hold_at + 8192, 'x');
    writer_->push_bytes(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
    EXPECT_EQ(holds_, 1);
    // A level queued behind the bytes reaches the peer only after the writer
    // found the buffer drained and let go.
    writer_->push_level(false);
    const Seen& seen = read_until([](const Seen& seen) { return seen.levels > 0; });
    EXPECT_EQ(seen.bytes, sent);
    EXPECT_EQ(releases_, 1);
    EXPECT_FALSE(writer_->holding());
    EXPECT_EQ(writer_->dropped(), 0u);
}

TEST_F(RecordWriterTest, ItStopsEvenWhileAWriteToAPeerThatReadsNothingIsStuck) {
    start(kLimits);
    const std::string sent(kLimits.hold_at, 'x');
    writer_->push_bytes(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
    writer_.reset();
    // The sending side is shut: the peer reads what was written, then the end.
    const Seen& seen = read_until([](const Seen&) { return false; });
    EXPECT_LT(seen.bytes.size(), sent.size());
}

TEST_F(RecordWriterTest, BytesAreSentInFewRecordsAndLevelsInTheirPlace) {
    start({});
    const std::string first = "abc";
    const std::string second = "defgh";
    writer_->push_level(true);
    writer_->push_bytes(reinterpret_cast<const uint8_t*>(first.data()), first.size());
    writer_->push_level(false);
    writer_->push_bytes(reinterpret_cast<const uint8_t*>(second.data()), second.size());

    const std::vector<std::string>& records =
        read_until([](const Seen& seen) { return seen.records.size() >= 4; }).records;
    EXPECT_EQ(records, (std::vector<std::string>{"2:\x01", "1:abc", "2:" + std::string(1, '\0'),
                                                 "1:defgh"}));
}

}  // namespace
