#pragma once
// The backend's factories of the host services (the factory column of NORVEL_HOST_SERVICES), one
// file of src/gtk/ each; the toolkit-free ones (sidecars, path) are the core's.

#include <memory>

#include "host/api/dialogs.hpp"
#include "host/api/global_shortcut.hpp"
#include "host/api/menus.hpp"
#include "host/api/notifications.hpp"
#include "host/api/opener.hpp"
#include "host/api/process_control.hpp"
#include "host/api/tray.hpp"
#include "host/api/updater.hpp"

namespace norvel::host::gtk {

class Host;

// menus.cpp: the menu bar of the main windows.
std::unique_ptr<Menus> make_menus(Host& host);
// tray.cpp: the status-notifier icon, through libayatana-appindicator3 loaded at run time.
std::unique_ptr<Tray> make_tray(Host& host);
// updater.cpp: the updater over HTTPS with the application's endpoint and key.
std::unique_ptr<Updater> make_updater(Host& host);
// global_shortcut.cpp: X key grabs on an X11 desktop, or the desktop portal's shortcuts.
// Called on the GUI thread once GTK has opened its display.
std::unique_ptr<GlobalShortcut> make_global_shortcut(Host& host);
// window_operations.cpp, webview_operations.cpp, event_operations.cpp, app_operations.cpp: the
// core services of the pages.
std::unique_ptr<ServiceOperations> make_window_operations(Host& host);
std::unique_ptr<ServiceOperations> make_webview_operations(Host& host);
std::unique_ptr<ServiceOperations> make_event_operations(Host& host);
std::unique_ptr<ServiceOperations> make_app_operations(Host& host);
// dialogs.cpp, notifications.cpp, opener.cpp, process_control.cpp
std::unique_ptr<Dialogs> make_dialogs(Host& host);
std::unique_ptr<Notifications> make_notifications(Host& host);
std::unique_ptr<Opener> make_opener(Host& host);
std::unique_ptr<ProcessControl> make_process_control(Host& host);
// Waits, on a thread of its own, for the children a restarted process took over from its run
// before (process_control.cpp).
void reap_inherited_children();

}  // namespace norvel::host::gtk
