// The processor's flash: NOR rules, regions, availability, the file and its
// lock, and power cuts.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "nvm3_default_config.h"
#include "nwp_flash.h"
#include "sim/testing/child_program.h"

namespace {

constexpr uint32_t kArea = NVM3_DEFAULT_NVM_BASE;

// A refused read marks the test failed but does not stop it; the caller then compares whatever is
// left in `value`, which starts at 0.
uint32_t read_word(uint32_t address) {
    uint32_t value = 0;
    EXPECT_EQ(nwp_flash_read(address, &value, 4), NwpFlashStatus::Ok);
    return value;
}

NwpFlashStatus program_word(uint32_t address, uint32_t value) {
    return nwp_flash_program(address, &value, 4);
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The flash is one state shared by the whole process, so each test starts from a fresh one in
// memory, with power on and the processor started. Closing it afterwards also releases a file the
// test opened.
class FlashFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        nwp_flash_use_memory();
        nwp_flash_power_restore();
        nwp_flash_set_available(true);
        // Replaces the default handler, which halts the board; with this one the cut operation
        // returns PoweredOff and the test can look at what was left.
        nwp_flash_set_power_cut_handler([](void*) {}, nullptr);
    }
    void TearDown() override { nwp_flash_close(); }
};

TEST_F(FlashFixture, NorProgramsOnlyClearBitsAndEraseSetsThemBack) {
    EXPECT_EQ(read_word(kArea), 0xFFFFFFFFu);
    ASSERT_EQ(program_word(kArea, 0xF0F0FFFF), NwpFlashStatus::Ok);
    ASSERT_EQ(program_word(kArea, 0xFFFF0F0F), NwpFlashStatus::Ok);
    EXPECT_EQ(read_word(kArea), 0xF0F00F0Fu);  // old AND new: the missing erase shows
    // Only the second program counts: it asks for ones at 0x0F0F0000, where the first had already
    // cleared the bits. The first one wrote over erased bits, where any value is reachable.
    EXPECT_EQ(nwp_flash_counters().words_needing_erase, 1u);
    ASSERT_EQ(nwp_flash_erase_sector(kArea), NwpFlashStatus::Ok);
    EXPECT_EQ(read_word(kArea), 0xFFFFFFFFu);
    EXPECT_EQ(nwp_flash_violations(), 0u);
}

TEST_F(FlashFixture, AccessesOutsideRegionsOrMisalignedAreRefusedAndCounted) {
    struct Case {
        const char* name;
        NwpFlashStatus (*call)();
        NwpFlashStatus expected;
    };
    // Static so that the lambdas below can use it without a capture; a capturing lambda would not
    // convert to the plain function pointer in Case.
    static uint8_t buffer[8];
    // The last case guards the range arithmetic: 0xFFFFFFFC + 8 wraps to 4 in 32 bits, and an end
    // of 4 would seem to lie inside the common flash, which starts at 0.
    const Case cases[] = {
        {"read before the area", [] { return nwp_flash_read(kArea - 4, buffer, 4); },
         NwpFlashStatus::OutsideRegion},
        {"read across the area's end",
         [] { return nwp_flash_read(kArea + NVM3_DEFAULT_NVM_SIZE - 2, buffer, 4); },
         NwpFlashStatus::OutsideRegion},
        {"program past the common flash", [] { return program_word(0x5000, 0); },
         NwpFlashStatus::OutsideRegion},
        {"program of half a word", [] { return nwp_flash_program(kArea, buffer, 2); },
         NwpFlashStatus::Misaligned},
        {"program off a word", [] { return program_word(kArea + 2, 0); },
         NwpFlashStatus::Misaligned},
        {"erase off a sector", [] { return nwp_flash_erase_sector(kArea + 4); },
         NwpFlashStatus::Misaligned},
        {"read at the top of memory", [] { return nwp_flash_read(0xFFFFFFFC, buffer, 8); },
         NwpFlashStatus::OutsideRegion},
    };
    uint64_t violations = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.name;
        // Each case must add exactly one violation, so a refusal that is not counted, or is
        // counted twice, fails at the case that caused it.
        EXPECT_EQ(nwp_flash_violations(), ++violations) << c.name;
    }
    // The edges that are still allowed: 0x4FFC + 4 ends exactly at 0x5000, the end of the common
    // flash, and address 0 is a real flash address, not a null.
    EXPECT_EQ(nwp_flash_read(0x4FFC, buffer, 4), NwpFlashStatus::Ok);
    EXPECT_EQ(program_word(0x0000, 0), NwpFlashStatus::Ok);
    EXPECT_EQ(nwp_flash_violations(), violations);
}

