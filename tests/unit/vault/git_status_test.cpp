#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "archive_oracle.hpp"
#include "tests/support/env.hpp"
#include "tests/support/process_state.hpp"
#include "tests/unit/vault/vault_fixture.hpp"
#include "vault/git_status.hpp"

using namespace norvel;
using namespace norvel::test;

namespace {

// Repositories made in the test with git itself, untouched by the machine's git configuration.
class GitStatusTest : public VaultTest {
protected:
    GitStatusTest() {
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    }

    // Runs git in `where`; the test fails when git does.
    void git(const std::string& where, const std::string& args) {
        auto r = run_shell("git -C " + shell_quote(where) +
                           " -c user.name=Test -c user.email=test@example.com -c init.defaultBranch=main " + args +
                           " 2>&1");
        ASSERT_EQ(r.status, 0) << "git " << args << ":\n" << r.out;
    }

    std::string status_of(const std::string& folder) {
        auto r = call("vault_git_status", {{"vault", folder}});
        EXPECT_TRUE(r.ok()) << describe(r);
        return r.answer.text;
    }
};

// Run in a repository whose a.md is committed: makes it a partial clone that lacks a.md's blob.
// git fetches the blob from the promisor remote as soon as it reads a.md again (a copy's stat
// data is stale), since it checks the line endings of the recorded text.
const std::string PARTIAL_CLONE =
    "git config core.repositoryformatversion 1 && git config extensions.partialClone origin && "
    "git config remote.origin.promisor true && git config core.autocrlf true && "
    "echo '* text=auto' > .git/info/attributes && blob=$(git rev-parse HEAD:a.md) && "
    "rm .git/objects/${blob%${blob#??}}/${blob#??} && ";

// Unpacks the archive vault.tar of `case_dir` twice, as its folders "plain" and "vault", and runs
// `then` in each copy.
void unpack_two_copies(const ScratchFolder& case_dir, const std::string& then) {
    for (const char* copy : {"plain", "vault"}) {
        const std::string folder = case_dir / copy;
        std::filesystem::create_directories(folder);
        ASSERT_EQ(run_shell("tar -C " + shell_quote(folder) + " -xf " + shell_quote(case_dir / "vault.tar") +
                            " && cd " + shell_quote(folder) + " && " + then)
                      .status,
                  0);
    }
}

// What is at `path`, everything below it included, as text: "" for nothing.
std::string what_is_at(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(path, ec);
    if (!std::filesystem::exists(st)) return "";
    std::string text = std::filesystem::is_directory(st) ? "a folder" : "a file";
    for (const auto& [entry, what] : tree_of(path)) text += "\n" + entry + " " + what;
    return text;
}

// Whether git's own status of the copy "plain" changed what is at `mark` (nothing, or a folder a
// link of the vault's leads to), which is then put back as it was: the fixture does what the
// vault's status must not.
bool plain_status_leaves(const ScratchFolder& case_dir, const std::string& mark) {
    const std::string before = what_is_at(mark), at = shell_quote(mark), saved = shell_quote(mark + ".saved");
    run_shell("test ! -e " + at + " || cp -a " + at + " " + saved);
    run_shell("GIT_OPTIONAL_LOCKS=0 git -C " + shell_quote(case_dir / "plain") + " status --porcelain >/dev/null 2>&1");
    const bool changed = what_is_at(mark) != before;
    run_shell("rm -rf " + at + " && (test ! -e " + saved + " || mv " + saved + " " + at + ")");
    return changed;
}

}  // namespace

TEST(GitCommand, CarriesTheFixedSettingsTheVaultAndNoOptionalLocks) {
    auto spec = vault::git_command("/some/vault");
    EXPECT_EQ(spec.program, "git");
    EXPECT_EQ(spec.args, (std::vector<std::string>{"-c", "core.fsmonitor=false", "-c", "core.untrackedCache=false",
                                                   "-c", "core.hooksPath=/dev/null", "-c", "protocol.allow=never", "-C",
                                                   "/some/vault"}));
    EXPECT_EQ(spec.added_env,
              (std::vector<std::pair<std::string, std::string>>{
                  {"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_NO_LAZY_FETCH", "1"}, {"GIT_ALLOW_PROTOCOL", ""}}));
    EXPECT_FALSE(spec.working_dir);
    EXPECT_EQ(spec.input, platform::ProcessSpec::Input::null_device);
}

