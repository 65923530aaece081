#pragma once
// Turning a title the user typed into a file-name stem.

#include <string>
#include <string_view>

#include "platform/unicode_text.hpp"

namespace norvel::vault {

inline constexpr std::string_view UNTITLED = "Untitled";
inline constexpr std::size_t MAX_STEM_CHARACTERS = 80;

// 1 to 80 characters with no separator, NUL or control character, single spaces between words,
// never beginning with "." or whitespace (nor ending so, unless the cut at 80 falls there).
std::string sanitize_file_name(std::string_view title);

// The text with leading and trailing Unicode White_Space removed.
using platform::trim_white_space;

}  // namespace norvel::vault
