// take_vault_snapshot: what it records, when it reuses a hash, and what it carries over.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <sstream>
#include <thread>

#include "platform/sha256.hpp"
#include "tests/support/scratch_folder.hpp"
#include "watcher/vault_snapshot.hpp"

using namespace norvel;
using norvel::test::ScratchFolder;
namespace fs = std::filesystem;

namespace {

// Writes each byte as two lowercase hex digits, high half first, matching sha256sum's output.
std::string hex(const platform::Sha256Digest& d) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// sha256sum's answer for each file, as the oracle.
std::map<std::string, std::string> sha256sum(const fs::path& vault, const std::vector<std::string>& rels) {
    // Running from inside the vault makes sha256sum print the same relative names that were
    // passed.
    std::string command = "cd '" + vault.string() + "' && sha256sum";
    for (const auto& r : rels) command += " '" + r + "'";
    std::map<std::string, std::string> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        // Each line is 64 hex digits, two separator characters, the name and a newline; for a.md
        // the 71-character line gives the name at offset 66 with length 4.
        out[s.substr(66, s.size() - 67)] = s.substr(0, 64);
    }
    if (pipe) ::pclose(pipe);
    return out;
}

// A failure is recorded and an empty snapshot returned, so the caller's checks still run.
watcher::VaultSnapshot snapshot(const fs::path& vault, const watcher::VaultSnapshot& previous = {}) {
    auto s = watcher::take_vault_snapshot(vault, previous);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : watcher::VaultSnapshot{};
}

}  // namespace

TEST(VaultSnapshot, RecordsVisibleFilesWithTheirHashes) {
    ScratchFolder v;
    std::string big(100'000, 'x');
    // Varies every seventh byte so the big file is not one repeated character.
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    v.write("a.md", "alpha");
    v.write("empty.md", "");
    v.write("sub/big.bin", big);
    v.write(".hidden/h.md", "h");
    v.write("node_modules/m.js", "m");
    v.write("skip.log", "log");
    v.write(".gitignore", "*.log\n");
    auto s = snapshot(v.path());
    std::vector<std::string> keys;
    for (const auto& [k, _] : s) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    // Hidden folders and files, node_modules and files matched by .gitignore are all left out,
    // while an empty file is kept.
    ASSERT_EQ(keys, (std::vector<std::string>{"a.md", "empty.md", "sub/big.bin"}));
    auto oracle = sha256sum(v.path(), keys);
    for (const auto& k : keys) EXPECT_EQ(hex(s.at(k).sha256), oracle[k]) << k;

    struct stat st;
    ASSERT_EQ(::stat((v.path() / "sub/big.bin").c_str(), &st), 0);
    const auto& f = s.at("sub/big.bin");
    EXPECT_EQ(f.size, big.size());
    // Identity is the stat device and inode, and the time keeps its nanoseconds.
    EXPECT_EQ(f.identity, (watcher::FileIdentity{st.st_dev, st.st_ino}));
    EXPECT_EQ(f.modified, (watcher::FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}));
}

TEST(VaultSnapshot, ManyFilesGiveTheSameResultAsOneByOne) {
    ScratchFolder v;
    std::vector<std::string> rels;
    for (int i = 0; i < 1500; ++i) {
        // Spreads 1500 files over 13 folders with sizes 0 to 299, so every 300th file is empty.
        rels.push_back("d" + std::to_string(i % 13) + "/n" + std::to_string(i) + ".md");
        v.write(rels.back(), std::string(static_cast<std::size_t>(i % 300), static_cast<char>('a' + i % 26)));
    }
    auto s = snapshot(v.path());
    ASSERT_EQ(s.size(), rels.size());
    std::vector<std::string> sample(rels.begin(), rels.begin() + 200);
    auto oracle = sha256sum(v.path(), sample);
    for (const auto& r : sample) EXPECT_EQ(hex(s.at(r).sha256), oracle[r]) << r;
}

