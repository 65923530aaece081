// TEMPORARY: serves the web folder from disk until the asset lookup lands. Removed before merge.
#include <fstream>
#include <iterator>

#include "context/asset_table.hpp"

namespace norvel::context {
// Weak, so a strong definition of find_page_asset linked into the program takes its place; the
// table argument is not read.
__attribute__((weak)) AssetResponse find_page_asset(const AssetTable&, std::string_view uri) {
    AssetResponse r;
    // Drops as many leading characters as PAGE_ORIGIN has, whatever they are: origin +
    // "/app.js?v=2" gives "/app.js?v=2", then "/app.js" below.
    std::string path(uri.substr(std::min(uri.size(), PAGE_ORIGIN.size())));
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    if (path.empty() || path == "/") path = "/index.html";
    std::ifstream in(std::string("/tmp/norvel-web") + path, std::ios::binary);
    if (!in) in.open("/tmp/norvel-web/index.html", std::ios::binary);
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Chosen from the requested path, even when index.html was served instead.
    std::string type = path.ends_with(".js") ? "text/javascript" : path.ends_with(".txt") ? "text/plain" : "text/html";
    r.headers = {{"Access-Control-Allow-Origin", std::string(PAGE_ORIGIN)}, {"Content-Type", type}};
    return r;
}
}  // namespace norvel::context
