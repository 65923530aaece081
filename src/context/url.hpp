#pragma once
// Absolute http(s) addresses of the configuration (the development server), and percent escapes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace norvel::context {

struct Url {
    std::string scheme;  // lower case: "http" or "https"
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;  // begins with "/"; "/" when the address has none

    std::string text() const;
};

// Parses "scheme://host[:port][/path]" for the http and https schemes; user info, query and
// fragment are not part of any address the configuration holds and are refused.
std::expected<Url, std::string> parse_url(std::string_view text);

// "%" and two hexadecimal digits become that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace norvel::context
