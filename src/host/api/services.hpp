#pragma once
// The host services a page or the shell's logic may use besides the program's commands. Each
// service is a small interface of its own header in this folder, implemented by one GTK file of
// the host (src/host/gtk_<service>.cpp) and faked in tests/support/. A service that is not
// switched on, or not built on this desktop, is null: its operations answer "not supported".

#include <span>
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

struct Services {
    Menus* menus = nullptr;
    Tray* tray = nullptr;
    Dialogs* dialogs = nullptr;
    Notifications* notifications = nullptr;
    GlobalShortcut* global_shortcut = nullptr;
    Opener* opener = nullptr;
    Sidecars* sidecars = nullptr;
    ProcessControl* process = nullptr;
    Updater* updater = nullptr;
};

}  // namespace norvel::host