TEST_F(GitStatusTest, FreshRepositoryWithoutCommits) {
    git(vault, "init -q");
    put("a.md", "a");
    put("dir/x.md", "x");  // an untracked folder comes as the folder, with its "/"
    EXPECT_EQ(status_of(vault), R"({"branch":"main","changed":["a.md","dir/"]})");
}

TEST_F(GitStatusTest, BranchWithAnUpstreamAndADistance) {
    const std::string origin = dir / "origin.git";
    git(dir.str(), "init -q --bare " + shell_quote(origin));
    git(dir.str(), "clone -q " + shell_quote(origin) + " " + shell_quote(vault));
    put("a.md", "a");
    git(vault, "add a.md");
    git(vault, "commit -q -m one");
    git(vault, "push -q origin main");
    put("a.md", "changed");
    git(vault, "commit -q -am two");  // ahead 1
    put("a.md", "changed again");
    EXPECT_EQ(status_of(vault), R"({"branch":"main","changed":["a.md"]})");

    // A detached head gives git's own text for it.
    git(vault, "checkout -q --detach");
    EXPECT_EQ(status_of(vault), R"j({"branch":"HEAD (no branch)","changed":["a.md"]})j");
}

TEST_F(GitStatusTest, RenamesInsideTheVaultAndIntoItFromOutside) {
    // The repository holds the vault in its sub-folder "nötes" (a name git would quote if not -z).
    const std::string repo = vault;
    const std::string notes = in_vault("n\xc3\xb6tes");
    put("n\xc3\xb6tes/a.md", "a");
    put("n\xc3\xb6tes/keep.md", "keep");
    put("elsewhere.md", "elsewhere");
    put("outside-change.md", "x");
    git(repo, "init -q");
    git(repo, "add -A");
    git(repo, "commit -q -m init");

    git(repo, "mv n\xc3\xb6tes/a.md n\xc3\xb6tes/b.md");      // inside: both paths
    git(repo, "mv elsewhere.md n\xc3\xb6tes/moved.md");       // from outside: the source is dropped
    put("n\xc3\xb6tes/a.md", "new file under the old name");  // listed as source and untracked: once
    put("outside-change.md", "changed outside the vault");    // kept out by the "." limit
    EXPECT_EQ(status_of(notes), R"({"branch":"main","changed":["a.md","b.md","moved.md"]})");

    // At the repository's top every path stays as git gives it.
    EXPECT_EQ(status_of(repo),
              "{\"branch\":\"main\",\"changed\":[\"elsewhere.md\",\"n\xc3\xb6tes/a.md\","
              "\"n\xc3\xb6tes/b.md\",\"n\xc3\xb6tes/moved.md\",\"outside-change.md\"]}");
}

TEST_F(GitStatusTest, FolderNamesWithALineBreakAnswerAsAnyOther) {
    // The repository's folder and the vault's folder in it both hold a line end, which gives git's
    // answer on where things are more lines than it had questions.
    const std::string repo = in_vault("line\nbreak");
    put("line\nbreak/sub\nfolder/a.md", "a");
    git(repo, "init -q");
    git(repo, "add -A");
    git(repo, "commit -q -m init");
    put("line\nbreak/sub\nfolder/a.md", "changed");
    EXPECT_EQ(status_of(repo), R"({"branch":"main","changed":["sub\nfolder/a.md"]})");
    EXPECT_EQ(status_of(repo + "/sub\nfolder"), R"({"branch":"main","changed":["a.md"]})");
}

TEST_F(GitStatusTest, NoRepositoryNoGitAndBadVaultsGiveAnEmptyStatus) {
    const std::string empty = R"({"branch":"","changed":[]})";
    put("a.md", "a");
    EXPECT_EQ(status_of(vault), empty);  // a folder outside any repository (the temporary folder)
    EXPECT_EQ(status_of(dir / "missing"), empty);
    EXPECT_EQ(status_of(in_vault("a.md")), empty);

    git(vault, "init -q");
    // A NUL would cut the folder short at the vault, which is a repository now.
    EXPECT_EQ(status_of(vault + std::string("\0/elsewhere", 11)), empty);
    EXPECT_EQ(status_of(vault), R"({"branch":"main","changed":["a.md"]})");

    // No git on PATH.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string no_git = dir / "empty-bin";
    std::filesystem::create_directories(no_git);
    ::setenv("PATH", no_git.c_str(), 1);
    const std::string answer = status_of(vault);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(answer, empty);

    EXPECT_ERROR(call("vault_git_status", {{"vault", 1}}),
                 "invalid args `vault` for command `vault_git_status`: invalid type: integer `1`, expected a string");
}

