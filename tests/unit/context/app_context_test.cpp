/*
 * Checks the application context that build_app_context derives from an asset table: the fixed
 * configuration, its single window, the package data, the default window icon, the updater plugin
 * settings and the URL parser. Most tests read one context that is built on first use and kept for
 * the whole run. The icon test builds its own context so that it can compare the stored
 * asset-table pointer. The updater key test unwraps two base64 layers with OpenSSL and checks the
 * key id against the key bytes.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace norvel::context {
namespace {

// Both statics are built on the first call, assets first. The context stores the table's address
// (the icon test compares it), so the table is static too and outlives the context.
const AppContext& context() {
    static const AssetTable assets{};
    static const AppContext ctx = build_app_context(assets);
    return ctx;
}

// Unset optional settings are checked with EXPECT_FALSE, so a setting that gains a value makes
// this test fail until it is pinned here.
TEST(AppConfig, CarriesTheProductsConstants) {
    const AppConfig& c = context().config;
    EXPECT_EQ(c.product_name, "Norvel");
    EXPECT_EQ(c.version, "0.7.0");
    EXPECT_FALSE(c.identifier_as_gtk_app_id);
    EXPECT_FALSE(c.content_security_policy);
    EXPECT_FALSE(c.extra_headers);
    EXPECT_FALSE(c.freeze_prototype);
    ASSERT_TRUE(c.dev_url);
    EXPECT_EQ(c.dev_url->text(), "http://localhost:3300/app");
    EXPECT_EQ(c.dev_url->port, 3300);
    EXPECT_EQ(c.frontend_dist, "../../web/out");
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(c.external_bin, (std::vector<std::string>{"binaries/pandoc", "binaries/typst"}));
    EXPECT_FALSE(c.bundle_resources);
}

TEST(AppConfig, IdentifierIsAReverseDomainNameOfFourteenCharacters) {
    const std::string& id = context().config.identifier;
    ASSERT_EQ(id.size(), 14u);
    std::vector<std::string> labels;
    std::size_t start = 0;
    // Each dot found ends a label, and start moves past it; the text after the last dot is added
    // below. "ab.c-1" gives "ab" and "c-1"; a leading, trailing or doubled dot leaves an empty
    // label, which fails.
    for (std::size_t dot; (dot = id.find('.', start)) != std::string::npos; start = dot + 1)
        labels.push_back(id.substr(start, dot - start));
    labels.push_back(id.substr(start));
    ASSERT_GE(labels.size(), 2u) << id;
    for (const std::string& label : labels) {
        ASSERT_FALSE(label.empty()) << id;
        for (char ch : label) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-') << id;
    }
}

TEST(AppConfig, OneWindowMainWithItsSettings) {
    const AppConfig& c = context().config;
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowSpec& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Norvel");
    EXPECT_TRUE(w.create_at_start);
    EXPECT_EQ(w.inner_size, (Size{1100, 720}));
    EXPECT_EQ(w.min_inner_size, (Size{720, 480}));
    EXPECT_FALSE(w.max_inner_size);
    EXPECT_FALSE(w.position);
    EXPECT_FALSE(w.centred);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_FALSE(w.fullscreen || w.maximized);
    EXPECT_TRUE(w.visible && w.decorations && w.shadow);
    EXPECT_FALSE(w.transparent || w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces);
    EXPECT_FALSE(w.skip_taskbar || w.content_protected);
    EXPECT_TRUE(w.focus && w.focusable);
    EXPECT_TRUE(w.file_drop);
    EXPECT_FALSE(w.private_browsing);
    EXPECT_FALSE(w.keyboard_zoom);
    EXPECT_FALSE(w.extensions);
    EXPECT_TRUE(w.scripts);
    EXPECT_FALSE(w.theme || w.background_colour || w.user_agent || w.devtools || w.background_throttling);
    EXPECT_FALSE(w.proxy_url || w.data_directory || w.parent || w.extra_webview_arguments || w.window_class_name);
    EXPECT_EQ(w.title_bar_style, TitleBarStyle::overlay);
    EXPECT_TRUE(w.hidden_title);
    EXPECT_FALSE(w.traffic_light_position);
}

// A pre-release sorts below its plain release, so 0.7.0 lies between 0.7.0-rc.1 and 0.7.1.
// parse_semver's result is dereferenced, so both texts must parse.
TEST(PackageInfo, NameVersionAndTexts) {
    const PackageInfo& p = context().package;
    EXPECT_EQ(p.name, "Norvel");
    EXPECT_EQ(p.version, (SemVer{0, 7, 0, "", ""}));
    EXPECT_LT(p.version, *parse_semver("0.7.1"));
    EXPECT_GT(p.version, *parse_semver("0.7.0-rc.1"));
    EXPECT_EQ(p.authors, "Norvel4");
    EXPECT_EQ(p.description, "Norvel4 desktop shell");
    EXPECT_EQ(p.package_name, "norvel4-desktop");
}

// The icon is not copied: its rgba view points at DEFAULT_WINDOW_ICON itself. The 4096 bytes are
// 32 × 32 pixels at 4 bytes each.
TEST(AppContext, IconIsReferencedInPlaceAndTheAssetTableKept) {
    static const AssetTable assets{};
    AppContext ctx = build_app_context(assets);
    ASSERT_TRUE(ctx.default_window_icon);
    EXPECT_EQ(ctx.default_window_icon->width, 32);
    EXPECT_EQ(ctx.default_window_icon->height, 32);
    EXPECT_EQ(ctx.default_window_icon->rgba.data(), DEFAULT_WINDOW_ICON.data());
    EXPECT_EQ(ctx.default_window_icon->rgba.size(), 4096u);
    EXPECT_FALSE(ctx.tray_icon);
    EXPECT_EQ(ctx.assets, &assets);
}

// The expected text is compact JSON with the endpoint before the key; the doubled braces are fmt's
// escape for literal ones.
TEST(UpdaterSettings, JsonHasOneEndpointThenTheKey) {
    const auto& plugins = context().config.plugins;
    ASSERT_EQ(plugins.size(), 1u);
    ASSERT_TRUE(plugins.contains("updater"));
    EXPECT_EQ(plugins.at("updater").dump(), fmt::format(R"({{"endpoints":["https://{}/latest.json"],"pubkey":"{}"}})",
                                                        NORVEL_UPDATE_HOST, NORVEL_UPDATER_PUBKEY));
}

// The output is sized at 3 bytes per 4 characters. EVP_DecodeBlock also counts the bytes that
// padding stands for, so one byte is cut per "=": "QQ==" gives n = 3 and pad 2, leaving one byte.
// A negative n, meaning bad input, gives an empty string.
std::string base64_decode(std::string_view text) {
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// The 152-character setting decodes to a two-line key file: a comment line ending in a 16-digit
// hexadecimal key id, then a base64 line. That line holds 42 bytes: the tag "Ed", an eight-byte
// key id at bytes 2 to 9, and a 32-byte Ed25519 key from byte 10.
TEST(UpdaterSettings, PubkeyIsAMinisignPublicKeyFile) {
    std::string pubkey = context().config.plugins.at("updater")["pubkey"];
    ASSERT_EQ(pubkey.size(), 152u);
    std::string file = base64_decode(pubkey);
    ASSERT_FALSE(file.empty());
    constexpr std::string_view prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(file.starts_with(prefix)) << file;
    std::size_t nl = file.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string key_id_hex = file.substr(prefix.size(), nl - prefix.size());
    ASSERT_EQ(key_id_hex.size(), 16u);
    std::string key_line = file.substr(nl + 1);
    ASSERT_TRUE(key_line.ends_with('\n'));
    key_line.pop_back();
    std::string key = base64_decode(key_line);
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    // The comment names the key id as a little-endian number in upper-case hexadecimal.
    std::string id_from_key;
    // Bytes are read from index 9 down to 2, so key bytes 01 02 … 08 give "0807060504030201".
    for (int i = 9; i >= 2; --i) id_from_key += fmt::format("{:02X}", static_cast<unsigned char>(key[i]));
    EXPECT_EQ(key_id_hex, id_from_key);
    // OpenSSL gives null when it refuses the 32 raw bytes; freeing null is allowed.
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.data() + 10), 32);
    EXPECT_NE(pkey, nullptr);
    EVP_PKEY_free(pkey);
}

// Scheme and host come back in lower case, and an empty path comes back as "/". Each refused text
// lacks a scheme or host, uses another scheme, has an empty or out-of-range port, contains a
// space, or carries a query.
TEST(Url, ParsesHttpAddressesAndRefusesOthers) {
    auto ok = parse_url("HTTPS://Example.org:8443/a/b");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->text(), "https://example.org:8443/a/b");
    EXPECT_EQ(parse_url("http://localhost")->path, "/");
    for (std::string_view bad : {"", "localhost:3300/app", "ftp://host/", "http://", "http://:3300/", "http://host:/",
                                 "http://host:99999/", "http://ho st/", "http://host/a b", "http://host/?q"})
        EXPECT_FALSE(parse_url(bad)) << bad;
}

}  // namespace
}  // namespace norvel::context
