#pragma once
// Assembling and running the web-view application shell. Implemented by the GTK + WebKit host.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "host/api/app.hpp"
#include "host/api/call.hpp"

namespace norvel::host {

// The host services a page may use besides the program's commands, in registration order.
enum class Service { dialog, opener, global_shortcut, notification, process, updater };

struct Assembly {
    std::vector<Service> services;
    // Gets every page call not addressed to a host service; false means "not a command".
    std::function<bool(Call&)> command_handler;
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
