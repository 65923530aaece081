// The sidecar service against stand-in programs placed in a folder as the executable's would be.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/api/sidecars.hpp"
#include "tests/support/fake_sidecars.hpp"  // kept compiling beside the real service
#include "tests/support/scratch_folder.hpp"

using namespace norvel;
using namespace std::chrono_literals;
using platform::ProcessEvent;

namespace {

// Writes the script under the folder's "bin" subfolder, with the "#!/bin/sh" line put in front so
// callers pass only the body. It then sets mode 0755 (owner read, write and execute; others read
// and execute) so that spawn can exec it, and returns the written path.
std::filesystem::path program(const test::ScratchFolder& dir, std::string_view name, std::string_view script) {
    auto p = dir.write(std::string("bin/") + std::string(name), "#!/bin/sh\n" + std::string(script));
    ::chmod(p.c_str(), 0755);
    return p;
}

// The stream as text, to its close: "out x\n", "err y\n", "exit 2".
std::vector<std::string> drain(platform::Receiver<ProcessEvent>& events) {
    // Each event becomes one line of text, so a whole run can be compared with a single vector.
    std::vector<std::string> seen;
    while (true) {
        // After 20 seconds the loop records "<timeout>" and stops instead of blocking, so a stream
        // that never closes fails the comparison rather than hanging the suite.
        auto r = events.receive_for(20s);  // only a guard against a hang
        if (r.status == platform::ReceiveStatus::timeout) {
            seen.push_back("<timeout>");
            return seen;
        }
        // A closed stream ends the loop. Because the tests expect the termination entry last,
        // closing must come only after the terminated event.
        if (r.status == platform::ReceiveStatus::closed) return seen;
        const ProcessEvent& e = *r.item;
        switch (e.kind) {
            case ProcessEvent::Kind::stdout_chunk: seen.push_back("out " + e.data); break;
            case ProcessEvent::Kind::stderr_chunk: seen.push_back("err " + e.data); break;
            case ProcessEvent::Kind::error: seen.push_back("error " + e.data); break;
            case ProcessEvent::Kind::terminated:
                // An exit code gives "exit N". Without a code the signal number is used, and -1
                // stands in when neither is known. A kill with SIGKILL therefore reads "signal 9".
                seen.push_back(e.termination.code ? "exit " + std::to_string(*e.termination.code)
                                                  : "signal " + std::to_string(e.termination.signal.value_or(-1)));
        }
    }
}

}  // namespace