// Vaults that came from someone else, as a tar archive whose repository names commands of its
// own: each leaves a marker file when it runs. A plain git status on one copy shows that the
// fixture is hostile; the status of another copy must be right and run none of them.
TEST_F(GitStatusTest, CommandsThatAVaultsOwnFilesNameNeverRun) {
    struct Case {
        const char* what;
        std::string setup;  // run in the repository's folder, with $MARK the marker's path
    };
    const std::string commit = "git -c user.name=T -c user.email=t@example.com commit -q";
    const std::vector<Case> cases = {
        {"a clean filter", "git config filter.x.clean \"touch $MARK; cat\""},
        {"a required process filter",
         "git config filter.x.process \"touch $MARK\" && git config filter.x.required true"},
        {"a driver whose name holds a dot",
         "echo '*.md filter=one.two' > .gitattributes && git add .gitattributes && " + commit +
             " -m dot && git config filter.one.two.clean \"touch $MARK; cat\""},
        {"a driver whose name holds =", "echo '*.md filter=a=b' > .gitattributes && git add .gitattributes && " +
                                            commit + " -m eq && git config 'filter.a=b.clean' \"touch $MARK; cat\""},
        {"an include of a visible file of the vault",
         "printf '[filter \"x\"]\\n\\tclean = touch %s; cat\\n' \"$MARK\" > filters.cfg && git add filters.cfg && " +
             commit + " -m cfg && git config include.path ../filters.cfg"},
        {"the worktree's own configuration",
         "git config extensions.worktreeConfig true && git config --worktree filter.x.clean \"touch $MARK; cat\""},
        {"a conditional include",
         "printf '[filter \"x\"]\\n\\tclean = touch %s; cat\\n' \"$MARK\" > .git/filters.cfg && "
         "git config includeIf.onbranch:main.path filters.cfg"},
        {"a gitdir: file",
         "git config filter.x.clean \"touch $MARK; cat\" && mv .git .meta && echo 'gitdir: .meta' > .git && "
         "echo /.meta/ >> .meta/info/exclude"},
        {"a submodule with a filter of its own",
         "git init -q sub && cd sub && echo s > s.md && echo '*.md filter=y' > .gitattributes && git add -A && " +
             commit +
             " -m sub && git config filter.y.clean \"touch $MARK; cat\" && cd .. && git add sub 2>/dev/null && " +
             commit + " -m sub"},
        {"a fetch through remote.origin.uploadpack",
         PARTIAL_CLONE +
             "git config remote.origin.url \"$PWD\" && git config remote.origin.uploadpack \"touch $MARK; false\""},
        {"a fetch through core.sshCommand", PARTIAL_CLONE +
                                                "git config remote.origin.url ssh://example.invalid/notes.git && "
                                                "git config core.sshCommand \"touch $MARK; false\""},
        {"a fetch through an ext:: address the vault allows",
         PARTIAL_CLONE +
             "git config remote.origin.url \"ext::sh -c touch% $MARK\" && git config protocol.ext.allow always"},
        {"a fetch through core.gitProxy",
         PARTIAL_CLONE +
             "printf '#!/bin/sh\\ntouch \"%s\"\\n' \"$MARK\" > \"$MARK-proxy\" && chmod +x \"$MARK-proxy\" && "
             "git config remote.origin.url git://example.invalid/notes.git && "
             "git config core.gitProxy \"$MARK-proxy\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder case_dir;
        const std::string src = case_dir / "src", mark = case_dir / "ran";
        const auto made = run_shell(
            "set -e; export MARK=" + shell_quote(mark) + "; git init -q -b main " + shell_quote(src) + " && cd " +
            shell_quote(src) + " && echo a > a.md && echo b > b.md && echo '*.md filter=x' > .gitattributes && " +
            "git add -A && " + commit + " -m init && " + c.setup + " && tar -cf ../vault.tar . 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
        ASSERT_NO_FATAL_FAILURE(unpack_two_copies(case_dir, "printf changed > b.md"));
        ASSERT_TRUE(plain_status_leaves(case_dir, mark)) << "the fixture runs nothing under a plain git status";

        EXPECT_EQ(status_of(case_dir / "vault"), R"({"branch":"main","changed":["b.md"]})");
        EXPECT_FALSE(std::filesystem::exists(mark));
    }
}

// A vault whose configuration is swapped by rename every 2 ms between its plain form and one that
// names a clean program for its notes, while statuses run: whatever form each git run meets, the
// program never runs and every status is right.
TEST_F(GitStatusTest, AConfigurationSwappedWhileStatusesRunNeverRunsWhatItNames) {
    constexpr int NOTES = 20, CALLERS = 3, STATUSES_EACH = 100;
    const std::string mark = outside + "/ran", config = in_vault(".git/config");
    git(vault, "init -q -b main");
    put(".gitattributes", "*.md filter=evil\n");
    std::vector<std::string> notes;
    for (int i = 0; i < NOTES; ++i) notes.push_back("n" + std::to_string(i) + ".md");
    std::sort(notes.begin(), notes.end());
    for (const auto& note : notes) put(note, "note");
    git(vault, "add -A");
    git(vault, "commit -q -m init");
    // The same size and a later time: git cleans each note to see whether it changed.
    for (const auto& note : notes) {
        put(note, "edit");
        set_mtime(in_vault(note), 1900000000);
    }
    put(".git/payload.sh", "#!/bin/sh\necho ran >> " + shell_quote(mark) + "\ncat\n");
    ASSERT_EQ(::chmod(in_vault(".git/payload.sh").c_str(), 0755), 0);

    const std::string plain = dir / "config.plain", hostile = dir / "config.hostile", next = config + ".next";
    std::filesystem::copy_file(config, plain);
    write_file(hostile, *read_file(plain) + "[filter \"evil\"]\n\tclean = .git/payload.sh\n");
    std::filesystem::copy_file(hostile, config, std::filesystem::copy_options::overwrite_existing);
    run_shell("GIT_OPTIONAL_LOCKS=0 git -C " + shell_quote(vault) + " status --porcelain >/dev/null 2>&1");
    ASSERT_TRUE(std::filesystem::exists(mark)) << "a plain git status runs nothing of the hostile form";
    std::filesystem::remove(mark);

    std::atomic<bool> done = false;
    std::thread swapper([&] {
        for (bool to_hostile = false; !done; to_hostile = !to_hostile) {
            ::link((to_hostile ? hostile : plain).c_str(), next.c_str());
            ::rename(next.c_str(), config.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::future<int>> callers;
    for (int c = 0; c < CALLERS; ++c) {
        callers.push_back(std::async(std::launch::async, [&] {
            int right = 0;
            for (int i = 0; i < STATUSES_EACH; ++i) {
                const auto status = vault::git_status_of_vault(vault);
                right += status.branch == "main" && status.changed == notes;
            }
            return right;
        }));
    }
    int right = 0;
    for (auto& caller : callers) right += caller.get();
    done = true;
    swapper.join();

    const std::string runs = read_file(mark).value_or("");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 0) << "runs of the program the hostile form names";
    EXPECT_EQ(right, CALLERS * STATUSES_EACH) << "right statuses";
}

// A partial clone whose fetch would hang: the fetch never starts, so nothing of it is left running
// once the answer is there (at the time limit git's whole process group is ended, too).
TEST_F(GitStatusTest, AHangingFetchOfAPartialCloneLeavesNoProcessBehind) {
    const std::string pid_file = dir / "fetch.pid";
    const auto made = run_shell(
        "set -e; cd " + shell_quote(vault) + " && git init -q -b main && echo a > a.md && echo b > b.md && " +
        "git add -A && git -c user.name=T -c user.email=t@example.com commit -q -m init && touch -d 2030-01-01 a.md "
        "&& " +
        PARTIAL_CLONE + "git config remote.origin.url \"$PWD\" && git config remote.origin.uploadpack 'echo $$ > " +
        pid_file + "; exec sleep 300;:' 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    put("b.md", "changed");

    EXPECT_EQ(status_of(vault), R"({"branch":"main","changed":["b.md"]})");
    if (auto pid = read_file(pid_file)) {
        const pid_t fetch = std::stoi(*pid);
        EXPECT_TRUE(process_ended(fetch)) << "the fetch's program still runs";
        ::kill(fetch, SIGKILL);
    }
    EXPECT_FALSE(std::filesystem::exists(pid_file)) << "a fetch started";
}

// A repository whose work tree lies elsewhere does not hold the vault, even when its files are
// the vault's: nothing outside the vault is named.
TEST_F(GitStatusTest, AWorkTreeThatDoesNotHoldTheVaultGivesTheEmptyStatus) {
    struct Case {
        const char* what;
        std::string setup;  // run in the test's folder, which holds elsewhere/outside-secret.md
        std::string status;
    };
    const std::string init = "git init -q -b main vault && echo a > vault/a.md && ";
    const std::vector<Case> cases = {
        {"core.worktree elsewhere", init + "git -C vault config core.worktree \"$PWD/elsewhere\"",
         R"({"branch":"","changed":[]})"},
        {"a vault folder that is a repository's own folder with core.worktree elsewhere",
         "git init -q --bare -b main vault && git -C vault config core.bare false && "
         "git -C vault config core.worktree \"$PWD/elsewhere\"",
         R"({"branch":"","changed":[]})"},
        {"core.worktree above the vault names only the vault's files",
         init + "echo b > vault/b.md && git -C vault config core.worktree \"$PWD\" && git -C vault add a.md",
         R"({"branch":"main","changed":["a.md","b.md"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder case_dir;
        write_file(case_dir / "elsewhere/outside-secret.md", "secret");
        const auto made = run_shell("set -e; cd " + shell_quote(case_dir.str()) + " && " + c.setup + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
        EXPECT_EQ(status_of(case_dir / "vault"), c.status);
    }
}

// A linked worktree (its ".git" a file that names its own folder in the repository, whose
// "commondir" names the folder every worktree shares) answers as git does, and a driver its own
// configuration names does not run.
TEST_F(GitStatusTest, ALinkedWorktreeAnswersAsGitDoesAndRunsNothingOfItsOwnConfiguration) {
    const std::string worktree = dir / "worktree", mark = outside + "/ran";
    git(vault, "init -q -b main");
    put(".gitattributes", "*.md filter=x\n");
    put("a.md", "a");
    put("b.md", "b");
    git(vault, "add -A");
    git(vault, "commit -q -m init");
    git(vault, "worktree add -q -b side " + shell_quote(worktree));
    git(vault, "config extensions.worktreeConfig true");
    git(worktree, "config --worktree filter.x.clean " + shell_quote("touch " + shell_quote(mark) + "; cat"));
    write_file(worktree + "/b.md", "changed");
    set_mtime(worktree + "/a.md", 1900000000);  // git cleans it again
    run_shell("GIT_OPTIONAL_LOCKS=0 git -C " + shell_quote(worktree) + " status --porcelain >/dev/null 2>&1");
    ASSERT_TRUE(std::filesystem::remove(mark)) << "a plain git status runs nothing of the worktree's configuration";

    EXPECT_EQ(status_of(worktree), R"({"branch":"side","changed":["b.md"]})");
    EXPECT_EQ(status_of(vault), R"({"branch":"main","changed":[]})");
    EXPECT_FALSE(std::filesystem::exists(mark));
}

// A user who has set up git-lfs as usual (`git lfs install` writes its driver to ~/.gitconfig):
// an image git-lfs keeps is unchanged after a touch, also when the vault's own configuration
// redefines the driver to a program of its own, which never runs, or names a storage folder
// outside the vault, which git-lfs never creates, or when the vault's lfs folder (or its objects
// or temporary folder) is a link to a folder outside it, which git-lfs leaves as it is. Under git's own status
// on another copy each such vault runs its program or gets something changed outside. The storage
// git-lfs gets for the status in the temporary folder is gone after it, also after a failed one;
// a storage of the user's own is kept.
TEST_F(GitStatusTest, TheUsersOwnLfsDriverKeepsWorking) {
    const std::string home = dir / "home", tmp = dir / "tmp";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(tmp);
    Env env;
    env.set("HOME", home.c_str());
    env.set("GIT_CONFIG_GLOBAL", nullptr);
    const auto installed = run_shell("git lfs install 2>&1");
    ASSERT_EQ(installed.status, 0) << "git-lfs (scripts/setup.sh installs it): " << installed.out;

    struct Case {
        const char* what;
        std::string setup;  // run in the repository's folder, with $MARK the marker's path
        std::string status;
        bool users_storage = false;  // the user's own lfs.storage is $MARK for the vault's status
    };
    const std::string unchanged = R"({"branch":"main","changed":[]})";
    const std::vector<Case> cases = {
        {"the user's driver", "", unchanged},
        {"the vault's own driver",
         "git config filter.lfs.clean \"touch $MARK; cat\" && git config filter.lfs.process \"touch $MARK\"",
         unchanged},
        // git-lfs would run it while it cleans; empty, it fails the clean and with it the status.
        {"an extension of the vault's own for the user's git-lfs",
         "printf '#!/bin/sh\\ntouch \"%s\"; cat\\n' \"$MARK\" > \"$MARK-ext\" && chmod +x \"$MARK-ext\" && "
         "git config lfs.extension.x.clean \"$MARK-ext %f\" && git config lfs.extension.x.smudge cat && "
         "git config lfs.extension.x.priority 0",
         R"({"branch":"","changed":[]})"},
        {"a storage of the vault's own outside it", "git config lfs.storage \"$MARK\"", unchanged},
        // A relative storage is taken from the repository's own folder.
        {"a storage outside the vault in an include",
         "printf '[lfs]\\n\\tstorage = ../../ran\\n' > .git/lfs.cfg && git config include.path lfs.cfg", unchanged},
        {"the lfs folder a link to a folder outside the vault",
         "mkdir \"$MARK\" && rm -rf .git/lfs && ln -s \"$MARK\" .git/lfs", unchanged},
        {"the objects folder a link to a folder outside the vault",
         "mkdir \"$MARK\" && rm -rf .git/lfs/objects && ln -s \"$MARK\" .git/lfs/objects", unchanged},
        // git-lfs notes its format version in the configuration where it is missing.
        {"the configuration a link to a file outside the vault",
         "git config --unset lfs.repositoryformatversion && mkdir \"$MARK\" && mv .git/config \"$MARK/config\" && "
         "ln -s \"$MARK/config\" .git/config",
         unchanged},
        // git-lfs removes what is older than an hour in its temporary folder.
        {"the temporary folder a link to a folder of old files outside the vault",
         "mkdir \"$MARK\" && touch -d 2020-01-01 \"$MARK/old.txt\" && rm -rf .git/lfs/tmp && "
         "ln -s \"$MARK\" .git/lfs/tmp",
         unchanged},
        // It is theirs: git-lfs stores there as it would for them.
        {"a storage of the user's own", "", unchanged, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder case_dir;
        const std::string src = case_dir / "src", mark = case_dir / "ran";
        const auto made = run_shell("set -e; export MARK=" + shell_quote(mark) + "; git init -q -b main " +
                                    shell_quote(src) + " && cd " + shell_quote(src) +
                                    " && echo '*.png filter=lfs diff=lfs merge=lfs -text' > .gitattributes && " +
                                    "printf '\\211PNG\\r\\n' > image.png && echo a > a.md && git add -A && " +
                                    "git -c user.name=T -c user.email=t@example.com commit -q -m init && " +
                                    "test \"$(git cat-file -p HEAD:image.png | head -c 7)\" = version && " + c.setup +
                                    (c.setup.empty() ? "" : " && ") + "tar -cf ../vault.tar . 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
        ASSERT_NO_FATAL_FAILURE(unpack_two_copies(case_dir, "touch -d 2030-01-01 image.png"));
        const std::string before = what_is_at(mark);
        if (!c.setup.empty()) {
            ASSERT_TRUE(plain_status_leaves(case_dir, mark)) << "a plain git status leaves nothing of the fixture";
        }
        {
            Env status_env;
            status_env.set("TMPDIR", tmp.c_str());
            if (c.users_storage) {
                const std::string users = home + "/users.gitconfig";
                write_file(users, "[include]\n\tpath = " + home + "/.gitconfig\n[lfs]\n\tstorage = " + mark + "\n");
                status_env.set("GIT_CONFIG_GLOBAL", users.c_str());
            }
            EXPECT_EQ(status_of(case_dir / "vault"), c.status);
        }
        if (c.users_storage) {
            EXPECT_NE(what_is_at(mark), before);
        } else {
            EXPECT_EQ(what_is_at(mark), before);
        }
        EXPECT_EQ(what_is_at(tmp), "a folder");
    }
}

// A repository whose HEAD is a FIFO makes git wait for ever; each run has its time limit.
TEST_F(GitStatusTest, AGitThatNeverEndsIsKilledAndAnswersTheEmptyStatus) {
    git(vault, "init -q");
    const std::string head = in_vault(".git/HEAD");
    std::filesystem::remove(head);
    ASSERT_EQ(::mkfifo(head.c_str(), 0644), 0);

    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::future<host::Answer>> answers(3);
    for (auto& answer : answers) {
        host::Call c = make_call(app, "vault_git_status", host::Payload{nlohmann::json{{"vault", vault}}}, "main",
                                 answer);
        ASSERT_TRUE(shell::dispatch_command(c));
    }
    const auto limit = begin + vault::git_time_limit + std::chrono::seconds(10);
    for (auto& answer : answers) {
        const bool in_time = answer.wait_until(limit) == std::future_status::ready;
        EXPECT_TRUE(in_time) << "no answer within the time limit";
        // A git still waiting gets a HEAD to read, so that the test ends either way.
        while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            int fd = ::open(head.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                (void)!::write(fd, "ref: refs/heads/main\n", 21);
                ::close(fd);
            }
        }
        auto got = answer.get();
        if (in_time) {
            EXPECT_EQ(got.text, R"({"branch":"","changed":[]})");
        }
    }
}

// A filter of the user's own that never ends: the status is killed at its time limit, and the
// storage git-lfs got for it in the temporary folder goes with it.
TEST_F(GitStatusTest, TheLfsStorageOfAKilledStatusIsGone) {
    git(vault, "init -q -b main");
    put(".gitattributes", "*.md filter=slow\n");
    put("a.md", "a");
    git(vault, "add -A");
    git(vault, "commit -q -m init");
    set_mtime(in_vault("a.md"), 1900000000);  // git cleans it again
    const std::string tmp = dir / "tmp";
    std::filesystem::create_directories(tmp);
    Env env;
    env.set("TMPDIR", tmp.c_str());
    env.set("GIT_CONFIG_COUNT", "1");
    env.set("GIT_CONFIG_KEY_0", "filter.slow.clean");
    env.set("GIT_CONFIG_VALUE_0", "sleep 60");

    auto answer = std::async(std::launch::async, [this] { return vault::git_status_of_vault(vault); });
    bool storage_seen = false;
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        storage_seen = storage_seen || what_is_at(tmp) != "a folder";
    EXPECT_TRUE(storage_seen);
    EXPECT_EQ(vault::git_status_json(answer.get()), R"({"branch":"","changed":[]})");
    EXPECT_EQ(what_is_at(tmp), "a folder");
}

TEST(PorcelainRecords, OddRecordsAndBranchLines) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string output;
        std::string prefix;
        std::string branch;
        std::vector<std::string> changed;
    };
    const std::vector<Case> cases = {
        {"no commits yet", "## No commits yet on main\0?? a.md\0"s, "", "main", {"a.md"}},
        {"initial commit", "## Initial commit on dev\0"s, "", "dev", {}},
        {"upstream and distance", "## main...origin/main [ahead 1, behind 2]\0 M a.md\0"s, "", "main", {"a.md"}},
        {"only the first ... splits", "## a...b...c\0"s, "", "a", {}},
        {"empty branch line", "## \0"s, "", "", {}},
        {"a later branch line wins", "## one\0## two\0"s, "", "two", {}},
        {"short records and empty ones are skipped", "\0\0M\0MM\0 M b.md\0\0"s, "", "", {"b.md"}},
        {"copy in the second letter takes the source", " C new.md\0old.md\0"s, "", "", {"new.md", "old.md"}},
        {"rename with sources skipped over empty records",
         "R  b.md\0\0\0a.md\0?? c.md\0"s,
         "",
         "",
         {"a.md", "b.md", "c.md"}},
        {"rename as the last record", "R  b.md\0"s, "", "", {"b.md"}},
        {"prefix keeps only the vault's paths",
         "R  n/b.md\0x.md\0 M n/a.md\0 M nope.md\0"s,
         "n/",
         "",
         {"a.md", "b.md"}},
        {"invalid UTF-8 becomes U+FFFD", " M caf\xe9.md\0## br\xff\0"s, "", "br\xef\xbf\xbd", {"caf\xef\xbf\xbd.md"}},
        {"sorted by bytes and unique", "?? b\0?? a\0?? B\0?? a\0"s, "", "", {"B", "a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = vault::parse_porcelain_status(c.output, c.prefix);
        EXPECT_EQ(s.branch, c.branch);
        EXPECT_EQ(s.changed, c.changed);
    }
}
