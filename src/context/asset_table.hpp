#pragma once
// The embedded front end: Brotli streams in constant data behind a build-time perfect hash.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvel::context {

struct AssetEntry {
    std::string_view key;                // "/index.html"
    std::span<const std::uint8_t> stored;  // one complete Brotli stream
};

struct AssetTable {
    std::span<const AssetEntry> entries;
    // Exact-match lookup generated at build time; null when no entry has exactly this key.
    const AssetEntry* (*lookup)(std::string_view key) = nullptr;
    std::span<const std::string_view> script_hashes;  // sorted "'sha256-...'" texts
};

// The scheme and fixed host under which the pages are served; together the page origin.
inline constexpr std::string_view APP_SCHEME = "norvel";
inline constexpr std::string_view APP_HOST = "localhost";
inline constexpr std::string_view PAGE_ORIGIN = "norvel://localhost";

struct AssetResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

std::optional<std::vector<std::uint8_t>> load_asset(const AssetTable& table, std::string_view key);
AssetResponse find_page_asset(const AssetTable& table, std::string_view uri);
std::string_view content_type_for(std::span<const std::uint8_t> bytes, std::string_view path);
// The hash texts a content-security policy would list for a page (no page has inline hashes).
std::vector<std::string_view> csp_hashes_for(const AssetTable& table, std::string_view page_key);

// The table generated from the program's front-end folder (linked from norvel_assets).
const AssetTable& embedded_assets();

}  // namespace norvel::context
