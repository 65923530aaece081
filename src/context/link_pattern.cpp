#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "context/permissions.hpp"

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
        case U_CONNECTOR_PUNCTUATION:
            return true;
        default:
            return false;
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
    int32_t i = static_cast<int32_t>(start);
    const int32_t length = static_cast<int32_t>(target.size());
    UChar32 first;
    U8_NEXT(target.data(), i, length, first);
    if (!is_word(first)) return false;
    return i < length && target[static_cast<std::size_t>(i)] != '\n';
}

}  // namespace norvel::context
