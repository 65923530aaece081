/*
 * Fills the application record from build settings and fixed literals. build_app_context copies
 * the product name, version and identifier into the configuration, adds the single window from
 * main_window_spec and the updater block from updater_settings, parses the development address and
 * the version, and keeps a pointer to the caller's asset table. A parse failure goes through
 * or_fatal, so the caller either gets a complete record or the error reaches fatal.
 */
#include "context/app_context.hpp"

#include <string_view>

#include "platform/fatal.hpp"

namespace norvel::context {

namespace {

// Build settings (see the top CMakeLists.txt). Their form is fixed, so a build with a value of the
// wrong shape fails here rather than at run time.
constexpr std::string_view VERSION = NORVEL_VERSION;  // project(VERSION), which the package takes too
constexpr std::string_view IDENTIFIER = NORVEL_IDENTIFIER;
constexpr std::string_view UPDATE_HOST = NORVEL_UPDATE_HOST;
constexpr std::string_view UPDATER_PUBKEY = NORVEL_UPDATER_PUBKEY;
static_assert(IDENTIFIER.size() == 14, "NORVEL_IDENTIFIER must be a reverse-domain name of 14 characters");
static_assert(UPDATER_PUBKEY.size() == 152, "NORVEL_UPDATER_PUBKEY must be 152 characters of Base64");
static_assert(!UPDATE_HOST.empty(), "NORVEL_UPDATE_HOST must name the download host");

constexpr std::string_view PRODUCT_NAME = "Norvel";
constexpr std::string_view DEV_URL = "http://localhost:3300/app";
constexpr std::string_view FRONTEND_DIST = "../../web/out";

using platform::fatal;

// Unwraps a parse result: on error the message is handed to fatal, otherwise the value is moved
// out rather than copied.
template <typename T>
T or_fatal(std::expected<T, std::string> value) {
    if (!value) fatal(value.error());
    return std::move(*value);
}

}  // namespace

// ordered_json keeps insertion order, so writing endpoints before pubkey is what fixes the key
// order the header promises.
nlohmann::ordered_json UpdaterSettings::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["endpoints"] = endpoints;
    out["pubkey"] = pubkey;
    return out;
}

UpdaterSettings updater_settings() {
    return {{"https://" + std::string(UPDATE_HOST) + "/latest.json"}, std::string(UPDATER_PUBKEY)};
}

// Only the sizes, create_at_start, keyboard_zoom, the overlay title bar and the hidden title
// differ from WindowSpec's defaults; the other assignments restate them, so a later change to a
// default in the header does not reach this window for those fields.
WindowSpec main_window_spec() {
    WindowSpec w;
    w.label = "main";
    w.page = "index.html";
    w.title = std::string(PRODUCT_NAME);
    w.inner_size = Size{1100, 720};
    w.min_inner_size = Size{720, 480};
    w.create_at_start = true;
    w.centred = false;
    w.focus = true;
    w.focusable = true;
    w.file_drop = true;
    w.private_browsing = false;
    w.keyboard_zoom = false;
    w.extensions = false;
    w.scripts = true;
    w.title_bar_style = TitleBarStyle::overlay;
    w.hidden_title = true;
    return w;
}

AppContext build_app_context(const AssetTable& assets) {
    AppContext ctx;
    AppConfig& config = ctx.config;
    config.product_name = PRODUCT_NAME;
    config.version = VERSION;
    config.identifier = IDENTIFIER;

    config.windows = {main_window_spec()};

    config.dev_url = or_fatal(parse_url(DEV_URL));
    config.frontend_dist = FRONTEND_DIST;

    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.external_bin = {"binaries/pandoc", "binaries/typst"};

    // The plugins map holds JSON, not typed settings, so the updater settings are serialised here
    // under the key "updater".
    config.plugins["updater"] = updater_settings().to_json();

    ctx.package.name = PRODUCT_NAME;
    ctx.package.version = or_fatal(parse_semver(VERSION));
    ctx.package.authors = "Norvel4";
    ctx.package.description = "Norvel4 desktop shell";
    ctx.package.package_name = "norvel4-desktop";

    ctx.permissions = build_permission_tables();

    ctx.default_window_icon = Image{ICON_SIZE, ICON_SIZE, DEFAULT_WINDOW_ICON};
    // Only the address is stored: the caller's table must outlive the returned context.
    ctx.assets = &assets;
    return ctx;
}

}  // namespace norvel::context
