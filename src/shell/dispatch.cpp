#include "shell/dispatch.hpp"

#include <cstring>

#include <fmt/format.h>

#include "host/api/app.hpp"
#include "platform/fatal.hpp"

namespace norvel::shell {

std::expected<CommandIndex, std::string> CommandIndex::build(std::span<const std::span<const host::Command>> groups) {
    CommandIndex index;
    for (auto group : groups) {
        for (const auto& c : group) {
            if (index.find(c.name)) return std::unexpected(fmt::format("command `{}` is registered twice", c.name));
            if (index.by_length_.size() <= c.name.size()) index.by_length_.resize(c.name.size() + 1);
            index.by_length_[c.name.size()].push_back(&c);
        }
    }
    return index;
}

const host::Command* CommandIndex::find(std::string_view name) const {
    if (name.size() >= by_length_.size()) return nullptr;
    for (const host::Command* c : by_length_[name.size()])
        if (std::memcmp(c->name.data(), name.data(), name.size()) == 0) return c;
    return nullptr;
}

const CommandIndex& command_index() {
    static const CommandIndex index = [] {
        auto built = CommandIndex::build(command_groups());
        if (!built) platform::fatal(built.error());
        return std::move(*built);
    }();
    return index;
}

bool dispatch_command(host::Call& call) {
    const host::Command* command = command_index().find(call.name);
    if (!command) return false;
    if (command->runs == host::Runs::sync) {
        call.responder.answer(command->run(call));
        return true;
    }
    // The whole call moves into a detached task; the GUI thread does not wait for it.
    host::App* app = call.app;
    // When the runtime is shutting down the task is dropped, and its call with it, unanswered.
    app->runtime().spawn([run = command->run, call = std::move(call)]() mutable { call.responder.answer(run(call)); });
    return true;
}

}  // namespace norvel::shell
