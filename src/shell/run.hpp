#pragma once
#include "host/api/app.hpp"

namespace norvel::shell {

// The application entry: assembles the shell, builds the context and runs the event loop.
[[noreturn]] void run();

// The setup hook: shared state, menus and tray, the stored quick-note shortcut.
host::Status setup_app(host::App& app);

}  // namespace norvel::shell
