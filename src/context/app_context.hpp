#pragma once
// The application context: everything fixed when the program is built, assembled once at
// start-up by build_app_context and read-only afterwards.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/asset_table.hpp"
#include "context/permissions.hpp"
#include "context/semver.hpp"
#include "context/url.hpp"
#include "context/window_icon.hpp"

namespace norvel::context {

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
    int x = 0;
    int y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

enum class Theme { light, dark };

// How a macOS title bar is drawn; carried for the packaging of that platform only.
enum class TitleBarStyle { visible, transparent, overlay };

// Settings of one window and its web view. Unset optionals and the defaults below are the shell's
// own defaults.
struct WindowSpec {
    std::string label;
    std::string page;  // path inside the embedded front end, e.g. "index.html"
    std::string title;
    std::optional<Size> inner_size;  // the shell's default is 800 x 600
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
    std::optional<Position> position;  // unset: placed by the window manager
    bool create_at_start = false;
    bool centred = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool skip_pager = false;
    bool content_protected = false;
    bool focus = true;      // takes the keyboard focus when created
    bool focusable = true;  // can take the focus at all
    bool file_drop = true;  // file drags are reported as window events
    bool private_browsing = false;
    bool keyboard_zoom = true;
    bool extensions = false;
    bool scripts = true;
    std::optional<Theme> theme;                                    // unset: follows the desktop
    std::optional<std::array<std::uint8_t, 4>> background_colour;  // RGBA
    std::optional<std::string> user_agent;
    std::optional<bool> devtools;
    std::optional<bool> background_throttling;
    std::optional<std::string> proxy_url;
    std::optional<std::string> data_directory;  // website data
    std::optional<std::string> parent;          // label of the parent window
    std::optional<std::string> extra_webview_arguments;
    std::optional<std::string> window_class_name;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    bool hidden_title = false;
    std::optional<Position> traffic_light_position;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// Settings of the updater: one manifest address and the minisign public key.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    // {"endpoints": [...], "pubkey": "..."} with the keys in that order.
    nlohmann::ordered_json to_json() const;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSpec> windows;
    bool identifier_as_gtk_app_id = false;
    std::optional<std::string> content_security_policy;
    std::optional<std::vector<std::pair<std::string, std::string>>> extra_headers;
    bool freeze_prototype = false;
    std::optional<Url> dev_url;  // where a development build would load its pages from
    std::string frontend_dist;   // the folder whose files fill the asset table
    std::vector<std::string> bundle_icons;
    std::vector<std::string> external_bin;  // sidecar programs shipped beside the executable
    std::optional<std::vector<std::string>> bundle_resources;
    std::map<std::string, nlohmann::ordered_json> plugins;  // "updater" -> UpdaterSettings
};

// An RGBA image referenced in place.
struct Image {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    std::optional<Image> default_window_icon;
    std::optional<Image> tray_icon;
    PermissionTables permissions;
    const AssetTable* assets = nullptr;
};

// Assembles the record from constants. A constant that does not parse (the development address,
// the version) is fatal: the message goes to standard error and the process aborts.
AppContext build_app_context(const AssetTable& assets);

// The settings of the configured window "main".
WindowSpec main_window_spec();

// The updater's endpoint and key, from the build settings.
UpdaterSettings updater_settings();

}  // namespace norvel::context
