#include "watcher/event_path.hpp"

#include <string_view>

namespace norvel::watcher {

namespace {

// Appends `s` with every invalid UTF-8 sequence replaced by U+FFFD.
void append_lossy_utf8(std::string& out, std::string_view s) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = b(i);
        std::size_t n = 0;
        if (c < 0x80) n = 1;
        else if (c >= 0xC2 && c <= 0xDF) n = cont(i + 1) ? 2 : 0;
        else if (c >= 0xE0 && c <= 0xEF)
            n = cont(i + 1) && cont(i + 2) && !(c == 0xE0 && b(i + 1) < 0xA0) && !(c == 0xED && b(i + 1) > 0x9F) ? 3 : 0;
        else if (c >= 0xF0 && c <= 0xF4)
            n = cont(i + 1) && cont(i + 2) && cont(i + 3) && !(c == 0xF0 && b(i + 1) < 0x90) &&
                        !(c == 0xF4 && b(i + 1) > 0x8F)
                    ? 4
                    : 0;
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
}

}  // namespace

std::optional<std::string> event_relative_path(const std::filesystem::path& vault, const std::filesystem::path& absolute) {
    // A trailing "/" shows as an empty last component; it does not change where a path points.
    auto a = absolute.begin(), a_end = absolute.end();
    for (const auto& v : vault) {
        if (v.empty()) continue;
        while (a != a_end && a->empty()) ++a;
        if (a == a_end || *a != v) return std::nullopt;
        ++a;
    }
    std::string text;
    for (; a != a_end; ++a) {
        if (a->empty()) continue;
        if (a->native() == ".norvel4") return std::nullopt;
        if (!text.empty()) text.push_back('/');
        append_lossy_utf8(text, a->native());
    }
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.size() >= 5 && text.ends_with(".ntmp")) return std::nullopt;
    return text;
}

}  // namespace norvel::watcher
