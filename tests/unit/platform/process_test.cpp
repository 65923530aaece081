// The child-process runner against real programs (small sh scripts, cat, seq, ls).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/attached_run.hpp"
#include "platform/process.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/scratch_folder.hpp"

using namespace norvel::platform;
using namespace std::chrono_literals;

namespace {

// Builds a spec with only the program and its arguments; input, environment and working folder
// keep their defaults.
ProcessSpec run(std::string program, std::vector<std::string> args = {}) {
    ProcessSpec spec;
    spec.program = std::move(program);
    spec.args = std::move(args);
    return spec;
}
// Runs the script with sh -c, so $$ in it is the shell's own process id and $! the last background
// job's.
ProcessSpec shell(std::string script) { return run("sh", {"-c", std::move(script)}); }
ProcessSpec piped(ProcessSpec spec) {
    spec.input = ProcessSpec::Input::pipe;
    return spec;
}
ProcessSpec with_env(ProcessSpec spec, std::vector<std::pair<std::string, std::string>> env) {
    spec.added_env = std::move(env);
    return spec;
}
ProcessSpec in_folder(ProcessSpec spec, std::filesystem::path dir) {
    spec.working_dir = std::move(dir);
    return spec;
}

// The events of one spawned child as text lines: "out a\n", "err b\n", "exit 0", "signal 9".
struct Recorded {
    std::vector<std::string> events;
    bool ended = false;
};

// A terminated event reports the exit code when there is one, else the signal, else "ended".
std::string describe(const ProcessEvent& e) {
    switch (e.kind) {
        case ProcessEvent::Kind::stdout_chunk: return "out " + e.data;
        case ProcessEvent::Kind::stderr_chunk: return "err " + e.data;
        case ProcessEvent::Kind::error: return "error " + e.data;
        case ProcessEvent::Kind::terminated:
            if (e.termination.code) return "exit " + std::to_string(*e.termination.code);
            if (e.termination.signal) return "signal " + std::to_string(*e.termination.signal);
            return "ended";
    }
    return "?";
}

// Takes the next event; the limit only keeps a broken runner from hanging the suite.
std::string next(Receiver<ProcessEvent>& rx) {
    auto r = rx.receive_for(20s);
    // Both markers start with '<', which is how until_end recognises them and stops.
    if (r.status != ReceiveStatus::item) return r.status == ReceiveStatus::timeout ? "<timeout>" : "<closed>";
    return describe(*r.item);
}

// Collects events up to and including the first one that ends the run, whether the child's end or
// a marker from next.
std::vector<std::string> until_end(Receiver<ProcessEvent>& rx) {
    std::vector<std::string> seen;
    while (true) {
        std::string e = next(rx);
        seen.push_back(e);
        if (e.starts_with("exit") || e.starts_with("signal") || e == "ended" || e.starts_with("<")) return seen;
    }
}

// waitpid fails with ECHILD once the pid is no longer an unwaited child of this process, so true
// means the runner has already collected it.
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

}  // namespace

TEST(RunToEnd, ReportsHowTheChildEndedAndWhatItWrote) {
    struct Case {
        std::string script;
        std::string out, err;
        std::optional<int> code, signal;
    } cases[] = {
        {"echo hello; echo oops >&2", "hello\n", "oops\n", 0, {}},
        {"printf partial; exit 3", "partial", "", 3, {}},
        {"echo before >&2; kill -TERM $$", "", "before\n", {}, SIGTERM},
        {"kill -KILL $$", "", "", {}, SIGKILL},
    };
    // In the signal cases the shell kills itself through $$, so there is no exit code and
    // success() is false; it is true only for exit 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto r = run_to_end(shell(c.script));
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->out, c.out);
        EXPECT_EQ(r->err, c.err);
        EXPECT_EQ(r->termination.code, c.code);
        EXPECT_EQ(r->termination.signal, c.signal);
        EXPECT_EQ(r->termination.success(), c.code == 0);
    }
}