TEST_F(FlashFixture, WritesWaitForTheProcessorToStart) {
    nwp_flash_set_available(false);
    EXPECT_EQ(program_word(kArea, 0), NwpFlashStatus::NotAvailable);
    EXPECT_EQ(nwp_flash_erase_sector(kArea), NwpFlashStatus::NotAvailable);
    // Reads do not depend on the processor having started, and this one also shows that the
    // refused program changed nothing.
    EXPECT_EQ(read_word(kArea), 0xFFFFFFFFu);
    nwp_flash_set_available(true);
    EXPECT_EQ(program_word(kArea, 0), NwpFlashStatus::Ok);
}

TEST_F(FlashFixture, OperationsCostWhatSuchFlashCosts) {
    // 300 bytes start two chunks of 256, so the program costs 2 * 0.7 = 1.4 ms, and the erase
    // below brings the total to 46.4 ms.
    std::vector<uint8_t> data(300, 0);
    ASSERT_EQ(nwp_flash_program(kArea, data.data(), data.size()), NwpFlashStatus::Ok);
    EXPECT_EQ(nwp_flash_counters().busy, 2 * kNwpFlashProgramCost);
    ASSERT_EQ(nwp_flash_erase_sector(kArea), NwpFlashStatus::Ok);
    EXPECT_EQ(nwp_flash_counters().busy, 2 * kNwpFlashProgramCost + kNwpFlashEraseCost);
}

TEST_F(FlashFixture, ACutWordHasOnlySomeOfItsNewZeroBitsAndNothingFollows) {
    // The second operation is the torn one. The three words go in a single call, so the cut falls
    // inside it: the first word is complete, the second torn and the third never written.
    nwp_flash_power_cut_after(2);
    const uint32_t words[3] = {0x12345678, 0x0000FF00, 0};
    EXPECT_EQ(nwp_flash_program(kArea, words, sizeof(words)), NwpFlashStatus::PoweredOff);
    EXPECT_TRUE(nwp_flash_power_was_cut());
    // Reads still work after a cut, which is how the torn state can be examined before power is
    // restored.
    EXPECT_EQ(read_word(kArea), 0x12345678u);
    const uint32_t torn = read_word(kArea + 4);
    // The new value clears 24 bits of an erased word. A torn word has some of them cleared but not
    // all, so it equals neither the new value nor the old one.
    EXPECT_NE(torn, 0x0000FF00u);
    EXPECT_NE(torn, 0xFFFFFFFFu);
    EXPECT_EQ(torn & 0x0000FF00u, 0x0000FF00u);  // bits to keep stay set
    EXPECT_EQ(read_word(kArea + 8), 0xFFFFFFFFu);
    EXPECT_EQ(program_word(kArea + 12, 0), NwpFlashStatus::PoweredOff);
    EXPECT_EQ(nwp_flash_erase_sector(kArea), NwpFlashStatus::PoweredOff);
    EXPECT_EQ(read_word(kArea + 12), 0xFFFFFFFFu);
}

TEST_F(FlashFixture, ACutEraseLeavesASectorOfArbitraryBytes) {
    // Filled with zeros first, because an erase of bytes already at 0xFF would leave no trace of
    // how far it got.
    std::vector<uint8_t> zeros(kNwpFlashSectorSize, 0);
    ASSERT_EQ(nwp_flash_program(kArea, zeros.data(), zeros.size()), NwpFlashStatus::Ok);
    // Armed only after the fill, whose 4096 bytes are 1024 word programs and would have used up
    // the count.
    nwp_flash_power_cut_after(1);
    EXPECT_EQ(nwp_flash_erase_sector(kArea), NwpFlashStatus::PoweredOff);
    std::vector<uint8_t> sector(kNwpFlashSectorSize);
    ASSERT_EQ(nwp_flash_read(kArea, sector.data(), sector.size()), NwpFlashStatus::Ok);
    const size_t erased = std::count(sector.begin(), sector.end(), 0xFF);
    const size_t untouched = std::count(sector.begin(), sector.end(), 0x00);
    EXPECT_GT(erased, 0u);
    EXPECT_GT(untouched, 0u);
    // Some bytes must be neither 0xFF nor 0x00, so a torn erase is more than a mix of finished and
    // untouched bytes.
    EXPECT_LT(erased + untouched, sector.size());
}

