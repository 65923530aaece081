#pragma once
// The global-shortcut service of the GTK host: X key grabs on an X11 desktop.

#include <memory>

#include "host/api/global_shortcut.hpp"

namespace norvel::host::gtk {

class Host;

// Called on the GUI thread once GTK has opened its display.
std::unique_ptr<GlobalShortcut> make_global_shortcut(Host& host);

}  // namespace norvel::host::gtk
