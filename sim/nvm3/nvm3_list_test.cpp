// The listing of a flash file's NVM3 objects, as a function and as the
// `nvm3_list` program.
#include <gtest/gtest.h>

#include "nvm3_test_support.h"
#include "sim/testing/child_program.h"

namespace {

// Writes objects through the default instance onto a flash backed by a file, then lists that file
// through the function and through the child program, so both are held to the same contents. The
// second test hands both of them a file of plain text and expects a refusal.
TEST(Nvm3List, ListsTheNewestObjectsOfAFile) {
    sim::testing::ScratchFolder folder("nvm3_list");
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.path("flash.bin");
    std::string error;
    nvm3_test::fresh_flash();
    ASSERT_TRUE(nwp_flash_open_file(path, &error)) << error;
    nwp_flash_set_available(true);
    ASSERT_EQ(nvm3_initDefault(), SL_STATUS_OK);
    const std::vector<uint8_t> data = nvm3_test::bytes(510, 1);
    ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, 0x87500, data.data(), 510), SL_STATUS_OK);
    ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, 0x10001, data.data(), 118), SL_STATUS_OK);
    ASSERT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 0x10002, 1), SL_STATUS_OK);
    // A second, shorter copy of this key: the listing must show 117 bytes, not 118, and count the
    // key once.
    ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, 0x10001, data.data(), 117), SL_STATUS_OK);
    ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, 0x87301, data.data(), 3), SL_STATUS_OK);
    // Of the four keys written this one is deleted again, which leaves the three expected below.
    ASSERT_EQ(nvm3_deleteObject(nvm3_defaultHandle, 0x87301), SL_STATUS_OK);

    std::vector<Nvm3SimObject> objects;
    ASSERT_TRUE(nvm3_sim_list_file(path, &objects, &error)) << error;
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0].key, 0x10001u);
    EXPECT_EQ(objects[0].size, 117u);
    EXPECT_FALSE(objects[0].counter);
    EXPECT_EQ(objects[1].key, 0x10002u);
    EXPECT_TRUE(objects[1].counter);
    // A counter is listed with the 4 bytes of its 32-bit value.
    EXPECT_EQ(objects[1].size, 4u);
    EXPECT_EQ(objects[2].key, 0x87500u);
    EXPECT_EQ(objects[2].size, 510u);

    sim::testing::ChildProgram program({NVM3_LIST_PROGRAM, path});
    EXPECT_EQ(program.exit_status(), 0);
    // The program pads the kind to seven characters, so "data" gets three more spaces before the
    // separating one.
    EXPECT_EQ(program.output(),
              "0x10001 data    117\n0x10002 counter 4\n0x87500 data    510\n3 objects\n");
}

TEST(Nvm3List, RefusesWhatIsNotAFlashFile) {
    sim::testing::ScratchFolder folder("nvm3_list");
    const std::string path = folder.path("other.bin");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("not flash", file);
    std::fclose(file);
    std::vector<Nvm3SimObject> objects;
    std::string error;
    EXPECT_FALSE(nvm3_sim_list_file(path, &objects, &error));
    sim::testing::ChildProgram program({NVM3_LIST_PROGRAM, path});
    EXPECT_EQ(program.exit_status(), 1);
}

}  // namespace
