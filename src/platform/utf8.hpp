#pragma once
// UTF-8 checks on byte strings, with a fast path for ASCII runs. Valid means what the Unicode
// standard allows: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace norvel::platform {

bool is_ascii(std::string_view s);
// The length of the ASCII run at the start of `s`.
std::size_t ascii_prefix_length(std::string_view s);
bool is_valid_utf8(std::string_view s);

// `s` with every maximal invalid sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view s);

// One character at the front of a byte string.
struct Utf8Char {
    char32_t value;      // U+FFFD when not valid
    std::size_t length;  // bytes taken: the sequence, or its maximal invalid part (at least 1)
    bool valid;
};

// Decodes the character at the front of `s` (not empty).
Utf8Char decode_utf8(std::string_view s);

// Moves `i` back to the first byte of the character it falls in (s must be valid UTF-8).
std::size_t floor_char_boundary(std::string_view s, std::size_t i);

}  // namespace norvel::platform
