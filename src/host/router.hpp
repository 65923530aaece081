#pragma once
// The one road of every page request into the program: the permission tables decide it with the
// caller's window label and origin before anything runs; an allowed "<service>.<operation>" goes
// to that service's operations, any other name to the program's command handler.

#include <functional>
#include <string>
#include <string_view>

#include "context/permissions.hpp"
#include "host/api/call.hpp"
#include "host/api/services.hpp"

namespace norvel::host {

struct RouteTargets {
    // The program's commands; false: the name is not a command.
    std::function<bool(Call&)> commands;
    // The host services, found by their page names (page_service); null: none on this desktop.
    const Services* services = nullptr;
};

// Decides `call` and hands it on, or answers it: the tables' refusal, "Command {} not found", or
// not_supported_text for a service that is not switched on.
void route(const context::PermissionTables& tables, Call call, bool local_origin, const RouteTargets& targets);

// The answer to a name that no command of the program has.
std::string not_found_text(std::string_view command);

}  // namespace norvel::host
