// The stand-in's TLV writer and reader and its pool of UDP end points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inet/UDPEndPointManager.h"
#include "lib/core/TLV.h"
#include "sim/testing/core_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace chip::TLV;

TEST(MatterTlv, WriterEncodesTagsLengthsAndContainers) {
    // The finished text takes 319 bytes: 18 of headers and short elements, 300 of text and one
    // closing byte.
    uint8_t buffer[400];
    TLVWriter writer;
    writer.Init(buffer);
    TLVType outer, inner;
    // 300 does not fit a one-byte length, so the writer has to use the two-byte form: 0x2C, 0x01
    // in the expected bytes.
    const std::string long_text(300, 'x');
    ASSERT_EQ(writer.StartContainer(AnonymousTag(), kTLVType_Structure, outer), CHIP_NO_ERROR);
    // 0x1234 is passed as 64 bits but written in the smallest width that holds it: 0x25 for a
    // two-byte integer with a context tag, the tag 0x01, then 0x34, 0x12, low byte first.
    ASSERT_EQ(writer.Put(ContextTag(1), uint64_t{0x1234}), CHIP_NO_ERROR);
    ASSERT_EQ(writer.PutBoolean(ContextTag(2), true), CHIP_NO_ERROR);
    ASSERT_EQ(writer.StartContainer(ContextTag(3), kTLVType_Array, inner), CHIP_NO_ERROR);
    ASSERT_EQ(writer.PutString(AnonymousTag(), "ab"), CHIP_NO_ERROR);
    // Both containers are still open. The refusal must not disturb the writer, since the same
    // writer goes on below.
    EXPECT_EQ(writer.Finalize(), CHIP_ERROR_TLV_CONTAINER_OPEN);
    // EndContainer takes back the type that the matching StartContainer saved, so the writer again
    // knows it is inside the structure.
    ASSERT_EQ(writer.EndContainer(inner), CHIP_NO_ERROR);
    ASSERT_EQ(writer.PutString(ContextTag(4), chip::CharSpan(long_text.data(), long_text.size())),
              CHIP_NO_ERROR);
    ASSERT_EQ(writer.EndContainer(outer), CHIP_NO_ERROR);
    ASSERT_EQ(writer.Finalize(), CHIP_NO_ERROR);
    Bytes expected = {0x15, 0x25, 0x01, 0x34, 0x12, 0x29, 0x02, 0x36, 0x03,
                      0x0C, 0x02, 'a',  'b',  0x18, 0x2D, 0x04, 0x2C, 0x01};
    expected.insert(expected.end(), long_text.begin(), long_text.end());
    expected.push_back(0x18);
    EXPECT_EQ(Bytes(buffer, buffer + writer.GetLengthWritten()), expected);
}

