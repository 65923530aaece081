#pragma once
// Assembling and running the application: the services and handlers the program hands the host,
// and the event loop. Implemented by the toolkit backend (src/gtk/).

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"
#include "host/api/app.hpp"
#include "host/api/call.hpp"
#include "host/api/services.hpp"

namespace norvel::host {

struct Assembly {
    // The host services switched on (rows of NORVEL_HOST_SERVICES); the host builds them in the
    // table's order.
    std::vector<Service> services;
    // Gets every page call not addressed to a host service; false means "not a command".
    std::function<bool(Call&)> command_handler;
    // Whether the command handler has a command of that name, asked before a call's arguments
    // are put together; unset: every name may be one.
    std::function<bool(std::string_view)> knows_command;
    // Called once on the GUI thread after the start-up windows exist, before any page call.
    std::function<Status(App&)> setup;
};

class Application {
public:
    virtual ~Application() = default;
    // Runs the event loop until the last window closes or exit is asked for; gives the status.
    virtual int run() = 0;
};

std::expected<std::unique_ptr<Application>, std::string> build_application(Assembly assembly,
                                                                           context::AppContext context);

}  // namespace norvel::host