TEST(RunToEnd, LargeOutputOnBothStreamsAndLargeInputDoNotStall) {
    // More than any pipe buffer on the error stream before a byte of output: a runner that
    // reads one stream to its end first never sees the child finish.
    auto r = run_to_end(shell("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; echo end >&2"));
    ASSERT_TRUE(r) << r.error().text;
    // 3,000,000 zero bytes plus the "end\n" written after them.
    EXPECT_EQ(r->err.size(), 3000004u);
    EXPECT_EQ(r->out.size(), 2000000u);

    // cat writes back while its input is still being written.
    std::string input;
    // About 4 MB of decimal lines, far more than a pipe holds, so the runner must read cat's
    // output while it is still writing the input.
    for (int i = 0; input.size() < 4000000; ++i) input += std::to_string(i) + "\n";
    ProcessSpec cat = piped(run("cat"));
    auto echoed = run_to_end(cat, input);
    ASSERT_TRUE(echoed) << echoed.error().text;
    EXPECT_TRUE(echoed->out == input);
    EXPECT_TRUE(echoed->termination.success());
}

TEST(RunToEnd, InputIsTheNullDeviceUnlessPiped) {
    auto r = run_to_end(shell("cat; echo done"));
    ASSERT_TRUE(r);
    // Without a pipe, cat reads the null device, meets its end at once, and the script goes on to
    // the echo.
    EXPECT_EQ(r->out, "done\n");

    // A child that ignores its input and exits must not fail the run (or end this program).
    auto ignored = run_to_end(piped(shell("exit 0")), std::string(1 << 20, 'x'));
    ASSERT_TRUE(ignored) << ignored.error().text;
    EXPECT_TRUE(ignored->termination.success());
}

TEST(RunToEnd, WorkingFolderAndEnvironment) {
    norvel::test::ScratchFolder dir;
    ::setenv("NORVEL_PROCESS_TEST_KEPT", "inherited", 1);
    ::setenv("NORVEL_PROCESS_TEST_REPLACED", "old", 1);
    ProcessSpec spec = in_folder(
        shell("pwd; echo \"$NORVEL_PROCESS_TEST_KEPT $NORVEL_PROCESS_TEST_REPLACED $NORVEL_PROCESS_TEST_NEW\""),
        dir.path());
    // The same name twice: the later value wins over both the earlier one and the inherited "old",
    // as the expected "inherited new added" shows.
    spec.added_env = {{"NORVEL_PROCESS_TEST_REPLACED", "first"},
                      {"NORVEL_PROCESS_TEST_NEW", "added"},
                      {"NORVEL_PROCESS_TEST_REPLACED", "new"}};
    auto r = run_to_end(spec);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->out, dir.str() + "\ninherited new added\n");
    // env prints the child's whole environment; neither the inherited value nor the earlier
    // duplicate may appear in it.
    auto env = run_to_end(with_env(run("env"), spec.added_env));
    ASSERT_TRUE(env);
    EXPECT_EQ(env->out.find("NORVEL_PROCESS_TEST_REPLACED=old"), std::string::npos);
    EXPECT_EQ(env->out.find("NORVEL_PROCESS_TEST_REPLACED=first"), std::string::npos);
    ::unsetenv("NORVEL_PROCESS_TEST_KEPT");
    ::unsetenv("NORVEL_PROCESS_TEST_REPLACED");
}

TEST(RunToEnd, AGrandchildHoldingTheOutputOpenDoesNotKeepTheRunWaiting) {
    // The background sleep inherits both outputs; the run must return once the shell exits, and
    // the sleep's pid, read from the output, is killed afterwards so it does not outlive the test.
    auto r = run_to_end(shell("sleep 30 & echo $!; echo done >&2"));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->err, "done\n");
    EXPECT_TRUE(r->termination.success());
    ::kill(std::stoi(r->out), SIGKILL);
}

