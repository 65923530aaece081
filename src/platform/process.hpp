#pragma once
// Child processes: a program run with an argument vector (never through a shell), an added
// environment on top of the inherited one and a working folder. Either run to its end with its
// output and error captured whole, or spawned with its output delivered as an ordered stream of
// events from a reader thread. The child inherits its three standard streams and no other
// descriptor; no child is left a zombie, and a child whose handle is dropped before it ended is
// killed and reaped.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/channel.hpp"

namespace norvel::platform {

struct ProcessSpec {
    // A name without "/" is looked up in PATH, as execvp does.
    std::string program;
    std::vector<std::string> args;  // without the program itself
    std::vector<std::pair<std::string, std::string>> added_env;
    std::optional<std::filesystem::path> working_dir;
    enum class Input { null_device, pipe } input = Input::null_device;
};

// How a child ended: its exit code, or the signal that killed it.
struct Termination {
    std::optional<int> code;
    std::optional<int> signal;
    bool success() const { return code && *code == 0; }
};

struct ProcessOutput {
    std::string out;
    std::string err;
    Termination termination;
    bool timed_out = false;  // killed when its time limit ran out
};

// The error of a child that could not be started, or of a failed wait: the system's text
// ("No such file or directory (os error 2)") and its number.
struct ProcessError {
    int errnum = 0;
    std::string text;
};

// Runs to the end; `input` is written to standard input when the spec asks for a pipe.
std::expected<ProcessOutput, ProcessError> run_to_end(const ProcessSpec& spec, std::string_view input = {});
// The same, but the child leads a process group of its own, and when it is still running after
// `time_limit` the whole group is killed (SIGKILL), so that nothing it started outlives the run,
// and the child is reaped: the output so far, `timed_out` set.
std::expected<ProcessOutput, ProcessError> run_to_end(const ProcessSpec& spec, std::chrono::milliseconds time_limit,
                                                      std::string_view input = {});

// One event of a spawned child, in the order they happened. A chunk is one line with its line
// ending ("\n" or "\r"), or the last bytes before the stream closed without one.
struct ProcessEvent {
    enum class Kind { stdout_chunk, stderr_chunk, error, terminated } kind;
    std::string data;         // the chunk, or the error's text
    Termination termination;  // for terminated
};

class ChildProcess {
public:
    virtual ~ChildProcess() = default;  // kills and reaps the child when it has not ended
    virtual int pid() const = 0;
    // Standard input, when the spec asked for a pipe.
    virtual std::expected<void, ProcessError> write_input(std::string_view bytes) = 0;
    virtual void close_input() = 0;
    virtual void kill() = 0;
};

// Starts the child; its events go to `events` from a reader thread, the termination last.
std::expected<std::unique_ptr<ChildProcess>, ProcessError> spawn(const ProcessSpec& spec, Sender<ProcessEvent> events);

// Whether the process `pid` may have been at work at `time` (the wall clock): a process of that
// number runs now and had started by then. False when none runs, when it has ended (a zombie not
// yet reaped), or when it started later, under a number reused since; true when the system does
// not tell.
bool process_running_since(int pid, std::chrono::system_clock::time_point time);

}  // namespace norvel::platform
