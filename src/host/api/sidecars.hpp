#pragma once
// The sidecar programs the application ships beside its executable ("binaries/pandoc",
// "binaries/typst"). A caller looks a sidecar up, fills in the command (arguments in order, a
// working folder, added environment variables on top of the inherited ones) and either spawns
// it, getting the child and its ordered event stream, or runs it to its end.
//
//     auto cmd = app.services().sidecars->command("pandoc");      // or "binaries/pandoc"
//     if (!cmd) return "sidecar pandoc not found: " + cmd.error();
//     cmd->args = {...};
//     cmd->working_dir = scratch;
//     cmd->added_env = {{"TYPST_FONT_PATHS", fonts}};
//     auto started = sidecars.spawn(*cmd);                     // error: the system's text
//     while (auto event = started->events.receive()) { ... }   // ends after `terminated`
//
// The events come from the child's reader thread: standard-output and standard-error chunks (one
// line each with its "\n" or "\r", or the last bytes before the stream closed), error events and
// one `terminated` (exit code or signal), in the order they happened; the stream closes after the
// termination. Dropping `child` before the end kills the program. Every operation may be called
// from any thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/channel.hpp"
#include "platform/process.hpp"

namespace norvel::host {

class Sidecars {
public:
    struct Started {
        std::unique_ptr<platform::ChildProcess> child;
        platform::Receiver<platform::ProcessEvent> events;
    };

    virtual ~Sidecars() = default;

    // The path of a sidecar: its name's last component ("pandoc" of "binaries/pandoc") in the
    // folder of the program's executable. Whether a file is there is not tested (a missing one
    // fails to spawn); the lookup fails only when that folder cannot be known.
    virtual std::expected<std::string, std::string> lookup(std::string_view name) = 0;

    // Starts the program with its standard input, output and error on pipes. The error is the
    // system's text ("No such file or directory (os error 2)").
    virtual std::expected<Started, std::string> spawn(const platform::ProcessSpec& command) = 0;

    // Runs the program to its end (standard input: the null device), its output and error
    // captured whole.
    virtual std::expected<platform::ProcessOutput, std::string> run(const platform::ProcessSpec& command) = 0;

    // A command for the sidecar `name`, to be given its arguments, folder and environment.
    std::expected<platform::ProcessSpec, std::string> command(std::string_view name) {
        auto program = lookup(name);
        if (!program) return std::unexpected(program.error());
        platform::ProcessSpec spec;
        spec.program = std::move(*program);
        spec.input = platform::ProcessSpec::Input::pipe;
        return spec;
    }
};

// Sidecars in `folder` (or the error of not knowing it), started with the child-process runner.
class FolderSidecars final : public Sidecars {
public:
    explicit FolderSidecars(std::expected<std::filesystem::path, std::string> folder) : folder_(std::move(folder)) {}
    std::expected<std::string, std::string> lookup(std::string_view name) override;
    std::expected<Started, std::string> spawn(const platform::ProcessSpec& command) override;
    std::expected<platform::ProcessOutput, std::string> run(const platform::ProcessSpec& command) override;

private:
    std::expected<std::filesystem::path, std::string> folder_;
};

// The sidecars beside this program's own executable (the folder of /proc/self/exe); one for the
// whole process.
class App;

Sidecars& installed_sidecars();
// The sidecar service of a running program: the programs beside its executable.
std::unique_ptr<Sidecars> make_sidecars(App& app);

}  // namespace norvel::host
