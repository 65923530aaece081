#pragma once
// Unicode text operations on UTF-8 strings (valid UTF-8 expected), through ICU with an ASCII
// fast path: the default lower-case mapping of whole strings, White_Space trimming, cutting
// after a number of characters, and splitting at an ASCII separator.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvel::platform {

// The Unicode default lower-case mapping of the whole string: no language rules, a capital
// sigma at the end of a word becomes the final small sigma, U+0130 becomes "i" + U+0307.
void lower_case(std::string_view text, std::string& out);
std::string lower_case(std::string_view text);

// Where lower_case(text) first holds `needle`, for a `text` that is all ASCII (whose lower-case
// form is then its ASCII lower-casing, byte for byte), found in place without the lowered copy
// wherever that stays cheap; npos when it does not. Linear in the text's length.
std::size_t find_in_ascii_lower(std::string_view text, std::string_view needle);

// The byte range of `text` made of the characters whose lower-case forms make up the range
// [begin, end) of lower_case(text) (begin < end).
std::pair<std::size_t, std::size_t> lower_case_source(std::string_view text, std::size_t begin, std::size_t end);

// Without leading and/or trailing characters of the Unicode White_Space property.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_start_white_space(std::string_view s);
std::string_view trim_end_white_space(std::string_view s);

// Every part of `text` between `separator` bytes, empty ones included: "a++b" gives "a", "", "b"
// and "" gives one empty part. An ASCII separator never falls inside a UTF-8 character.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// The first `count` characters (Unicode scalar values) of `s`, or all of it.
std::string_view first_chars(std::string_view s, std::size_t count);

}  // namespace norvel::platform
