/*
 * Looks sidecars up beside the executable and starts them through the platform's child-process
 * runner. `spawn` gives the child a fresh channel's sender and hands the receiver back with it, so
 * the caller reads that child's events. `run` captures the whole output instead. The shared
 * instance and `make_sidecars` both build from `platform::executable_folder()`, and if that folder
 * cannot be known, every lookup reports the kept error.
 */
#include "host/api/sidecars.hpp"

#include <system_error>

#include "platform/executable.hpp"

namespace norvel::host {

std::expected<std::string, std::string> FolderSidecars::lookup(std::string_view name) {
    if (!folder_) return std::unexpected(folder_.error());
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so "pandoc" stays whole;
    // "binaries/pandoc" gives "pandoc".
    std::string_view file = name.substr(name.rfind('/') + 1);
    return (*folder_ / file).native();
}

std::expected<Sidecars::Started, std::string> FolderSidecars::spawn(const platform::ProcessSpec& command) {
    auto [sender, receiver] = platform::make_channel<platform::ProcessEvent>();
    auto child = platform::spawn(command, std::move(sender));
    if (!child) return std::unexpected(child.error().text);
    return Started{std::move(*child), std::move(receiver)};
}

std::expected<platform::ProcessOutput, std::string> FolderSidecars::run(const platform::ProcessSpec& command) {
    platform::ProcessSpec spec = command;
    // Copied so that input becomes the null device even for a spec from command(), which asks for
    // a pipe.
    spec.input = platform::ProcessSpec::Input::null_device;
    auto output = platform::run_to_end(spec);
    if (!output) return std::unexpected(output.error().text);
    return std::move(*output);
}

Sidecars& installed_sidecars() {
    static FolderSidecars sidecars(platform::executable_folder());
    return sidecars;
}

std::unique_ptr<Sidecars> make_sidecars(App&) {
    return std::make_unique<FolderSidecars>(platform::executable_folder());
}

}  // namespace norvel::host