TEST(VaultSnapshot, AHashIsReusedWhileIdentityTimeAndSizeHold) {
    ScratchFolder v;
    v.write("a.md", "first");
    v.set_mtime("a.md", 1'700'000'000, 123);
    auto first = snapshot(v.path());
    auto old_hash = first.at("a.md").sha256;

    // Same inode, same size, same time: the content is not read again.
    {
        // Because the file is opened without O_TRUNC, the five bytes are overwritten in place, so
        // the inode and size stay the same; the time is then set back.
        int fd = ::open((v.path() / "a.md").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "FIRST", 5), 5);
        ::close(fd);
    }
    v.set_mtime("a.md", 1'700'000'000, 123);
    // The old hash comes back although the bytes differ, which shows the file was not read again.
    EXPECT_EQ(snapshot(v.path(), first).at("a.md").sha256, old_hash);

    // Any of the three changed: hashed again.
    v.set_mtime("a.md", 1'700'000'000, 124);
    // Only the nanoseconds moved, from 123 to 124, and that alone forces a new hash.
    EXPECT_NE(snapshot(v.path(), first).at("a.md").sha256, old_hash);
}

TEST(VaultSnapshot, NewlyIgnoredFilesAndBrokenRulesKeepTheirEntry) {
    ScratchFolder v;
    v.write("logs/x.md", "x");
    v.write("sub/gone.md", "gone");
    v.write("sub/kept.md", "kept");
    v.write("other.md", "o");
    auto first = snapshot(v.path());

    v.write(".gitignore", "logs/\n");
    fs::remove(v.path() / "other.md");
    // A rule file that cannot be compiled: whether sub/gone.md is ignored cannot be told.
    v.write("sub/.gitignore", "[unclosed\n");
    fs::remove(v.path() / "sub/gone.md");
    v.write("sub/kept.md", "kept, edited");
    auto next = snapshot(v.path(), first);

    // logs/x.md is now matched by logs/ yet keeps its entry. other.md is gone because it was
    // deleted under readable rules, while sub/gone.md stays because sub's rules cannot be
    // compiled.
    EXPECT_TRUE(next.contains("logs/x.md"));
    EXPECT_FALSE(next.contains("other.md"));
    EXPECT_TRUE(next.contains("sub/gone.md"));
    // A file the scan did read keeps what it read, whatever the rules say of it.
    ASSERT_TRUE(next.contains("sub/kept.md"));
    EXPECT_NE(next.at("sub/kept.md").sha256, first.at("sub/kept.md").sha256);
    EXPECT_EQ(next.at("sub/kept.md").size, std::string("kept, edited").size());
}

// As root every file can be read, so this runs again as the user nobody on files it owns.
TEST(VaultSnapshot, UnreadableFilesAndFoldersKeepTheirEntry) {
    // This is the child run: the parent sets SNAPSHOT_VAULT and starts this test again as uid
    // 65534.
    if (const char* prepared = std::getenv("SNAPSHOT_VAULT")) {
        fs::path vault = prepared;
        auto first = snapshot(vault);
        // The three entries are open.md, locked.md and closed/inner.md, all readable at first.
        ASSERT_EQ(first.size(), 3u);
        ASSERT_EQ(::chmod((vault / "locked.md").c_str(), 0), 0);
        ASSERT_EQ(::chmod((vault / "closed").c_str(), 0), 0);
        // With locked.md and closed at mode 0, neither can be read, so their entries must come
        // from first.
        auto next = snapshot(vault, first);
        ::chmod((vault / "closed").c_str(), 0755);
        ::chmod((vault / "locked.md").c_str(), 0644);
        EXPECT_EQ(next.size(), 3u);
        EXPECT_TRUE(next.contains("locked.md"));
        EXPECT_TRUE(next.contains("closed/inner.md"));
        // The unreadable file keeps the hash read in the first snapshot.
        EXPECT_EQ(next.at("locked.md").sha256, first.at("locked.md").sha256);
        return;
    }
    // Changing the owners to 65534 needs root.
    if (geteuid() != 0) GTEST_SKIP() << "runs as root, then as the user nobody";
    ScratchFolder v;
    v.write("open.md", "o");
    v.write("locked.md", "l");
    v.write("closed/inner.md", "i");
    // The empty name chowns the vault folder itself.
    for (auto p : {"", "open.md", "locked.md", "closed", "closed/inner.md"})
        ASSERT_EQ(::chown((v.path() / p).c_str(), 65534, 65534), 0);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // Reruns this binary, filtered to this one test, as uid and gid 65534 with no extra groups;
    // exit status 0 means every check in the child passed.
    std::string command = "SNAPSHOT_VAULT='" + v.str() + "' setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                          self +
                          "' --gtest_filter=VaultSnapshot.UnreadableFilesAndFoldersKeepTheirEntry >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// A note swapped for a pipe between the listing and the hashing is refused, not waited on.
TEST(VaultSnapshot, HashingRefusesWhatIsNotARegularFile) {
    ScratchFolder v;
    fs::path fifo = v.path() / "swapped.md";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The shared promise keeps the result slot alive for the detached thread, even if the test
    // returns while that thread is still blocked.
    auto outcome = std::make_shared<std::promise<std::expected<platform::Sha256Digest, int>>>();
    auto answered = outcome->get_future();
    std::thread([outcome, path = fifo.string()] {
        std::array<std::uint8_t, 4096> buffer;
        outcome->set_value(platform::sha256_file(path.c_str(), buffer));
    }).detach();
    // Five seconds without an answer is taken as blocking on the pipe.
    if (answered.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Release the blocked reader before failing.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        FAIL() << "hashing a pipe blocked";
    }
    auto digest = answered.get();
    ASSERT_FALSE(digest);
    // A FIFO gives EINVAL, and a folder gives EISDIR.
    EXPECT_EQ(digest.error(), EINVAL);
    std::array<std::uint8_t, 4096> buffer;
    auto folder = platform::sha256_file(v.path().c_str(), buffer);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), EISDIR);
}

TEST(VaultSnapshot, ListingErrorsAreTheSnapshotsErrors) {
    ScratchFolder v;
    v.write("file.md", "x");
    // Errors from listing the vault come through word for word, with the path.
    auto missing = watcher::take_vault_snapshot(v.path() / "missing", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "vault not found: " + (v.path() / "missing").string());
    auto file = watcher::take_vault_snapshot(v.path() / "file.md", {});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "vault is not a directory: " + (v.path() / "file.md").string());
}
