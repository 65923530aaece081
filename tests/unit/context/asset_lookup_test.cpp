/*
 * Tests the asset table built from the files under FIXTURE_WEB_DIR, treating the files on disk as
 * the reference. Each entry must decode to its file's exact bytes, except two entries stored
 * damaged, which must fail to decode. Lookup must match keys exactly, and the script hashes must
 * be SHA-256 digests in content-security-policy form. find_page_asset must map page URIs to an
 * entry, falling back to index.html, with the right content type and headers.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "context/asset_table.hpp"

namespace norvel::test {
// The table built from the fixture folder; every test reads it through fixture().
const context::AssetTable& fixture_assets();
}

namespace norvel::context {
namespace {

using namespace std::string_view_literals;

const AssetTable& fixture() { return test::fixture_assets(); }

// Stored damaged on purpose by the fixture's build (see tests/unit/context/CMakeLists.txt).
const std::set<std::string_view> DAMAGED = {"/broken.html", "/garbled.js"};

// The key's leading "/" is dropped so that the path joins under FIXTURE_WEB_DIR; an absolute
// right-hand side would replace the folder instead. A missing file records a failure and yields no
// bytes.
std::vector<std::uint8_t> file_bytes(std::string_view key) {
    std::ifstream in(std::filesystem::path(FIXTURE_WEB_DIR) / std::filesystem::path(key.substr(1)), std::ios::binary);
    EXPECT_TRUE(in) << key;
    return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes are turned into text so that a failed comparison prints readably.
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

std::string header(const AssetResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "<none>";
}

// Keys are "/" plus each regular file's path relative to the folder, with forward slashes. Each
// entry must be found by lookup at its own address, so lookup points into entries rather than
// copying. The key set must equal the file set in both directions, and the entries must stay
// sorted by key.
TEST(AssetTable, EveryEntryDecodesToItsFilesExactBytes) {
    std::set<std::string> on_disk;
    for (const auto& e : std::filesystem::recursive_directory_iterator(FIXTURE_WEB_DIR))
        if (e.is_regular_file()) on_disk.insert("/" + e.path().lexically_relative(FIXTURE_WEB_DIR).generic_string());
    std::set<std::string> keys;
    for (const AssetEntry& e : fixture().entries) {
        keys.insert(std::string(e.key));
        ASSERT_EQ(fixture().lookup(e.key), &e) << e.key;
        auto bytes = load_asset(fixture(), e.key);
        if (DAMAGED.contains(e.key)) {
            EXPECT_FALSE(bytes) << e.key << " decoded although its stream is damaged";
            continue;
        }
        ASSERT_TRUE(bytes) << e.key;
        EXPECT_EQ(*bytes, file_bytes(e.key)) << e.key;
    }
    EXPECT_EQ(keys, on_disk);
    EXPECT_TRUE(std::is_sorted(fixture().entries.begin(), fixture().entries.end(),
                               [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));
}

// Lookup normalises nothing: case, a missing leading or added trailing slash, doubled slashes,
// percent escapes and an embedded NUL (kept by the sv literal) all miss. Keys with spaces and
// quotes are stored as they are.
TEST(AssetTable, LookupIsExact) {
    for (std::string_view absent : std::vector<std::string_view>{
             "", "/", "index.html", "/Index.html", "/index.htm", "/index.html ", "/index.html/", "//index.html",
             "/app/settings", "/index.html\0"sv, "/a%20b.html", "/_next/static/chunks/2141.e6db0b2b8d57935c.JS"})
        EXPECT_EQ(fixture().lookup(absent), nullptr) << absent;
    EXPECT_FALSE(load_asset(fixture(), "/no/such/file"));
    EXPECT_FALSE(load_asset(AssetTable{}, "/index.html"));
    ASSERT_NE(fixture().lookup("/a b.html"), nullptr);
    ASSERT_NE(fixture().lookup("/it's \"odd\".txt"), nullptr);
}

// The expected hashes are recomputed: the SHA-256 of each .js and .mjs file, base64-encoded into
// 44 characters plus the NUL that EVP_EncodeBlock writes (hence 45 bytes), then wrapped in quotes
// with the "sha256-" prefix. That gives 1 + 7 + 44 + 1 = 53 characters. The list is sorted because
// the table's hashes are compared in sorted order.
TEST(AssetTable, ScriptHashesCoverEveryScriptInByteOrder) {
    std::vector<std::string> want;
    for (const AssetEntry& e : fixture().entries) {
        if (!e.key.ends_with(".js") && !e.key.ends_with(".mjs")) continue;
        std::vector<std::uint8_t> bytes = file_bytes(e.key);
        unsigned char digest[32];
        unsigned int n = 0;
        ASSERT_TRUE(EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr));
        unsigned char b64[45];
        EVP_EncodeBlock(b64, digest, 32);
        want.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'");
    }
    ASSERT_EQ(want.size(), 3u);  // two scripts and the worker module
    std::sort(want.begin(), want.end());
    std::vector<std::string> got(fixture().script_hashes.begin(), fixture().script_hashes.end());
    EXPECT_EQ(got, want);
    for (const std::string& h : got) EXPECT_EQ(h.size(), 53u) << h;
    // No page has inline-script hashes, so every page lists exactly the script hashes.
    std::vector<std::string_view> csp = csp_hashes_for(fixture(), "/index.html");
    EXPECT_TRUE(std::equal(csp.begin(), csp.end(), fixture().script_hashes.begin(), fixture().script_hashes.end()));
}

// A hand-built table: a page listed in pages gets the global script hashes followed by its own
// inline hashes, and an unlisted page gets only the script hashes.
TEST(AssetTable, PageHashesFollowTheScriptHashes) {
    static constexpr std::string_view scripts[] = {"'sha256-a'"};
    static constexpr std::string_view inline_hashes[] = {"'sha256-b'", "'sha256-c'"};
    static const PageScriptHashes pages[] = {{"/index.html", inline_hashes}};
    AssetTable table{{}, nullptr, scripts, pages};
    EXPECT_EQ(csp_hashes_for(table, "/index.html"),
              (std::vector<std::string_view>{"'sha256-a'", "'sha256-b'", "'sha256-c'"}));
    EXPECT_EQ(csp_hashes_for(table, "/app/capture.html"), (std::vector<std::string_view>{"'sha256-a'"}));
}

// One request: the URI passed to find_page_asset, the key whose file must form the body, and the
// expected Content-Type.
struct Request {
    std::string_view uri;
    std::string_view served_key;  // whose bytes answer
    std::string_view type;
};

// Only the page origin's own URIs are resolved; another host, a port, another scheme or empty text
// is answered with index.html. The query and fragment are dropped and percent escapes are decoded,
// with an invalid byte becoming the UTF-8 replacement character. Candidates are the path as given
// and the path plus ".html" after a trailing slash is removed, both ahead of the path plus
// "/index.html" (see /changelog). Anything else, including a case mismatch, a bad escape or a
// damaged entry, falls back to index.html. Unknown extensions such as .bcmap are labelled
// text/html.
TEST(FindPageAsset, LookupOrderAndTypes) {
    const std::string o(PAGE_ORIGIN);
    const std::vector<Request> cases = {
        {"norvel://localhost", "/index.html", "text/html"},
        {"norvel://localhost/", "/index.html", "text/html"},
        {"norvel://localhost/?q=1#top", "/index.html", "text/html"},
        {"norvel://localhost/index.html", "/index.html", "text/html"},
        {"norvel://localhost/app/capture.html", "/app/capture.html", "text/html"},
        {"norvel://localhost/app/note?id=abc", "/app/note.html", "text/html"},
        {"norvel://localhost/app/note#section", "/app/note.html", "text/html"},
        {"norvel://localhost/app/notes.txt?_rsc=1", "/app/notes.txt", "text/plain"},
        {"norvel://localhost/changelog/", "/changelog.html", "text/html"},
        {"norvel://localhost/changelog", "/changelog.html", "text/html"},
        {"norvel://localhost/changelog/index", "/changelog/index.html", "text/html"},
        {"norvel://localhost/changelog/feed.xml", "/changelog/feed.xml", "text/xml"},
        {"norvel://localhost/app/settings", "/app/settings.html", "text/html"},
        {"norvel://localhost/app/settings/x", "/app/settings/x.html", "text/html"},
        {"norvel://localhost/No/Such/Page", "/index.html", "text/html"},
        {"norvel://localhost/Index.html", "/index.html", "text/html"},
        {"norvel://localhost/missing.js", "/index.html", "text/html"},
        {"norvel://localhost/a%20b.html", "/a b.html", "text/html"},
        {"norvel://localhost/a%20b", "/a b.html", "text/html"},
        {"norvel://localhost/a b.html", "/a b.html", "text/html"},
        {"norvel://localhost/%E0.html", "/\xEF\xBF\xBD.html", "text/html"},
        {"norvel://localhost/%ef%bf%bd.html", "/\xEF\xBF\xBD.html", "text/html"},
        {"norvel://localhost/it's%20%22odd%22.txt", "/it's \"odd\".txt", "text/plain"},
        {"norvel://localhost/%zz", "/index.html", "text/html"},
        {"norvel://localhost/%", "/index.html", "text/html"},
        {"norvel://localhost//index.html", "/index.html", "text/html"},
        {"norvel://localhost/404.html", "/404.html", "text/html"},
        {"norvel://localhost/404", "/404.html", "text/html"},
        {"norvel://localhost/nothing-here", "/index.html", "text/html"},
        {"norvel://other/app/capture.html", "/index.html", "text/html"},
        {"norvel://localhostapp/capture.html", "/index.html", "text/html"},
        {"norvel://localhost:8080/app/capture.html", "/index.html", "text/html"},
        {"https://example.org/app/capture.html", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"norvel://localhost/pdfjs/wasm/openjpeg.wasm", "/pdfjs/wasm/openjpeg.wasm", "application/wasm"},
        {"norvel://localhost/_next/static/chunks/2141.e6db0b2b8d57935c.js",
         "/_next/static/chunks/2141.e6db0b2b8d57935c.js", "text/javascript"},
        {"norvel://localhost/pdfjs/pdf.worker.min.mjs", "/pdfjs/pdf.worker.min.mjs", "text/javascript"},
        {"norvel://localhost/_next/static/css/app.css", "/_next/static/css/app.css", "text/css"},
        {"norvel://localhost/icon.svg", "/icon.svg", "image/svg+xml"},
        {"norvel://localhost/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
        {"norvel://localhost/shots/home.png", "/shots/home.png", "image/png"},
        {"norvel://localhost/fonts/inter-latin.woff2", "/fonts/inter-latin.woff2", "application/font-woff"},
        {"norvel://localhost/pdfjs/FoxitSans.ttf", "/pdfjs/FoxitSans.ttf", "application/font-sfnt"},
        {"norvel://localhost/pdfjs/cmaps/Adobe-Japan1-UCS2.bcmap", "/pdfjs/cmaps/Adobe-Japan1-UCS2.bcmap", "text/html"},
        {"norvel://localhost/pdfjs/LICENSE", "/pdfjs/LICENSE", "text/html"},
        {"norvel://localhost/manifest.webmanifest", "/manifest.webmanifest", "text/html"},
        {"norvel://localhost/llms.txt", "/llms.txt", "text/plain"},
        // Damaged streams count as absent: the lookup falls through to the next candidate.
        {"norvel://localhost/broken", "/broken/index.html", "text/html"},
        {"norvel://localhost/broken.html", "/index.html", "text/html"},
        {"norvel://localhost/garbled.js", "/index.html", "text/html"},
    };
    // SCOPED_TRACE tags every failure in this pass with its URI. Each answer must be 200 with
    // exactly the origin and type headers.
    for (const Request& c : cases) {
        SCOPED_TRACE(std::string(c.uri));
        AssetResponse r = find_page_asset(fixture(), c.uri);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "norvel://localhost");
        EXPECT_EQ(header(r, "Content-Type"), c.type);
        EXPECT_EQ(r.headers.size(), 2u);
        EXPECT_EQ(text(r.body), text(file_bytes(c.served_key))) << "expected the bytes of " << c.served_key;
    }
}

// With no index.html to fall back on, the answer is 500 with only the origin header. The body
// names the decoded path, without its leading slash, trailing slash or query. The bare origin
// names index.html, and %FF names the replacement character.
TEST(FindPageAsset, WithoutIndexHtmlAnswers500) {
    AssetResponse r = find_page_asset(AssetTable{}, "norvel://localhost/app/note%20x/?id=1");
    EXPECT_EQ(r.status, 500);
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "norvel://localhost"}));
    EXPECT_EQ(text(r.body), "asset not found: app/note x");
    EXPECT_EQ(text(find_page_asset(AssetTable{}, "norvel://localhost").body), "asset not found: index.html");
    EXPECT_EQ(text(find_page_asset(AssetTable{}, "norvel://localhost/%FF").body), "asset not found: \xEF\xBF\xBD");
}

}  // namespace
}  // namespace norvel::context
