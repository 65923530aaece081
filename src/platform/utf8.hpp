#pragma once
// UTF-8 checks for names and file contents that come from the disk as bytes.

#include <string>
#include <string_view>

namespace norvel::platform {

bool is_valid_utf8(std::string_view bytes);

// The bytes as text, every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace norvel::platform
