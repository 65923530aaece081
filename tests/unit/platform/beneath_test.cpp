/*
 * Tests opening and locating paths relative to a held folder, where symbolic links are followed
 * only while they resolve inside it. The fixture builds a tree with relative, absolute, chained,
 * looping and dangling links, plus a sibling folder outside. Every test runs twice: once with
 * openat2 and once with the mode the suite names walk, chosen by use_openat2 before the folder is
 * opened. outcome reduces each result to text (the file's contents, "outside" for a path that
 * escapes, or the errno number), so one table serves both modes.
 */
#include "platform/beneath.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/scratch_folder.hpp"

using namespace norvel;
using platform::HeldFolder;

namespace {

namespace stdfs = std::filesystem;

// Creates the parent folders first so a nested path such as root/notes/a.md can be written in one
// call.
void write(const std::string& path, const std::string& text) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path) << text;
}

// pread at offset 0 leaves the descriptor's position alone; a failed or empty read gives an empty
// string.
std::string contents(int fd) {
    std::string out(256, '\0');
    ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Success is checked first, then escape, and only any other error falls through to its errno
// number.
std::string outcome(const platform::SysResult<platform::UniqueFd>& r) {
    if (r) return contents(r->get());
    if (platform::leads_outside(r.error())) return "outside";
    return "errno " + std::to_string(r.error().number);
}

// A held folder with links of every kind, and a folder beside it.
class Beneath : public ::testing::TestWithParam<bool> {
protected:
    // use_openat2 is called before the tree is built and before HeldFolder::open, so the held
    // folder is opened under the chosen mode.
    Beneath() : root(dir / "root"), out(dir / "outside") {
        platform::use_openat2(GetParam());
        write(root + "/notes/a.md", "A");
        write(out + "/secret.md", "S");
        // Absolute link targets use the canonical root, so they name the held folder even if the
        // scratch path itself runs through links.
        const std::string canon = stdfs::canonical(root).string();
        const std::pair<std::string, std::string> links[] = {
            {"rel", "notes"},
            {"abs", canon + "/notes"},
            {"chain", "rel"},
            {"dotted", "notes/../notes/."},
            {"notes/back", "../notes"},
            {"notes/self", "."},
            {"round", "../root/notes"},                        // leaves by name and comes back in
            {"aliased", (dir / "alias").string() + "/notes"},  // absolute, through a link to the folder
            {"file.md", "notes/a.md"},
            {"abs_file.md", canon + "/notes/a.md"},
            {"out", "../outside"},
            {"out_abs", stdfs::canonical(out).string()},
            {"out_file.md", "../outside/secret.md"},
            {"sneaky", canon + "/notes/../../outside"},
            {"dangling", "missing"},
            {"loop1", "loop2"},
            {"loop2", "loop1"},
        };
        // The alias is a link to the root from outside it; "aliased" uses it to reach the tree by
        // an absolute path that never names the root.
        stdfs::create_directory_symlink(root, dir / "alias");
        for (const auto& [name, target] : links) stdfs::create_symlink(target, root + "/" + name);
        // Assigned last, replacing the placeholder error; a test that finds it still failed stops
        // at its ASSERT_TRUE.
        held = HeldFolder::open(root);
    }
    // Restores openat2 so a walk-mode instance does not carry its mode into later tests.
    ~Beneath() override { platform::use_openat2(true); }

    test::ScratchFolder dir;
    std::string root, out;
    // Holds an error until the constructor opens the folder.
    platform::SysResult<HeldFolder> held = std::unexpected(platform::SystemError{});
};

// Each path is tried both through open_beneath and through locate_beneath then open_entry, and
// both must agree; dangling and looping links count as leading outside rather than producing their
// own errno.
TEST_P(Beneath, LinksAreFollowedWhileTheyStayInside) {
    ASSERT_TRUE(held);
    const std::pair<const char*, std::string> cases[] = {
        {"notes/a.md", "A"},
        {"./notes//a.md", "A"},
        {"rel/a.md", "A"},
        {"abs/a.md", "A"},
        {"chain/a.md", "A"},
        {"dotted/a.md", "A"},
        {"notes/back/self/a.md", "A"},
        {"round/a.md", "A"},
        {"aliased/a.md", "A"},
        {"file.md", "A"},
        {"abs_file.md", "A"},
        {"out/secret.md", "outside"},
        {"out_abs/secret.md", "outside"},
        {"out_file.md", "outside"},
        {"sneaky/secret.md", "outside"},
        {"dangling", "outside"},
        {"dangling/x.md", "outside"},
        {"loop1/a.md", "outside"},
        {"notes/missing.md", "errno " + std::to_string(ENOENT)},
        {"notes/a.md/x", "errno " + std::to_string(ENOTDIR)},
        {"rel/a.md/", "errno " + std::to_string(ENOTDIR)},
    };
    for (const auto& [path, want] : cases) {
        EXPECT_EQ(outcome(platform::open_beneath(*held, path, O_RDONLY)), want) << path;
        auto entry = platform::locate_beneath(*held, path);
        // A failed lookup passes its error through outcome, so it is compared in the same text
        // form as a failed open.
        EXPECT_EQ(entry ? outcome(platform::open_entry(*entry, O_RDONLY)) : outcome(std::unexpected(entry.error())),
                  want)
            << path;
    }
}

TEST_P(Beneath, LocatingNamesTheLinkItselfAndMakesMissingFolders) {
    ASSERT_TRUE(held);
    // The entry of a link is the link, in the folder that holds it.
    auto link = platform::locate_beneath(*held, "rel/back");
    ASSERT_TRUE(link);
    struct stat st;
    // AT_SYMLINK_NOFOLLOW inspects the entry itself, confirming the last component was left
    // unresolved.
    ASSERT_EQ(::fstatat(link->dir(), link->name().c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    platform::MadeFolders made;
    // Passing made asks for the missing folders to be created and recorded; because of the abs
    // link, they appear under notes.
    auto deep = platform::locate_beneath(*held, "abs/new/deeper/x.md", &made);
    ASSERT_TRUE(deep);
    EXPECT_TRUE(stdfs::is_directory(root + "/notes/new/deeper"));
    // remove takes away only what was recorded, so notes, which already existed, stays.
    made.remove();
    EXPECT_FALSE(stdfs::exists(root + "/notes/new"));

    // As mkdir -p fails: a file in the way of the innermost folder, or of one further up.
    const std::pair<const char*, int> refused[] = {
        {"notes/a.md/x.md", EEXIST},
        {"notes/a.md/b/x.md", ENOTDIR},
        {"file.md/x.md", EEXIST},
    };
    // When a file sits where the innermost folder would go, the result is EEXIST; when the walk
    // would have to pass through a file further up, it is ENOTDIR.
    for (auto [path, number] : refused) {
        platform::MadeFolders none;
        auto r = platform::locate_beneath(*held, path, &none);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().number, number) << path;
    }
    // Paths that escape are refused before any folder is made, as the empty MadeFolders shows.
    for (const char* path : {"out/new/x.md", "out_abs/x.md", "out_file.md", "dangling", "sneaky/x/y.md"}) {
        platform::MadeFolders none;
        auto r = platform::locate_beneath(*held, path, &none);
        EXPECT_TRUE(!r && platform::leads_outside(r.error())) << path;
        EXPECT_TRUE(none.empty()) << path;
    }
    // The outside folder still holds only secret.md, so no escaping path created anything there.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(out), stdfs::directory_iterator()), 1);
}

// open_without_links rejects a link anywhere in the path, even one such as notes/back whose target
// stays inside.
TEST_P(Beneath, WithoutLinksRefusesEveryLink) {
    ASSERT_TRUE(held);
    EXPECT_EQ(outcome(platform::open_without_links(held->fd(), "notes/a.md", O_RDONLY)), "A");
    for (const char* path : {"rel/a.md", "file.md", "notes/back/a.md", "out/secret.md"}) {
        auto r = platform::open_without_links(held->fd(), path, O_RDONLY);
        EXPECT_FALSE(r) << path;
    }
    // holder splits a path into a descriptor for the folder that contains it and its last name; a
    // path that runs through a link gives a negative descriptor.
    platform::FolderCursor folders(held->fd());
    const std::string listed = "notes/a.md";
    auto [dir_fd, name] = folders.holder(listed);
    EXPECT_GE(dir_fd, 0);
    EXPECT_STREQ(name, "a.md");
    const std::string through_link = "rel/a.md";
    EXPECT_LT(folders.holder(through_link).first, 0);
}

// The bool parameter selects openat2 (true) or the walk (false); the lambda turns it into a
// readable instance name.
INSTANTIATE_TEST_SUITE_P(OpenAt2AndWalk, Beneath, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

}  // namespace
