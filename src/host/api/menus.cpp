/*
 * Parses menu accelerator text into a MenuAccelerator and tells main windows apart by their label.
 * parse_menu_accelerator splits the text at each "+" and matches every part, ignoring case,
 * against the modifier names. A part that is no modifier goes to key_name, which gives the key's
 * own spelling for a single character, F1 to F24 or a word of NAMED_KEYS. The key must come last:
 * an empty part, an unknown word, anything after the key or no key at all is refused with an error
 * quoting the whole text.
 */
#include "host/api/menus.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace norvel::host {

namespace {

// The lengths are compared first; the casts keep negative char values out of std::tolower, whose
// argument must fit in unsigned char.
bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Keys known by name besides single characters and F1 to F24.
constexpr std::array NAMED_KEYS{"Space", "Tab",  "Enter", "Escape", "Backspace", "Delete", "Insert",  "Up",
                                "Down",  "Left", "Right", "Home",   "End",       "PageUp", "PageDown"};

// Examples: "t" gives "T", "f5" gives "F5", "pagedown" gives "PageDown". The token must not be
// empty, since token[0] is read; the caller refuses empty parts before calling this.
std::optional<std::string> key_name(std::string_view token) {
    if (token.size() == 1) {
        unsigned char c = static_cast<unsigned char>(token[0]);
        // Control characters, space, DEL and each byte of a multi-byte character are refused. A
        // lone "+" never reaches here, because the caller splits on it.
        if (c <= ' ' || c >= 0x7f) return std::nullopt;
        return std::string(1, static_cast<char>(std::toupper(c)));
    }
    // A single "F" was taken above as a letter, so one or two digits follow here and std::stoi
    // always gets a number.
    if ((token[0] == 'F' || token[0] == 'f') && token.size() <= 3 &&
        std::all_of(token.begin() + 1, token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int n = std::stoi(std::string(token.substr(1)));
        // Testing token[1] refuses leading zeros such as "F05" or "F0". "F25" passes the digit
        // test but fails the range, and it does not go on to the named keys.
        if (n >= 1 && n <= 24 && token[1] != '0') return "F" + std::to_string(n);
        return std::nullopt;
    }
    for (std::string_view name : NAMED_KEYS)
        if (same_letters(token, name)) return std::string(name);
    return std::nullopt;
}

}  // namespace

std::expected<MenuAccelerator, std::string> parse_menu_accelerator(std::string_view text) {
    auto refuse = [&](std::string_view why) {
        return std::unexpected("invalid accelerator `" + std::string(text) + "`: " + std::string(why));
    };
    MenuAccelerator out;
    bool have_key = false;
    std::size_t at = 0;
    while (true) {
        std::size_t plus = text.find('+', at);
        // For "Ctrl+Shift+T" the parts are "Ctrl" (at 0, plus 4), "Shift" (at 5, plus 10) and "T"
        // (at 11, no plus).
        std::string_view token = text.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at);
        if (token.empty()) return refuse("empty part");
        // This is checked before the part is matched, so "T+Shift" is refused even though Shift is
        // a modifier.
        if (have_key) return refuse("nothing may follow the key");
        // A repeated modifier only sets its flag again, so "Ctrl+Control+X" is accepted.
        if (same_letters(token, "CmdOrCtrl") || same_letters(token, "CommandOrControl") ||
            same_letters(token, "Ctrl") || same_letters(token, "Control")) {
            out.control = true;
        } else if (same_letters(token, "Shift")) {
            out.shift = true;
        } else if (same_letters(token, "Alt")) {
            out.alt = true;
        } else if (same_letters(token, "Super")) {
            out.super = true;
        } else if (auto key = key_name(token)) {
            out.key = std::move(*key);
            have_key = true;
        } else {
            return refuse("unknown key `" + std::string(token) + "`");
        }
        if (plus == std::string_view::npos) break;
        at = plus + 1;
    }
    // Modifiers with no key, such as "Ctrl+Shift", are refused here.
    if (!have_key) return refuse("no key");
    return out;
}

// "main-" with nothing after it counts as a main window; "mainwindow" does not.
bool is_main_window_label(std::string_view label) { return label == "main" || label.starts_with("main-"); }

}  // namespace norvel::host
