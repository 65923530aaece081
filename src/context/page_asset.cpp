/*
 * Maps a page request address to a bundled file and builds the response. The address loses its
 * query and fragment and must belong to the page origin. Its path is percent-decoded and then
 * tried as an exact key, then with ".html", then as a directory index. After that it falls back to
 * the application shell "/index.html", and it answers with an error only when that is missing too.
 * Every answer carries the origin header, the error included.
 */
#include "context/asset_table.hpp"
#include "context/url.hpp"
#include "platform/utf8.hpp"

namespace norvel::context {

namespace {

std::string key_of(std::string_view path) {
    return path.starts_with('/') ? std::string(path) : "/" + std::string(path);
}

}  // namespace

AssetResponse find_page_asset(const AssetTable& table, std::string_view uri) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    // Only the page origin itself serves files: an address of another host (including one that
    // merely begins with the same letters) gets the application shell.
    std::string_view path;
    if (uri.starts_with(PAGE_ORIGIN)) {
        std::string_view rest = uri.substr(PAGE_ORIGIN.size());
        if (rest.empty() || rest.starts_with('/')) path = rest;
    }

    AssetResponse response;
    response.status = 200;
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(PAGE_ORIGIN));

    // Only one trailing slash goes. "/notes/" becomes "/notes", and a bare "/" becomes empty,
    // which then selects "index.html".
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = platform::utf8_lossy(percent_decode(path));
    if (decoded.empty()) decoded = "index.html";
    else if (decoded.starts_with('/')) decoded.erase(0, 1);

    std::string key = key_of(decoded);
    std::optional<std::vector<std::uint8_t>> bytes = load_asset(table, key);
    if (!bytes) bytes = load_asset(table, key + ".html");
    if (!bytes) bytes = load_asset(table, key + "/index.html");
    if (!bytes) bytes = load_asset(table, "/index.html");
    if (!bytes) {
        response.status = 500;
        std::string text = "asset not found: " + decoded;
        response.body.assign(text.begin(), text.end());
        return response;
    }
    response.headers.emplace_back("Content-Type", std::string(content_type_for(*bytes, decoded)));
    response.body = std::move(*bytes);
    return response;
}

}  // namespace norvel::context
