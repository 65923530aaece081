#pragma once
// The one road of every page request into the program: the permission tables decide it with the
// caller's window label and origin before anything runs; an allowed "<service>.<operation>" goes
// to that service's operations, any other name to the program's command handler.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "context/permissions.hpp"
#include "host/api/call.hpp"
#include "host/api/services.hpp"

namespace norvel::host {

struct RouteTargets {
    // The program's commands; false: the name is not a command.
    std::function<bool(Call&)> commands;
    // Whether `commands` has a command of that name; unset: any name may be one.
    std::function<bool(std::string_view)> knows_command;
    // The host services, found by their page names (page_service); null: none on this desktop.
    const Services* services = nullptr;
};

// Decides `call` and hands it on, or answers it: the tables' refusal, "Command {} not found", or
// not_supported_text for a service that is not switched on.
void route(const context::PermissionTables& tables, Call call, bool local_origin, const RouteTargets& targets);

// The error `route` would answer a call of `name` from `window_label` with before anything of it
// runs (the tables' refusal, a missing command, a service that is not switched on), or nullopt
// when it would hand the call on. Asked before a call's arguments are put together, so that a
// call that goes nowhere costs nothing.
std::optional<std::string> refusal(const context::PermissionTables& tables, std::string_view name,
                                   std::string_view window_label, bool local_origin, const RouteTargets& targets);

// The answer to a name that no command of the program has.
std::string not_found_text(std::string_view command);

}  // namespace norvel::host
