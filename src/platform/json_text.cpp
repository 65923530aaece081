/*
 * Appends JSON literals to a caller's string: a string is copied in runs of plain ASCII, with
 * quotes, backslashes and control bytes escaped and each non-ASCII byte checked as UTF-8.
 */
#include "platform/json_text.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "platform/utf8.hpp"

namespace norvel::platform {

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    // Reserves at least the text and its two quotes; escapes can still make it grow.
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        // Copy the longest run that needs no escaping in one go.
        std::size_t run = i;
        while (run < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i == s.size()) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            Utf8Char ch = decode_utf8(s.substr(i));
            if (!ch.valid) {
                out += "\xEF\xBF\xBD";
                // Only one byte is passed over, so each byte that starts no valid sequence gives
                // one U+FFFD.
                ++i;
            } else {
                out.append(s.data() + i, ch.length);
                i += ch.length;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
        }
        ++i;
    }
    out.push_back('"');
}

std::string json_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

void append_json_uint(std::string& out, std::uint64_t v) {
    // 24 bytes hold the 20 digits of the largest 64-bit value, so to_chars cannot run out of room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

std::string json_dump(const nlohmann::json& value) {
    // Compact text (indent -1) with non-ASCII left as UTF-8; the replace handler writes U+FFFD for
    // invalid UTF-8 instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace norvel::platform
