/*
 * Checks PrivateFolder::make and the folder's removal when the object goes out of scope: it makes
 * the missing parent, picks a fresh name with the given prefix, sets mode 0700, and on removal
 * deletes links themselves rather than what they point to.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/private_folder.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch_folder.hpp"

using namespace norvel;
using namespace norvel::test;

// Made new for the user alone, its missing parent made first, and each folder its own; gone with
// what a child left in it, a link's target kept with its contents.
TEST(PrivateFolder, IsTheUsersAloneAndGoesWithoutFollowingLinks) {
    ScratchFolder dir;
    const std::string parent = dir / "missing/tmp", outside = dir / "outside";
    write_file(outside + "/kept.txt", "kept");
    std::string path;
    {
        auto made = platform::PrivateFolder::make(parent, "norvel4-x-");
        ASSERT_TRUE(made) << made.error().text();
        // The same prefix twice must still give two different folders.
        auto other = platform::PrivateFolder::make(parent, "norvel4-x-");
        ASSERT_TRUE(other) << other.error().text();
        EXPECT_NE(made->path(), other->path());
        path = made->path();
        EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("norvel4-x-"));
        EXPECT_EQ(std::filesystem::path(path).parent_path(), parent);
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Masking with 07777 takes in the setuid, setgid and sticky bits too, so the mode must be
        // exactly owner read, write and search.
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        write_file(path + "/objects/ab/cd/object", "bytes");
        std::filesystem::create_symlink(outside, path + "/objects/link");
        // One link sits at the top of the folder and one deep inside, both pointing to a folder
        // outside that must survive the removal.
        std::filesystem::create_symlink(outside, path + "/tmp");
    }
    // symlink_status also sees a dangling link, so nothing at all may be left at the path.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_EQ(read_file(outside + "/kept.txt"), "kept");
    // Both folders made here are gone by now, so the parent is left empty.
    EXPECT_TRUE(std::filesystem::is_empty(parent));
}

TEST(PrivateFolder, AParentThatCannotBeMadeIsTheSystemsError) {
    ScratchFolder dir;
    write_file(dir / "file", "");
    // The parent path runs through a regular file, so making it fails and the error keeps the
    // system's number.
    auto made = platform::PrivateFolder::make(dir / "file", "norvel4-x-");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().number, ENOTDIR);
}
