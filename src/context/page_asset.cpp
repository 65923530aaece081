#include <unicode/ustring.h>

#include "context/asset_table.hpp"

namespace norvel::context {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and two hexadecimal digits become that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Reads bytes as UTF-8, each ill-formed sequence becoming U+FFFD (ICU's substitution follows the
// Unicode practice of replacing maximal subparts).
std::string utf8_lossy(const std::string& bytes) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf16_length = 0;
    int32_t substitutions = 0;
    u_strFromUTF8WithSub(nullptr, 0, &utf16_length, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD,
                         &substitutions, &status);
    if (substitutions == 0 && (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status))) return bytes;
    status = U_ZERO_ERROR;
    std::u16string utf16(static_cast<std::size_t>(utf16_length), u'\0');
    u_strFromUTF8WithSub(utf16.data(), utf16_length, nullptr, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD,
                         nullptr, &status);
    if (U_FAILURE(status)) return {};
    std::string out(static_cast<std::size_t>(utf16_length) * 3, '\0');
    int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, utf16.data(), utf16_length, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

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

    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = utf8_lossy(percent_decode(path));
    if (decoded.empty())
        decoded = "index.html";
    else if (decoded.starts_with('/'))
        decoded.erase(0, 1);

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
