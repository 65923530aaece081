#pragma once
// The host services a page or the shell's logic may use besides the program's commands. Each
// service is a small interface of its own header in this folder, implemented by one file of the
// toolkit backend (src/gtk/<service>.cpp) and faked in tests/support/. A service that is not
// switched on, or not built on this desktop, is null: its operations answer "not supported".
//
// Adding a service: its interface here, its backend file, its row in NORVEL_HOST_SERVICES and its
// grants in the permission tables.

#include <span>
#include <string>
#include <string_view>

#include "context/permissions.hpp"
#include "host/api/call.hpp"

namespace norvel::host {

// The page operations of one service ("<service>.<operation>"). The host's router hands a request
// here only after the permission tables allowed it, with the grant entries that matched (their
// scopes travel with the request); the service answers through `call.responder`, from any thread.
class ServiceOperations {
public:
    virtual ~ServiceOperations() = default;
    virtual void handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const> grants) = 0;
};

class Menus;           // application menu bar of the main windows (menus.hpp)
class Tray;            // status-notifier tray icon (tray.hpp)
class Dialogs;         // message and file dialogs (dialogs.hpp)
class Notifications;   // desktop notifications over the session bus (notifications.hpp)
class GlobalShortcut;  // system-wide key grabs (global_shortcut.hpp)
class Opener;          // the desktop's default handler for links (opener.hpp)
class Sidecars;        // the declared sidecar programs beside the executable (sidecars.hpp)
class ProcessControl;  // restart and exit of the program itself (process_control.hpp)
class Updater;         // update check, download and install (updater.hpp)

// The one table of the host services, in the order the host builds them. A row:
//   ROW(page name, slot, interface, factory)
// page name: the "<service>" of the pages' "<service>.<operation>" requests, empty for a service
// the pages do not address (the page's "shell" is the opener); slot: its member of `Services`
// and its `Service` id; factory: what the backend calls to build it, as factory(backend), giving a
// std::unique_ptr<interface>. The core services of the pages (window, webview, event, app and
// path) are plain ServiceOperations.
#define NORVEL_HOST_SERVICES(ROW)                                                  \
    ROW("", menus, Menus, make_menus)                                              \
    ROW("", tray, Tray, make_tray)                                                 \
    ROW("", sidecars, Sidecars, make_sidecars)                                     \
    ROW("dialog", dialogs, Dialogs, make_dialogs)                                  \
    ROW("shell", opener, Opener, make_opener)                                      \
    ROW("", global_shortcut, GlobalShortcut, make_global_shortcut)                 \
    ROW("notification", notifications, Notifications, make_notifications)          \
    ROW("process", process, ProcessControl, make_process_control)                  \
    ROW("updater", updater, Updater, make_updater)                                 \
    ROW("window", window_operations, ServiceOperations, make_window_operations)    \
    ROW("webview", webview_operations, ServiceOperations, make_webview_operations) \
    ROW("event", event_operations, ServiceOperations, make_event_operations)       \
    ROW("app", app_operations, ServiceOperations, make_app_operations)             \
    ROW("path", path_operations, ServiceOperations, make_path_operations)

// A service by its row, for the assembly's list of the services it switches on.
enum class Service {
#define NORVEL_SERVICE_ID(page, slot, type, factory) slot,
    NORVEL_HOST_SERVICES(NORVEL_SERVICE_ID)
#undef NORVEL_SERVICE_ID
};

// One pointer per row; null when the service is not switched on.
struct Services {
#define NORVEL_SERVICE_SLOT(page, slot, type, factory) type* slot = nullptr;
    NORVEL_HOST_SERVICES(NORVEL_SERVICE_SLOT)
#undef NORVEL_SERVICE_SLOT
};

// The operations of the service a page addresses by `name`; null when no row has that page name
// or its service is not switched on.
ServiceOperations* page_service(const Services& services, std::string_view name);

// The answer to an allowed operation that nothing on this desktop carries out.
std::string not_supported_text(std::string_view command);

}  // namespace norvel::host