// Adds a scratch folder for tests that keep the flash in a file. `path_` is built from `folder_`,
// so their order matters. Both outlive TearDown, so the flash is closed before the folder object
// is destroyed.
class FlashFileFixture : public FlashFixture {
  protected:
    sim::testing::ScratchFolder folder_{"nwp_flash"};
    std::string path_ = folder_.path("flash.bin");
};

TEST_F(FlashFileFixture, ANewFileIsErasedWithAHeaderAndAnIdentityOfItsOwn) {
    std::string error;
    ASSERT_TRUE(nwp_flash_open_file(path_, &error)) << error;
    // A copy, since the accessor returns a reference and the flash takes another identity when the
    // second file is opened below.
    const NwpFlashIdentity identity = nwp_flash_identity();
    nwp_flash_close();
    const std::string bytes = file_bytes(path_);
    ASSERT_EQ(bytes.size(), nwp_flash_file_size());
    NwpFlashFileHeader header{};
    std::memcpy(&header, bytes.data(), sizeof(header));
    EXPECT_EQ(nwp_flash_file_header_problem(header, bytes.size()), "");
    EXPECT_EQ(header.region_count, 3u);
    EXPECT_EQ(header.regions[0].base, NVM3_DEFAULT_NVM_BASE);
    EXPECT_EQ(header.regions[1].base, 0u);
    EXPECT_EQ(header.regions[1].size, 0x5000u);
    EXPECT_EQ(header.regions[2].id, NwpFlashRegionIdBootRecord);
    EXPECT_EQ(header.regions[2].base, 0x081F0000u);
    EXPECT_EQ(std::memcmp(&header.identity, &identity, sizeof(identity)), 0);
    EXPECT_EQ(header.identity.wifi_station_mac[0] & 0x03, 0x02);  // local, unicast
    const size_t record_at = header.regions[2].file_offset;
    // The default record begins with 0x00, so the first byte after the header that is not 0xFF
    // must be the record's own. That shows the two regions before it are fully erased.
    EXPECT_EQ(bytes.find_first_not_of('\xFF', kNwpFlashFileHeaderSize), record_at);
    const std::vector<uint8_t> standard = nwp_flash_boot_record_default();
    EXPECT_EQ(bytes.compare(record_at, standard.size(),
                            std::string(standard.begin(), standard.end())), 0);
    // The remaining 4096 - 496 = 3600 bytes of the record's sector stay erased.
    EXPECT_EQ(bytes.find_first_not_of('\xFF', record_at + standard.size()), std::string::npos);

    // Another file is another chip.
    ASSERT_TRUE(nwp_flash_open_file(folder_.path("other.bin"), &error)) << error;
    EXPECT_NE(std::memcmp(&nwp_flash_identity(), &identity, sizeof(identity)), 0);
}

TEST_F(FlashFileFixture, EveryWriteReachesTheFileAsItHappens) {
    std::string error;
    ASSERT_TRUE(nwp_flash_open_file(path_, &error)) << error;
    nwp_flash_set_available(true);
    ASSERT_EQ(program_word(kArea + 8, 0x11223344), NwpFlashStatus::Ok);
    ASSERT_EQ(program_word(0x4000, 0x55667788), NwpFlashStatus::Ok);
    // Read while the board still holds the file.
    const std::string bytes = file_bytes(path_);
    uint32_t word = 0;
    // The NVM3 area is the first region, so its byte 8 is at 4096 + 8 in the file; the common
    // flash follows it, which gives the longer offset below.
    std::memcpy(&word, bytes.data() + kNwpFlashFileHeaderSize + 8, 4);
    EXPECT_EQ(word, 0x11223344u);
    std::memcpy(&word, bytes.data() + kNwpFlashFileHeaderSize + NVM3_DEFAULT_NVM_SIZE + 0x4000, 4);
    EXPECT_EQ(word, 0x55667788u);
    const NwpFlashIdentity identity = nwp_flash_identity();
    nwp_flash_close();
    // Reopening must load both the data and the identity from the file, not make a new chip.
    ASSERT_TRUE(nwp_flash_open_file(path_, &error)) << error;
    EXPECT_EQ(read_word(kArea + 8), 0x11223344u);
    EXPECT_EQ(std::memcmp(&nwp_flash_identity(), &identity, sizeof(identity)), 0);
}

