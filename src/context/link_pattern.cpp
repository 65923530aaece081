#include <unicode/uchar.h>

#include "context/permissions.hpp"
#include "platform/utf8.hpp"

namespace norvel::context {

namespace {

// A word character as Unicode regular expressions define \w: letters and other alphabetic
// characters, marks, decimal digits, connector punctuation and the two join controls.
bool is_word(UChar32 c) {
    if (c < 0) return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return true;
    switch (u_charType(c)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION: return true;
        default: return false;
    }
}

}  // namespace

bool link_allowed(std::string_view target) {
    // ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ asks, after the prefix, for one word character
    // followed by at least one character that is not a line feed; nothing is asked of the rest.
    std::size_t start = 0;
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
        if (target.starts_with(prefix)) start = prefix.size();
    if (start == 0) return false;
    if (start == target.size()) return false;
    platform::Utf8Char first = platform::decode_utf8(target.substr(start));
    if (!first.valid || !is_word(static_cast<UChar32>(first.value))) return false;
    std::size_t rest = start + first.length;
    return rest < target.size() && target[rest] != '\n';
}

}  // namespace norvel::context
