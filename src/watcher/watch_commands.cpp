#include <array>

#include <fmt/format.h>

#include "host/api/app.hpp"
#include "watcher/commands.hpp"
#include "watcher/vault_watch.hpp"
#include "watcher/watch_registry.hpp"

namespace norvel::watcher {

namespace {

// The registry as the commands' injected "state" argument.
std::expected<WatchRegistry*, std::string> registry_of(host::Call& call) {
    if (auto* registry = call.app->state().get<WatchRegistry>()) return registry;
    return std::unexpected(fmt::format("state not managed for field `state` on command `{}`", call.name));
}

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

}  // namespace

std::span<const host::Command> watch_commands() {
    static constexpr std::array commands{
        host::Command{"vault_watch_start", host::Runs::async, vault_watch_start},
        host::Command{"vault_watch_stop", host::Runs::sync, vault_watch_stop},
    };
    return commands;
}

}  // namespace norvel::watcher
