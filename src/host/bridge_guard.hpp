#pragma once
// The checks that keep the bridge to the program's own pages: a per-launch key that only those
// pages are given, and the web view's current address.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace norvel::host {

// `bytes` random bytes from /dev/urandom as lower-case hex, or the reason they could not be read.
std::expected<std::string, std::string> random_token(std::size_t bytes);

// Compares in time that depends only on the lengths, so a page cannot guess the key bytewise.
bool same_key(std::string_view expected, std::string_view given);

// True when `uri` is an address at the page origin ("norvel://localhost" followed by nothing,
// "/", "?" or "#"); "norvel://localhost.example/" or "norvel://localhost:1/" are not.
bool is_page_origin(std::string_view uri);

// The text a page gets for a call it may not make.
std::string not_allowed_text(std::string_view command);
// The text a page gets for a name no command answers.
std::string not_found_text(std::string_view command);

}  // namespace norvel::host