TEST_F(FlashFileFixture, AFileOfAnotherFormatOrSizeIsRefusedAndLeftAsItIs) {
    std::string error;
    ASSERT_TRUE(nwp_flash_open_file(path_, &error)) << error;
    nwp_flash_close();
    const std::string good = file_bytes(path_);
    struct Damage {
        const char* name;
        size_t offset;  // flipped byte, or the new length when `truncate`
        bool truncate;
    };
    // Each entry breaks one thing. Flipping 0x40 turns version 2 into 66, out of range; offset 28
    // is the first region's base; the identity byte is caught by the CRC alone. The "shorter" file
    // keeps a valid header and fails on its size, while 100 bytes cannot even hold the 220-byte
    // header structure.
    const Damage damages[] = {
        {"magic", 0, false},
        {"version", 8, false},
        {"region table", 24 + 4, false},
        {"identity", 24 + 128 + 3, false},
        {"shorter", good.size() - 4096, true},
        {"header only", 100, true},
    };
    for (const Damage& damage : damages) {
        std::string bad = good;
        if (damage.truncate) {
            bad.resize(damage.offset);
        } else {
            bad[damage.offset] = static_cast<char>(bad[damage.offset] ^ 0x40);
        }
        {
            // The inner scope closes the stream, so the bytes are flushed to the file before the
            // flash opens it.
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out << bad;
        }
        // Cleared so that a message from the previous case cannot satisfy the check below.
        error.clear();
        EXPECT_FALSE(nwp_flash_open_file(path_, &error)) << damage.name;
        EXPECT_NE(error, "") << damage.name;
        EXPECT_EQ(file_bytes(path_), bad) << damage.name << " was changed";
    }
}

TEST_F(FlashFileFixture, TheBootRecordIsReadFromAFileThatHoldsOne) {
    std::string error;
    ASSERT_TRUE(nwp_flash_open_file(path_, &error)) << error;
    nwp_flash_close();
    std::string bytes = file_bytes(path_);
    NwpFlashFileHeader header{};
    std::memcpy(&header, bytes.data(), sizeof(header));
    const size_t record_at = header.regions[2].file_offset;
    // The header needs no new CRC after these edits, since its check covers only the header and
    // not the region bytes.
    bytes[record_at + 337] = '\x40';
    bytes[record_at + 404] = '\x07';
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ASSERT_TRUE(nwp_flash_open_file(path_, &error)) << error;
    const std::vector<uint8_t>& record = nwp_flash_region_bytes(NwpFlashRegionIdBootRecord);
    EXPECT_EQ(record[337], 0x40);
    EXPECT_EQ(record[404], 0x07);
    EXPECT_EQ(record[0], 0x00);
    // Read-only to the firmware: a program or an erase is a violation, and
    // the file keeps its record.
    nwp_flash_set_available(true);
    const uint64_t before = nwp_flash_violations();
    // The address is in the region table, yet writes to it are answered as if it were outside
    // every region.
    EXPECT_EQ(program_word(0x081F0000, 0), NwpFlashStatus::OutsideRegion);
    EXPECT_EQ(nwp_flash_erase_sector(0x081F0000), NwpFlashStatus::OutsideRegion);
    EXPECT_EQ(nwp_flash_violations(), before + 2);
    EXPECT_EQ(file_bytes(path_), bytes);
}

