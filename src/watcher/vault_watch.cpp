#include "watcher/vault_watch.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/channel.hpp"
#include "platform/file_system.hpp"
#include "platform/system_error.hpp"
#include "watcher/watch_loop.hpp"

namespace norvel::watcher {

std::expected<WatchEntry, std::string> start_vault_watch(std::string vault, host::App& app) {
    // Any failure of the test, a NUL in the string included, counts as no folder.
    if (!platform::is_directory(vault)) return std::unexpected(std::string("folder unavailable"));

    auto [sender, receiver] = platform::make_channel<platform::ChangeReport>();
    auto watcher = platform::ChangeWatcher::create(
        [sender = std::move(sender)](platform::ChangeReport report) mutable { sender.send(std::move(report)); });
    if (!watcher) return std::unexpected(fmt::format("watcher init failed: {}", watcher.error()));
    if (auto watched = (*watcher)->watch_recursive(vault); !watched)
        return std::unexpected(fmt::format("watch failed: {}", watched.error()));

    WatchContext context{channel_reports(std::move(receiver)), &app, std::filesystem::path(vault), vault, {}};
    try {
        std::thread(run_watch_loop, std::move(context)).detach();
    } catch (const std::system_error& e) {
        // The context (and with it the receiving end) is gone; the watcher goes on return.
        return std::unexpected(
            fmt::format("watch failed: cannot start the batch thread: {}", platform::system_error_text(e.code().value())));
    }
    return WatchEntry{std::move(*watcher), 1};
}

}  // namespace norvel::watcher
