#pragma once
#include "host/api/app.hpp"

namespace norvel::shell {

// The setup hook, run once on the GUI thread after the start-up windows exist and before the
// first page call: shared state, menus and tray, the stored quick-note shortcut.
host::Status setup_app(host::App& app);

}  // namespace norvel::shell
