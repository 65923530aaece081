#pragma once
// The one command handler of the program: matches a page call's name and runs its command.

#include <span>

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

}  // namespace norvel::shell