TEST(Sidecars, LookupTakesTheNamesLastComponentBesideTheExecutable) {
    // lookup keeps only the last component of the name and joins it to the folder:
    // "binaries/pandoc" gives "/opt/norvel/bin/pandoc". It does not check that the file exists.
    host::FolderSidecars sidecars(std::filesystem::path("/opt/norvel/bin"));
    EXPECT_EQ(sidecars.lookup("binaries/pandoc"), "/opt/norvel/bin/pandoc");
    EXPECT_EQ(sidecars.lookup("typst"), "/opt/norvel/bin/typst");  // no file there: not tested

    // A service built from an error returns that same text from both lookup and command, unchanged
    // and unprefixed.
    host::FolderSidecars unknown(std::unexpected(std::string("cannot resolve the executable: gone")));
    EXPECT_EQ(unknown.lookup("pandoc"), std::unexpected(std::string("cannot resolve the executable: gone")));
    EXPECT_EQ(unknown.command("pandoc").error(), "cannot resolve the executable: gone");

    // This test program's own folder stands for the installed one.
    auto here = host::installed_sidecars().lookup("binaries/pandoc");
    ASSERT_TRUE(here);
    EXPECT_EQ(std::filesystem::path(*here).parent_path(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(Sidecars, SpawnRunsTheCommandAndStreamsItsEventsToTheEnd) {
    test::ScratchFolder dir;
    // The script prints each argument on its own line, including one that contains a space, then
    // its working folder and the added variable. It writes to stderr with no final newline and
    // exits with 2, so arguments, cwd, environment, stderr chunking and the exit code are all
    // observed.
    program(dir, "pandoc",
            "for a in \"$@\"; do echo \"arg $a\"; done\n"
            "echo \"in $(pwd) with $TYPST_FONT_PATHS\"\n"
            "printf 'warning one\\r\\nlast' >&2\n"
            "exit 2\n");
    auto work = dir.mkdir("work");
    host::FolderSidecars sidecars(dir / "bin");
    auto cmd = sidecars.command("binaries/pandoc");
    ASSERT_TRUE(cmd);
    cmd->args = {"input.md", "-o", "out put.pdf"};
    cmd->working_dir = work;
    cmd->added_env = {{"TYPST_FONT_PATHS", "/usr/share/fonts:/usr/local/share/fonts"}};
    auto started = sidecars.spawn(*cmd);
    ASSERT_TRUE(started) << started.error();
    auto seen = drain(started->events);

    // Each stream keeps its own order; the end comes last and closes the stream.
    std::vector<std::string> out, err;
    // Every entry but the last is split by its prefix. The order across stdout and stderr is not
    // fixed, so only the order within each stream is compared.
    for (auto& e : std::vector(seen.begin(), seen.end() - 1)) (e.starts_with("out") ? out : err).push_back(e);
    EXPECT_EQ(
        out, (std::vector<std::string>{"out arg input.md\n", "out arg -o\n", "out arg out put.pdf\n",
                                       "out in " + work.string() + " with /usr/share/fonts:/usr/local/share/fonts\n"}));
    // The expected stderr entries show a "\r" closing a chunk and the following "\n" arriving as a
    // chunk of its own. The unterminated "last" is still delivered once the pipe closes.
    EXPECT_EQ(err, (std::vector<std::string>{"err warning one\r", "err \n", "err last"}));
    EXPECT_EQ(seen.back(), "exit 2");
}

TEST(Sidecars, SpawnGivesTheChildAPipeForItsInputAndKillsItWhenDropped) {
    test::ScratchFolder dir;
    // exec replaces the shell with sleep, so the killed child is the sleeping process itself.
    // Without exec, the kill would leave an orphaned sleep holding the pipes.
    program(dir, "typst", "read line; echo \"got $line\"; exec sleep 30\n");
    host::FolderSidecars sidecars(dir / "bin");
    auto started = sidecars.spawn(*sidecars.command("binaries/typst"));
    ASSERT_TRUE(started);
    // The line is written to the child's stdin pipe. The first event must then be the script's
    // echo of it.
    ASSERT_TRUE(started->child->write_input("hello\n"));
    auto first = started->events.receive_for(20s);
    ASSERT_EQ(first.status, platform::ReceiveStatus::item);
    EXPECT_EQ(first.item->data, "got hello\n");
    // Dropping the child handle kills the process. The remaining stream holds only its termination
    // by signal 9, with no further output.
    started->child.reset();
    EXPECT_EQ(drain(started->events), std::vector<std::string>{"signal 9"});
}

TEST(Sidecars, AMissingOrUnrunnableSidecarFailsToSpawnWithTheSystemsText) {
    test::ScratchFolder dir;
    // This file exists but is neither made executable nor given a shebang. Spawning it therefore
    // fails with error 13, while the absent pandoc fails with error 2.
    dir.write("bin/typst", "not a program");
    host::FolderSidecars sidecars(dir / "bin");
    auto missing = sidecars.spawn(*sidecars.command("binaries/pandoc"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    auto plain = sidecars.spawn(*sidecars.command("binaries/typst"));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "Permission denied (os error 13)");
    // run fails with the same system text as spawn when the program cannot start.
    EXPECT_EQ(sidecars.run(*sidecars.command("binaries/pandoc")).error(), "No such file or directory (os error 2)");
}

TEST(Sidecars, RunCapturesTheWholeOutputWithoutWaitingForInput) {
    test::ScratchFolder dir;
    // cat reads stdin until end of input. The test finishes only if run gives the child an input
    // that is already closed.
    program(dir, "typst", "cat; echo \"typst $1\"; echo oops >&2; exit 3\n");
    host::FolderSidecars sidecars(dir / "bin");
    auto cmd = sidecars.command("binaries/typst");
    cmd->args = {"--version"};
    auto r = sidecars.run(*cmd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "typst --version\n");
    EXPECT_EQ(r->err, "oops\n");
    // A nonzero exit is not an error for run: the code 3 comes back in termination next to the
    // captured text.
    EXPECT_EQ(r->termination.code, 3);
}
