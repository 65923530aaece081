#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>

#include "vault_fixture.hpp"

using namespace norvel;
using namespace norvel::test;

namespace {

constexpr uid_t NOBODY = 65534;

// Runs `work` as the unprivileged user "nobody" (root reads everything, so permissions only show
// for another user) and gives the lines it produced. nullopt when privileges cannot be dropped.
std::optional<std::vector<std::string>> as_nobody(const std::function<std::vector<std::string>()>& work) {
    if (::geteuid() != 0) return work();
#ifdef NORVEL_SANITIZED
    // A sanitizer's allocator keeps its locks across fork: a child of this multi-threaded
    // process may wait for ever on one that another thread held at the fork.
    return std::nullopt;
#endif
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
            ::setresuid(NOBODY, NOBODY, NOBODY) != 0) {
            ::_exit(3);
        }
        std::string out;
        for (const auto& line : work()) out += line + '\n';
        ssize_t ignored = ::write(fds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);  // nothing of the parent's state is torn down here
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::vector<std::string> lines;
    for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        lines.push_back(text.substr(begin, end - begin));
    }
    return lines;
}

}  // namespace

class Unreadable : public VaultTest {};

TEST_F(Unreadable, PermissionFailuresAreReportedAndChangeNothing) {
    // The temporary folder must be reachable by the other user; what is under test is not.
    ::chmod(dir.str().c_str(), 0755);
    ::chmod(outside.c_str(), 0755);
    put("locked.md", "secret");
    ::chmod(in_vault("locked.md").c_str(), 0);
    put("closed/x.md", "x");
    ::chmod(in_vault("closed").c_str(), 0);
    write_file(outside + "/locked.pdf", "pdf");
    ::chmod((outside + "/locked.pdf").c_str(), 0);
    std::filesystem::create_directories(dir / "private/vault");
    ::chmod((dir / "private").c_str(), 0700);
    std::filesystem::create_directories(dir / "listless");
    ::chmod((dir / "listless").c_str(), 0311);
    std::filesystem::create_directories(dir / "open");
    ::chmod((dir / "open").c_str(), 0777);
    ::chmod(vault.c_str(), 0755);  // readable, not writable for the other user
    const auto before = tree();

    auto lines = as_nobody([&] {
        FakeApp own;  // this process's own host: the parent's threads do not exist here
        auto answer = [&](const std::string& name, nlohmann::json args) { return describe(invoke(own, name, args)); };
        return std::vector<std::string>{
            answer("vault_read", {{"vault", vault}, {"path", "locked.md"}}),
            answer("vault_read_bytes", {{"vault", vault}, {"path", "locked.md"}}),
            answer("vault_read", {{"vault", vault}, {"path", "closed/x.md"}}),
            answer("vault_write", {{"vault", vault}, {"path", "new.md"}, {"markdown", "x"}}),
            answer("vault_write", {{"vault", vault}, {"path", "locked.md"}, {"markdown", "x"}}),
            answer("vault_new", {{"vault", vault}, {"suggestedTitle", "n"}}),
            answer("vault_read", {{"vault", dir / "private/vault"}, {"path", "a.md"}}),
            answer("vault_subdirs", {{"vault", dir / "listless"}}),
            answer("vault_import_file", {{"vault", dir / "open"}, {"src", outside + "/locked.pdf"}}),
            answer("vault_canonical_path", {{"vault", dir / "private/vault"}}),
        };
    });
    if (!lines) GTEST_SKIP() << "cannot run as the unprivileged user 65534 here";
    const std::vector<std::string> expected = {
        "error: read failed: Permission denied (os error 13)",
        "error: read failed: Permission denied (os error 13)",
        "error: read failed: Permission denied (os error 13)",
        "error: tmp write failed: Permission denied (os error 13)",
        "error: tmp write failed: Permission denied (os error 13)",
        "error: create failed: Permission denied (os error 13)",
        "error: vault unavailable: Permission denied (os error 13)",
        "error: read dir failed: Permission denied (os error 13)",
        "error: copy failed: Permission denied (os error 13)",
        "error: folder unavailable: Permission denied (os error 13)",
    };
    EXPECT_EQ(*lines, expected);
    EXPECT_EQ(tree(), before);
}
