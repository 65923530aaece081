/*
 * Parses the configured http(s) addresses and decodes percent escapes. parse_url lowercases the
 * scheme and splits the authority at the first "/" and a port at the last ":". It then checks the
 * host and path characters and lowercases the host. Url::text puts the parts back together, and
 * percent_decode stands on its own.
 */
#include "context/url.hpp"

#include <fmt/format.h>
#include <charconv>

namespace norvel::context {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_path_char(char c) {
    // Unreserved and sub-delimiters of RFC 3986, plus ":", "@", "/" and percent escapes.
    static constexpr std::string_view extra = "-._~!$&'()*+,;=:@/%";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
}

}  // namespace

std::string Url::text() const {
    std::string out = scheme + "://" + host;
    if (port) out += fmt::format(":{}", *port);
    return out + path;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
    auto fail = [&](std::string_view why) { return std::unexpected(fmt::format("invalid URL \"{}\": {}", text, why)); };
    std::size_t sep = text.find("://");
    if (sep == std::string_view::npos) return fail("no scheme");
    Url url;
    for (char c : text.substr(0, sep)) url.scheme.push_back(lower(c));
    if (url.scheme != "http" && url.scheme != "https") return fail("the scheme is not http or https");
    std::string_view rest = text.substr(sep + 3);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    std::string_view host = authority;
    if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view digits = authority.substr(colon + 1);
        unsigned value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Empty digits ("host:"), non-digits, trailing text and values above 65535 are all
        // refused; a value too large even for unsigned shows up in ec.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 65535)
            return fail("invalid port");
        url.port = static_cast<std::uint16_t>(value);
    }
    if (host.empty()) return fail("empty host");
    // "@" is not a host character, so any user info fails this check.
    for (char c : host)
        if (!is_host_char(c)) return fail("invalid character in the host");
    // "?" and "#" are not path characters, so a query or fragment fails here.
    for (char c : path)
        if (!is_path_char(c)) return fail("invalid character in the path");
    for (char c : host) url.host.push_back(lower(c));
    url.path = path;
    return url;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Two characters must follow the "%", so "%4" at the end, like "%zz", is copied unchanged.
        // The decoded bytes can be any value, not only valid UTF-8.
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

}  // namespace norvel::context
