#include "watcher/vault_watch.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "host/api/command.hpp"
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
        return std::unexpected(fmt::format("watch failed: cannot start the batch thread: {}",
                                           platform::system_error_text(e.code().value())));
    }
    return WatchEntry{std::move(*watcher), 1};
}

namespace {

// The registry as the commands' injected "state" argument.
std::expected<WatchRegistry*, std::string> registry_of(host::Call& call) {
    if (auto* registry = call.app->state().get<WatchRegistry>()) return registry;
    return std::unexpected(fmt::format("state not managed for field `state` on command `{}`", call.name));
}

}  // namespace

host::Answer vault_watch_start(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(registry, registry_of(call));
    if (registry->join(vault)) return host::Answer::null();

    // The lock is not held while the watcher is created; another start may finish first.
    host::App& app = *call.app;
    auto started = app.runtime().blocking([vault, &app] { return start_vault_watch(vault, app); });
    if (!started) return host::Answer::error(std::move(started).error());
    if (!*started) return host::Answer::error(std::move(*started).error());
    // A watch that lost the race is discarded here, after the lock has been released.
    std::optional<WatchEntry> surplus = registry->insert_or_join(vault, std::move(**started));
    return host::Answer::null();
}

host::Answer vault_watch_stop(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(registry, registry_of(call));
    registry->leave(vault);
    return host::Answer::null();
}

}  // namespace norvel::watcher
