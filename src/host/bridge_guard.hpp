#pragma once
// The per-launch key that only the program's own pages are given (the web view's address is the
// other half of the check: context::is_local_origin).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace norvel::host {

// `bytes` random bytes from /dev/urandom as lower-case hex, or the reason they could not be read.
std::expected<std::string, std::string> random_token(std::size_t bytes);

// Compares in time that depends only on the lengths, so a page cannot guess the key bytewise.
bool same_key(std::string_view expected, std::string_view given);

}  // namespace norvel::host
