// The grants of the two window groups, as literal data, resolved into the grant table once at
// start-up.

#include "context/permissions.hpp"

namespace norvel::context {

namespace {

// The window groups, by their label patterns.
constexpr std::string_view MAIN_WINDOWS[] = {"main", "main-*"};
// No "*" here, so this pattern matches only the label "capture" exactly.
constexpr std::string_view CAPTURE_WINDOW[] = {"capture"};

// Scope 1: the sidecar programs of the bundle, any arguments.
constexpr int SIDECAR_SCOPE = 1;

// One operation a group may call, with how many grant entries it produces and the scope, if any,
// that narrows it.
struct Grant {
    std::string_view service;
    std::string_view operation;
    int entries = 1;  // permissions of the group that allow it (dialog message: allow, ask, confirm)
    std::optional<int> scope = std::nullopt;
};

// The core default set both groups get: 92 operations.
constexpr Grant CORE_DEFAULT[] = {
    {"app", "version"},
    {"app", "name"},
    {"app", "host_version"},
    {"app", "identifier"},
    {"app", "bundle_type"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    {"app", "supports_multiple_windows"},

    {"event", "listen"},
    {"event", "unlisten"},
    {"event", "emit"},
    {"event", "emit_to"},

    {"image", "new"},
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "rgba"},
    {"image", "size"},

    {"menu", "new"},
    {"menu", "append"},
    {"menu", "prepend"},
    {"menu", "insert"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "items"},
    {"menu", "get"},
    {"menu", "popup"},
    {"menu", "create_default"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_window_menu"},
    {"menu", "text"},
    {"menu", "set_text"},
    {"menu", "is_enabled"},
    {"menu", "set_enabled"},
    {"menu", "set_accelerator"},
    {"menu", "set_as_windows_menu_for_nsapp"},
    {"menu", "set_as_help_menu_for_nsapp"},
    {"menu", "is_checked"},
    {"menu", "set_checked"},
    {"menu", "set_icon"},

    {"path", "resolve_directory"},
    {"path", "resolve"},
    {"path", "normalize"},
    {"path", "join"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "basename"},
    {"path", "is_absolute"},

    {"resources", "close"},

    {"tray", "new"},
    {"tray", "get_by_id"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_menu"},
    {"tray", "set_tooltip"},
    {"tray", "set_title"},
    {"tray", "set_visible"},
    {"tray", "set_temp_dir_path"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_icon_with_as_template"},
    {"tray", "set_show_menu_on_left_click"},

    {"webview", "get_all_webviews"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"webview", "internal_toggle_devtools"},

    {"window", "get_all_windows"},
    {"window", "scale_factor"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "is_fullscreen"},
    {"window", "is_minimized"},
    {"window", "is_maximized"},
    {"window", "is_focused"},
    {"window", "is_decorated"},
    {"window", "is_resizable"},
    {"window", "is_maximizable"},
    {"window", "is_minimizable"},
    {"window", "is_closable"},
    {"window", "is_visible"},
    {"window", "is_enabled"},
    {"window", "title"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "monitor_from_point"},
    {"window", "available_monitors"},
    {"window", "cursor_position"},
    {"window", "theme"},
    {"window", "is_always_on_top"},
    {"window", "activity_name"},
    {"window", "scene_identifier"},
    {"window", "internal_toggle_maximize"},
};

// Main windows in addition: 30 operations (122 in all).
constexpr Grant MAIN_EXTRA[] = {
    {"window", "close"},
    {"window", "start_dragging"},
    {"window", "set_focus"},

    {"dialog", "message", 3},
    {"dialog", "open"},
    {"dialog", "save"},

    {"notification", "batch"},
    {"notification", "cancel"},
    {"notification", "check_permissions"},
    {"notification", "create_channel"},
    {"notification", "delete_channel"},
    {"notification", "get_active"},
    {"notification", "get_pending"},
    {"notification", "is_permission_granted"},
    {"notification", "list_channels"},
    {"notification", "notify"},
    {"notification", "permission_state"},
    {"notification", "register_action_types"},
    {"notification", "register_listener"},
    {"notification", "remove_active"},
    {"notification", "remove_listener"},
    {"notification", "request_permission"},
    {"notification", "show"},

    {"process", "restart"},

    {"shell", "open"},
    {"shell", "execute", 1, SIDECAR_SCOPE},

    {"updater", "check"},
    {"updater", "download"},
    {"updater", "install"},
    {"updater", "download_and_install"},
};

// The quick-capture window in addition: 3 operations (95 in all).
constexpr Grant CAPTURE_EXTRA[] = {
    {"window", "close"},
    {"window", "destroy"},
    {"window", "start_dragging"},
};

// For each operation, this appends g.entries identical entries to that command's list, creating
// the list on first use. A command granted to both groups, such as "window.close", ends up with
// entries from each group. Example: "dialog.message" for the main windows adds three entries, and
// decide returns all three. The labels span refers to the static arrays above, so the entries stay
// valid for the life of the program.
void add_group(GrantTable& table, std::span<const std::string_view> labels, std::span<const Grant> grants) {
    for (const Grant& g : grants) {
        std::vector<GrantEntry>& entries = table[service_command(g.service, g.operation)];
        // The origin is local and the web-view labels empty, so only the window label patterns
        // decide a match.
        for (int i = 0; i < g.entries; ++i) entries.push_back({GrantOrigin::local, labels, {}, g.scope});
    }
}

}  // namespace

// Example: "window" and "set_focus" give "window.set_focus".
std::string service_command(std::string_view service, std::string_view operation) {
    std::string out(service);
    out += '.';
    out += operation;
    return out;
}

// Splits at the first ".", so "global-shortcut.register" gives "global-shortcut" and "register".
// The parts are views into `command` and stay valid only as long as it does. Any name with a dot
// splits, the channel fetch name included, which decide handles before calling this.
std::optional<ServiceOperationName> split_service_operation(std::string_view command) {
    std::size_t dot = command.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return ServiceOperationName{command.substr(0, dot), command.substr(dot + 1)};
}

// Because the calls append in this order, each command's list holds main-window entries before
// capture-window ones. The deny table stays empty.
PermissionTables build_permission_tables() {
    PermissionTables t;
    add_group(t.grants, MAIN_WINDOWS, CORE_DEFAULT);
    add_group(t.grants, MAIN_WINDOWS, MAIN_EXTRA);
    add_group(t.grants, CAPTURE_WINDOW, CORE_DEFAULT);
    add_group(t.grants, CAPTURE_WINDOW, CAPTURE_EXTRA);
    Scope sidecars;
    // Each name becomes one allow object with args, name and sidecar set, the shape
    // execute_allowed looks for; the name is compared exactly with the requested program.
    for (std::string_view name : {"binaries/pandoc", "binaries/typst"}) {
        nlohmann::json allow = nlohmann::json::object();
        allow["args"] = true;
        allow["name"] = name;
        allow["sidecar"] = true;
        sidecars.allow.push_back(std::move(allow));
    }
    // The key must equal the scope number carried by the shell execute grant, or execute_allowed
    // finds no scope.
    t.scopes.emplace(SIDECAR_SCOPE, std::move(sidecars));
    return t;
}

}  // namespace norvel::context
