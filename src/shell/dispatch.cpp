#include "shell/dispatch.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "host/api/app.hpp"

namespace norvel::shell {

namespace {

constexpr std::size_t kMinName = 9;
constexpr std::size_t kMaxName = 23;

// Commands bucketed by name length, built once; matching then allocates nothing and hashes
// nothing: a branch on the length and a few fixed-width comparisons.
struct NameIndex {
    std::array<std::vector<const host::Command*>, kMaxName + 1> by_length;

    NameIndex() {
        for (auto group : command_groups())
            for (const auto& c : group) by_length.at(c.name.size()).push_back(&c);
    }
};

const host::Command* match(std::string_view name) {
    static const NameIndex index;
    if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
    for (const host::Command* c : index.by_length[name.size()])
        if (std::memcmp(c->name.data(), name.data(), name.size()) == 0) return c;
    return nullptr;
}

}  // namespace

bool dispatch_command(host::Call& call) {
    const host::Command* command = match(call.name);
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
