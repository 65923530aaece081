#pragma once
// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts), for
// Wayland sessions, where X key grabs see no other program's keys. Each registered combination
// has a portal session of its own, bound with the combination as its preferred trigger; the
// portal's Activated is the press and Deactivated the release.

#include <gio/gio.h>

#include <memory>

#include "host/api/global_shortcut.hpp"

namespace norvel::host {

// The service on `bus`, or null when no portal there offers global shortcuts. Its signals are
// handled in the main context that is the thread's default when it is made.
std::unique_ptr<GlobalShortcut> connect_portal_global_shortcut(GDBusConnection* bus);

// "CTRL+ALT+n": the shortcut-trigger form the portal's preferred_trigger takes.
std::string portal_trigger(const platform::Accelerator& accelerator);

}  // namespace norvel::host
