#pragma once
// The one command handler of the program: matches a page call's name and runs its command.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/command.hpp"

namespace norvel::shell {

// True when the name is a command (the call is then answered now or by its task); false leaves
// the call unanswered for the host, which rejects it with "Command {} not found".
bool dispatch_command(host::Call& call);

// Every command the program answers, grouped by the subsystem that defines it.
std::span<const std::span<const host::Command>> command_groups();

// A group that a test program links in beside the program's own; the program itself has none.
// The default, empty definition is weak, so a test program's own definition replaces it.
std::span<const host::Command> extra_commands();

// Commands by name, bucketed by the name's length: finding one allocates nothing and hashes
// nothing, only a branch on the length and a few comparisons of names of that length.
class CommandIndex {
public:
    // Refuses groups in which two commands share a name: "command `{}` is registered twice".
    static std::expected<CommandIndex, std::string> build(std::span<const std::span<const host::Command>> groups);

    // The command named exactly `name`, or null.
    const host::Command* find(std::string_view name) const;

private:
    std::vector<std::vector<const host::Command*>> by_length_;
};

// The index of command_groups(), built on first use; a name registered twice ends the program
// there. `run` builds it before any window opens.
const CommandIndex& command_index();

}  // namespace norvel::shell