TEST_F(FlashFileFixture, AnOlderFileOpensWithTheDefaultBootRecordAndIsNeverRewritten) {
    // A version-1 file: the NVM3 area and the key area only, one of each
    // holding data.
    NwpFlashIdentity identity{};
    identity.wrapping_secret[0] = 0x5A;
    // Version 1 selects the first two regions, so the header describes a file with no boot record.
    const NwpFlashFileHeader header = nwp_flash_file_header_new(identity, 1);
    ASSERT_EQ(header.region_count, 2u);
    std::string old(nwp_flash_file_size(1), '\xFF');
    ASSERT_EQ(old.size(), kNwpFlashFileHeaderSize + NVM3_DEFAULT_NVM_SIZE + 0x5000u);
    // The body stays 0xFF, as erased flash; the header page is zeroed and then the header
    // structure laid over its start.
    std::fill(old.begin(), old.begin() + kNwpFlashFileHeaderSize, '\0');
    std::memcpy(old.data(), &header, sizeof(header));
    // The lowest byte of a little-endian word, so the word at kArea + 8 reads 0xFFFFFF12 below.
    old[kNwpFlashFileHeaderSize + 8] = '\x12';
    old[kNwpFlashFileHeaderSize + NVM3_DEFAULT_NVM_SIZE + 0x40] = '\x34';
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << old;
    }
    std::string error;
    ASSERT_TRUE(nwp_flash_open_file(path_, &error)) << error;
    EXPECT_EQ(nwp_flash_identity().wrapping_secret[0], 0x5A);
    EXPECT_EQ(read_word(kArea + 8), 0xFFFFFF12u);
    EXPECT_EQ(read_word(0x40), 0xFFFFFF34u);
    const std::vector<uint8_t>& record = nwp_flash_region_bytes(NwpFlashRegionIdBootRecord);
    const std::vector<uint8_t> standard = nwp_flash_boot_record_default();
    // Compares the 496 bytes of the record only; the region itself is a whole sector.
    EXPECT_TRUE(std::equal(standard.begin(), standard.end(), record.begin()));
    // Its own regions still reach it, and it keeps its format and size.
    nwp_flash_set_available(true);
    ASSERT_EQ(program_word(0x44, 0x0A0B0C0D), NwpFlashStatus::Ok);
    nwp_flash_close();
    // The expected file is the old one with just these four bytes replaced, so a header upgraded
    // to version 2 or an added boot record would fail the comparison.
    std::string expected = old;
    const uint32_t word = 0x0A0B0C0D;
    std::memcpy(expected.data() + kNwpFlashFileHeaderSize + NVM3_DEFAULT_NVM_SIZE + 0x44, &word, 4);
    EXPECT_EQ(file_bytes(path_), expected);
}

TEST_F(FlashFileFixture, ALockKeepsASecondBoardOffTheFile) {
    std::string error;
    ASSERT_TRUE(nwp_flash_open_file(path_, &error)) << error;
    nwp_flash_close();
    // A flock lock belongs to the open file description, so a second open() in the same process
    // conflicts just as another board's would.
    const int other = open(path_.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(nwp_flash_open_file(path_, &error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    // Closing the only descriptor drops the lock, and the same open then succeeds.
    close(other);
    EXPECT_TRUE(nwp_flash_open_file(path_, &error)) << error;
}

TEST_F(FlashFileFixture, ACutReachesTheFileTornAndThenNothingMore) {
    std::string error;
    ASSERT_TRUE(nwp_flash_open_file(path_, &error)) << error;
    nwp_flash_set_available(true);
    nwp_flash_power_cut_after(1);
    EXPECT_EQ(program_word(kArea, 0), NwpFlashStatus::PoweredOff);
    EXPECT_EQ(program_word(kArea + 4, 0), NwpFlashStatus::PoweredOff);
    // Restoring power must not bring back the refused write: the file is read afresh below, with
    // the first word still torn and the second still erased.
    nwp_flash_power_restore();
    nwp_flash_close();
    ASSERT_TRUE(nwp_flash_open_file(path_, &error)) << error;
    const uint32_t torn = read_word(kArea);
    EXPECT_NE(torn, 0u);
    EXPECT_NE(torn, 0xFFFFFFFFu);
    EXPECT_EQ(read_word(kArea + 4), 0xFFFFFFFFu);
}

}  // namespace
