#pragma once
// The checks a page's vault-relative path must pass before any file is looked at: not empty,
// not absolute, no ".." component. (Stands in for the path guard's first step until the two
// are joined; same texts.)

#include <expected>
#include <string>
#include <string_view>

namespace norvel::vault {

// "empty path", "absolute path not allowed" or "path traversal blocked".
std::expected<void, std::string> check_relative_path(std::string_view relative);

}  // namespace norvel::vault
