/*
 * Turns a title into a file-name stem. It decodes the title to code points, replaces a fixed set
 * of punctuation and all control characters with "-", and trims full stops and whitespace at both
 * ends. It then collapses each inner run of whitespace to one space and cuts the result at
 * MAX_STEM_CHARACTERS code points, falling back to "Untitled" when nothing is left.
 */
#include "vault/file_name.hpp"

#include <cstdint>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/utf8.hpp"

namespace norvel::vault {

namespace {

// Reserves one slot per byte, the most code points the text can hold; each step advances by the
// length decode_utf8 reports.
std::vector<UChar32> decode(std::string_view text) {
    std::vector<UChar32> chars;
    chars.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        platform::Utf8Char c = platform::decode_utf8(text.substr(i));
        chars.push_back(static_cast<UChar32>(c.value));
        i += c.length;
    }
    return chars;
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool is_replaced(UChar32 c) {
    switch (c) {
        case '"':
        case '%':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|': return true;
        // C0 controls, DEL and the C1 controls.
        default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

}  // namespace

std::string sanitize_file_name(std::string_view title) {
    std::vector<UChar32> chars = decode(title);
    for (UChar32& c : chars)
        if (is_replaced(c)) c = '-';

    // Whitespace and full stops are trimmed together until neither leads or trails, so that
    // ". .a" cannot become the hidden name ".a".
    auto trimmed = [](UChar32 c) { return c == '.' || is_white_space(c); };
    std::size_t begin = 0, end = chars.size();
    while (begin < end && trimmed(chars[begin])) ++begin;
    while (end > begin && trimmed(chars[end - 1])) --end;

    std::string stem;
    std::size_t count = 0;
    bool in_space = false;
    // count counts code points, joined spaces included. A space is written only before a following
    // character, but if that space reaches the cap the loop stops and leaves it last.
    for (std::size_t i = begin; i < end && count < MAX_STEM_CHARACTERS; ++i) {
        UChar32 c = chars[i];
        if (is_white_space(c)) {
            in_space = true;
            continue;
        }
        if (in_space) {
            stem.push_back(' ');
            in_space = false;
            if (++count == MAX_STEM_CHARACTERS) break;
        }
        char buf[4];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(buf, n, c);
        stem.append(buf, static_cast<std::size_t>(n));
        ++count;
    }
    // A title made only of dots, whitespace or nothing, such as " . ", gives "Untitled".
    if (stem.empty()) return std::string(UNTITLED);
    return stem;
}

}  // namespace norvel::vault