TEST(RunToEnd, AChildPastItsTimeLimitIsKilledWithWhatItWroteSoFar) {
    struct Case {
        const char* what;
        std::string script;
        std::string out;
    } cases[] = {
        {"waits with its output open", "echo started; exec sleep 30", "started\n"},
        // Closed outputs end the reading, not the wait for the child.
        {"waits with its output closed", "echo started; exec >&- 2>&-; exec sleep 30", "started\n"},
        {"blocks opening a FIFO nobody writes", "echo started; mkfifo fifo; exec cat fifo", "started\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        norvel::test::ScratchFolder dir;
        const auto begin = std::chrono::steady_clock::now();
        // With a 300 ms limit, a finish in under 10 s shows the kill did not wait out the 30 s
        // sleep.
        auto r = run_to_end(in_folder(shell(c.script), dir.path()), 300ms);
        const auto took = std::chrono::steady_clock::now() - begin;
        ASSERT_TRUE(r) << r.error().text;
        // timed_out marks a run ended by the limit, and the child's end is reported as SIGKILL.
        EXPECT_TRUE(r->timed_out);
        EXPECT_EQ(r->out, c.out);
        EXPECT_EQ(r->termination.signal, SIGKILL);
        EXPECT_FALSE(r->termination.success());
        EXPECT_LT(took, 10s);
    }
    // A child that ends in time is not marked.
    auto quick = run_to_end(shell("echo quick"), 10s);
    ASSERT_TRUE(quick) << quick.error().text;
    EXPECT_FALSE(quick->timed_out);
    EXPECT_EQ(quick->out, "quick\n");
    EXPECT_TRUE(quick->termination.success());
}

TEST(RunToEnd, AtTheTimeLimitWhatTheChildStartedIsKilledWithIt) {
    // The grandchild keeps the output open too, as a hanging helper of git's would.
    auto r = run_to_end(shell("sleep 30 & echo $!; wait"), 300ms);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(r->timed_out);
    // The grandchild's pid is the one line the shell printed before its wait.
    const pid_t grandchild = std::stoi(r->out);
    const auto limit = std::chrono::steady_clock::now() + 5s;
    // The grandchild may end a little after the run returns, so it is polled for up to 5 s.
    while (!norvel::test::process_ended(grandchild) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(norvel::test::process_ended(grandchild)) << "the grandchild still runs";
    ::kill(grandchild, SIGKILL);

    // A child that ends in time leaves what it started alone (xdg-open's program stays open).
    auto quick = run_to_end(shell("sleep 30 & echo $!"), 10s);
    ASSERT_TRUE(quick) << quick.error().text;
    const pid_t left = std::stoi(quick->out);
    EXPECT_FALSE(norvel::test::process_ended(left));
    ::kill(left, SIGKILL);
}

TEST(RunToEnd, BareNamesAreLookedUpInThePathTheChildGets) {
    norvel::test::ScratchFolder dir;
    auto tool = dir.write("bin/norvel-test-tool", "#!/bin/sh\necho \"tool $1\"\n");
    ::chmod(tool.c_str(), 0755);
    // The scratch bin folder goes first in the child's PATH only, through added_env, and "a b"
    // must reach the script as one argument.
    std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");
    auto r = run_to_end(with_env(run("norvel-test-tool", {"a b"}), {{"PATH", path}}));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->out, "tool a b\n");
}

// Cases in order: a bare name found nowhere, a missing path, a file without the execute bit, a
// folder, a working folder that does not exist, and an empty name.
TEST(RunToEnd, AProgramThatCannotStartIsAnErrorWithTheSystemsText) {
    norvel::test::ScratchFolder dir;
    auto plain = dir.write("not-executable", "#!/bin/sh\n");
    struct Case {
        ProcessSpec spec;
        int errnum;
    } cases[] = {
        {run("norvel-no-such-program"), ENOENT},
        {run((dir / "missing").string()), ENOENT},
        {run(plain.string()), EACCES},
        {run(dir.str()), EACCES},
        {in_folder(run("sh"), dir / "no-such-folder"), ENOENT},
        {run(""), ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec.program);
        auto r = run_to_end(c.spec);
        ASSERT_FALSE(r) << "ran with exit " << r->termination.code.value_or(-1);
        EXPECT_EQ(r.error().errnum, c.errnum);
        // The error text is the system's message for the number followed by " (os error N)".
        EXPECT_EQ(r.error().text,
                  std::string(std::strerror(c.errnum)) + " (os error " + std::to_string(c.errnum) + ")");
        auto [tx, rx] = make_channel<ProcessEvent>();
        // spawn refuses the same specs up front rather than reporting them as events.
        EXPECT_FALSE(spawn(c.spec, tx));
    }
}

TEST(ChildProcesses, InheritNoDescriptorButTheStandardStreams) {
    // Another child with a live input pipe runs meanwhile: its ends must not reach the others.
    auto [tx, rx] = make_channel<ProcessEvent>();
    // cat with piped input keeps running through the whole test, its input pipe open.
    auto first = spawn(piped(run("cat")), tx);
    ASSERT_TRUE(first);
    // Descriptors left without close-on-exec, as a library of this program may leave them.
    int leaked_file = ::open("/dev/null", O_RDONLY);
    int leaked_pipe[2];
    ASSERT_GE(leaked_file, 0);
    ASSERT_EQ(::pipe(leaked_pipe), 0);

    norvel::test::ScratchFolder dir;
    const std::string listing = (dir / "fds").string();
    // The shell writes the listing itself, so each runner's child is seen the same way.
    ProcessSpec lister = shell("ls -1 /proc/self/fd > '" + listing + "'");
    struct Runner {
        const char* name;
        std::function<bool()> run;
    };
    const std::vector<Runner> runners = {
        {"run_to_end", [&] { return run_to_end(lister).has_value(); }},
        {"spawn",
         [&] {
             auto [tx2, rx2] = make_channel<ProcessEvent>();
             auto child = spawn(lister, tx2);
             // The spawn runner counts as succeeding only if the last event is exit 0.
             return child && until_end(rx2).back() == "exit 0";
         }},
        {"run_attached", [&] { return run_attached(lister.program, lister.args).has_value(); }},
    };
    for (const auto& r : runners) {
        SCOPED_TRACE(r.name);
        // The listing is removed first so one left by the previous runner cannot pass.
        std::filesystem::remove(listing);
        ASSERT_TRUE(r.run());
        std::set<int> seen;
        std::ifstream in(listing);
        for (std::string line; std::getline(in, line);) seen.insert(std::stoi(line));
        // 0 to 2, and the folder ls itself opened to list, which takes the lowest free number.
        EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3}));
    }
    ::close(leaked_file);
    ::close(leaked_pipe[0]);
    ::close(leaked_pipe[1]);
}