TEST(MatterTlv, WriterRefusesWhatDoesNotFitAndMisplacedTags) {
    uint8_t buffer[8];
    TLVWriter writer;
    writer.Init(buffer);
    TLVType outer;
    // A context tag has meaning only inside a structure, so it is refused at the top level. In the
    // structure below the anonymous tag is the misplaced one.
    EXPECT_EQ(writer.PutString(ContextTag(0), "x"), CHIP_ERROR_INVALID_TLV_TAG);
    ASSERT_EQ(writer.StartContainer(AnonymousTag(), kTLVType_Structure, outer), CHIP_NO_ERROR);
    EXPECT_EQ(writer.PutString(AnonymousTag(), "x"), CHIP_ERROR_INVALID_TLV_TAG);
    // Needs 10 bytes, three of header and seven of text, while 7 of the 8 are left after the
    // structure's opening byte.
    EXPECT_EQ(writer.PutString(ContextTag(0), "toolong"), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(writer.GetLengthWritten(), 1u);  // nothing of the refused element
    // The closing byte alone would fit in the 7 free bytes. The error expected here shows that
    // running out of space sticks, unlike the tag errors above, after which writing went on.
    EXPECT_EQ(writer.EndContainer(outer), CHIP_ERROR_BUFFER_TOO_SMALL);
}

TEST(MatterTlv, ReaderWalksSkipsNestedContainersAndStopsAtTheEnd) {
    const uint8_t data[] = {0x15, 0x36, 0x00, 0x15, 0x24, 0x07, 0x09, 0x18,
                            0x18, 0x2C, 0x01, 0x03, 'a',  'b',  'c',  0x18};
    TLVReader reader;
    reader.Init(data);
    ASSERT_EQ(reader.Next(kTLVType_Structure, AnonymousTag()), CHIP_NO_ERROR);
    TLVType outer;
    ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    // The reader stands on the array without having entered it, so the next Next() has to step
    // over its whole content, including the inner end marker.
    EXPECT_EQ(reader.GetType(), kTLVType_Array);
    // The array and the structure in it are skipped unread.
    ASSERT_EQ(reader.Next(kTLVType_UTF8String, ContextTag(1)), CHIP_NO_ERROR);
    chip::CharSpan text;
    ASSERT_EQ(reader.Get(text), CHIP_NO_ERROR);
    EXPECT_EQ(std::string(text.data(), text.size()), "abc");
    // Reading a value does not use it up; the same element can be fetched again.
    EXPECT_EQ(reader.Get(text), CHIP_NO_ERROR);
    uint64_t number = 0;
    // The current element is still the string, so asking for a number is a type error.
    EXPECT_EQ(reader.Get(number), CHIP_ERROR_WRONG_TLV_TYPE);
    EXPECT_EQ(reader.VerifyEndOfContainer(), CHIP_NO_ERROR);
    // Leaving restores the outer level, where nothing follows the structure.
    ASSERT_EQ(reader.ExitContainer(outer), CHIP_NO_ERROR);
    EXPECT_EQ(reader.Next(), CHIP_ERROR_END_OF_TLV);
}

TEST(MatterTlv, ReaderRefusesLengthsPastTheData) {
    struct Case {
        Bytes data;
        // The raw error number, compared through AsInteger().
        uint32_t error;
    };
    // 0x22 stands for data that ends too early, 0x23 for an element that is not valid at that
    // place, 0x24 for the tag form. In the first case the length byte promises 5 characters and
    // one is there.
    const Case cases[] = {
        {{0x0C, 0x05, 'a'}, 0x22},    // string longer than the data
        {{0x0D, 0x01}, 0x22},         // two-byte length cut
        {{0x07, 0x01, 0x02}, 0x22},   // eight-byte integer cut
        {{0x2C}, 0x22},               // tag byte missing
        {{0x18}, 0x23},               // end of a container never opened
        {{0x1F}, 0x23},               // no such element type
        {{0xC0 | 0x04, 0x00}, 0x24},  // a tag form not used here
    };
    for (const Case& c : cases) {
        TLVReader reader;
        reader.Init(c.data.data(), c.data.size());
        // The cast makes the byte print as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(reader.Next().AsInteger(), c.error) << "first byte " << int(c.data[0]);
    }
}

TEST(MatterUdp, PoolOf64EndPointsAndOnePortEach) {
    // The lambda captures nothing, so what it shares with the test body has to be static.
    static bool done = false;
    static size_t taken = 0;
    static CHIP_ERROR full, duplicate, rebind, before_init;
    sim::testing::boot_threads([] {
        static chip::Inet::UDPEndPointManagerImpl manager;
        // The pool only keeps the layer's address; no timer is ever asked of it.
        static chip::System::Layer* layer = reinterpret_cast<chip::System::Layer*>(&manager);
        chip::Inet::UDPEndPoint* endpoint = nullptr;
        before_init = manager.NewEndPoint(&endpoint);
        manager.Init(*layer);
        std::vector<chip::Inet::UDPEndPoint*> endpoints;
        // Takes end points until the first refusal, so the number collected is the pool's
        // capacity.
        while (manager.NewEndPoint(&endpoint) == CHIP_NO_ERROR) {
            endpoints.push_back(endpoint);
        }
        taken = endpoints.size();
        // Asked once more to keep the error itself, which the loop condition discarded.
        full = manager.NewEndPoint(&endpoint);
        const chip::Inet::IPAddress any;
        EXPECT_EQ(endpoints[0]->Bind(chip::Inet::IPAddressType::kIPv6, any, 5540), CHIP_NO_ERROR);
        // End point 0 still holds port 5540, so a second bind to it must fail.
        duplicate = endpoints[1]->Bind(chip::Inet::IPAddressType::kIPv6, any, 5540);
        // Port 5550 is free; the refusal comes from end point 0 being bound already.
        rebind = endpoints[0]->Bind(chip::Inet::IPAddressType::kIPv6, any, 5550);
        // Gives back both the port and the pool slot: the next bind to 5540 succeeds, and 64 in
        // use become 63.
        endpoints[0]->Free();
        EXPECT_EQ(endpoints[1]->Bind(chip::Inet::IPAddressType::kIPv6, any, 5540), CHIP_NO_ERROR);
        EXPECT_EQ(manager.InUseCount(), 63u);
        // The 63 end points still out are not freed one by one; Shutdown has to reclaim them.
        manager.Shutdown();
        EXPECT_EQ(manager.InUseCount(), 0u);
        done = true;
    });
    sim::testing::run_to(done);
    EXPECT_EQ(before_init, CHIP_ERROR_INCORRECT_STATE);
    EXPECT_EQ(taken, 64u);
    EXPECT_EQ(full, CHIP_ERROR_ENDPOINT_POOL_FULL);
    EXPECT_EQ(duplicate, CHIP_ERROR_INCORRECT_STATE);
    EXPECT_EQ(rebind, CHIP_ERROR_INCORRECT_STATE);
}

}  // namespace
