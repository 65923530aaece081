#pragma once
// Absolute http(s) addresses of the configuration (the development server).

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

}  // namespace norvel::context