// Trace: "one", then a wait for input; "two" on the error stream, another wait; then each \r and
// \n ends a chunk, giving "three\r", "four\r" and "\n"; "five" comes when exec >&- closes the
// output; the last read waits until close_input ends the input.
TEST(Spawn, StreamsLinesOfBothStreamsInTheOrderTheyWereWritten) {
    // The child waits for a line of input between writes, so the order is the child's own.
    ProcessSpec spec = piped(
        shell("echo one; read x; echo two >&2; read x; printf 'three\\rfour\\r\\nfive'; exec >&-; read x; "
              "printf tail >&2; exit 4"));
    auto [tx, rx] = make_channel<ProcessEvent>();
    auto child = spawn(spec, tx);
    ASSERT_TRUE(child) << child.error().text;
    EXPECT_EQ(next(rx), "out one\n");
    // write_input sends the line the child's read is waiting for, so the next event cannot come
    // before it.
    ASSERT_TRUE((*child)->write_input("go\n"));
    EXPECT_EQ(next(rx), "err two\n");
    ASSERT_TRUE((*child)->write_input("go\n"));
    EXPECT_EQ(next(rx), "out three\r");
    EXPECT_EQ(next(rx), "out four\r");
    EXPECT_EQ(next(rx), "out \n");
    // The last bytes without a line ending come when their stream closes; the end comes last.
    EXPECT_EQ(next(rx), "out five");
    (*child)->close_input();
    EXPECT_EQ(until_end(rx), (std::vector<std::string>{"err tail", "exit 4"}));
    // By the time its end was reported, the child had been collected by the runner.
    EXPECT_TRUE(reaped((*child)->pid()));
}

