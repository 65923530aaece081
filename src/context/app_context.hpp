#pragma once
// The application context: everything fixed when the program is built, assembled once at
// start-up by build_app_context and read-only afterwards.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/asset_table.hpp"
#include "context/permissions.hpp"

namespace norvel::context {

struct Size {
    int width = 0;
    int height = 0;
};

// Settings of one window and its web view. Defaults are the shell's own defaults.
struct WindowSpec {
    std::string label;
    std::string page;  // path inside the embedded front end, e.g. "index.html"
    std::string title;
    std::optional<Size> inner_size;  // the shell's default is 800 x 600
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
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
    bool focus = true;
    bool focusable = true;
    bool file_drop = true;
    bool private_browsing = false;
    bool keyboard_zoom = true;
    bool extensions = false;
    bool scripts = true;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release, build;
    friend auto operator<=>(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSpec> windows;
    bool identifier_as_gtk_app_id = false;
    std::optional<std::string> content_security_policy;
    bool freeze_prototype = false;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::vector<std::string> external_bin;
    std::map<std::string, nlohmann::ordered_json> plugins;  // "updater" -> UpdaterSettings
};

// Settings of the updater: one manifest address and the minisign public key.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    nlohmann::ordered_json to_json() const;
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

// The 32 x 32 RGBA default window icon (4,096 bytes of constant data).
extern const std::uint8_t DEFAULT_WINDOW_ICON[4096];

AppContext build_app_context(const AssetTable& assets);

// The settings of the configured window "main".
WindowSpec main_window_spec();

}  // namespace norvel::context