TEST(Spawn, LargeOutputArrivesWholeAndInOrder) {
    auto [tx, rx] = make_channel<ProcessEvent>();
    // seq prints 1 to 200000 one per line, so 200000 output events and then the exit.
    auto child = spawn(run("seq", {"200000"}), tx);
    ASSERT_TRUE(child);
    auto seen = until_end(rx);
    ASSERT_EQ(seen.size(), 200001u);
    // Every 7919th line is checked, index i holding the number i + 1.
    for (int i = 0; i < 200000; i += 7919) EXPECT_EQ(seen[i], "out " + std::to_string(i + 1) + "\n");
    EXPECT_EQ(seen[199999], "out 200000\n");
    EXPECT_EQ(seen.back(), "exit 0");
}

TEST(Spawn, KilledChildEndsWithItsSignal) {
    auto [tx, rx] = make_channel<ProcessEvent>();
    auto child = spawn(shell("echo started; exec sleep 30"), tx);
    ASSERT_TRUE(child);
    EXPECT_EQ(next(rx), "out started\n");
    (*child)->kill();
    EXPECT_EQ(until_end(rx), std::vector<std::string>{"signal " + std::to_string(SIGKILL)});
    (*child)->kill();  // after the end: nothing to do, no other process hit
}

TEST(Spawn, DroppingTheHandleKillsAndReapsTheChild) {
    auto [tx, rx] = make_channel<ProcessEvent>();
    // The grandchild keeps the output open: dropping must not wait for it either.
    auto child = spawn(shell("sleep 30 & echo $!; exec sleep 30"), tx);
    ASSERT_TRUE(child);
    std::string grandchild = next(rx);
    ASSERT_TRUE(grandchild.starts_with("out "));
    pid_t pid = (*child)->pid();
    // Dropping the handle here must kill the child and reap it before returning, without waiting
    // for the grandchild's open output.
    child->reset();
    EXPECT_TRUE(reaped(pid));
    // kill with signal 0 only checks the pid; it fails because the process is gone.
    EXPECT_NE(::kill(pid, 0), 0);
    ::kill(std::stoi(grandchild.substr(4)), SIGKILL);
}

TEST(Spawn, TheEndIsReportedWhileAGrandchildStillHoldsTheOutput) {
    auto [tx, rx] = make_channel<ProcessEvent>();
    // The shell exits with 5 while its background sleep still holds the output open.
    auto child = spawn(shell("sleep 30 & echo $!; exit 5"), tx);
    ASSERT_TRUE(child);
    auto seen = until_end(rx);
    // Exactly the pid line and the exit: the end is reported without waiting for the output to
    // close.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "exit 5");
    ::kill(std::stoi(seen[0].substr(4)), SIGKILL);
}

TEST(Spawn, EventsOfAChildWhoseReceiverIsGoneAreDropped) {
    // The channel is made and dropped inside the lambda, so the receiver is gone before the child
    // writes; only the handle survives.
    auto child = [] {
        auto [tx, rx] = make_channel<ProcessEvent>();
        return spawn(run("seq", {"1000"}), tx);
    }();
    ASSERT_TRUE(child);
    pid_t pid = (*child)->pid();
    // Dropping the handle must still kill and reap a child whose events had nowhere to go.
    child->reset();
    EXPECT_TRUE(reaped(pid));
}
