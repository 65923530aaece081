/*
 * Parses accelerator text such as "Ctrl+Shift+K" into modifier bits and one key position name.
 * Tokens are split at '+', trimmed and upper-cased in ASCII, then matched against the modifier
 * table first and the key table second. Both tables are built once on first use. Exactly one key
 * is required and it must come last; an empty token, an unknown token or any token after the key
 * rejects the whole text.
 */
#include "platform/accelerator.hpp"

#include <map>
#include <string>

#include "platform/unicode_text.hpp"

namespace norvel::platform {

namespace {

using KeyTable = std::map<std::string, std::string, std::less<>>;

// Upper-case token -> key position name. Built once; its values outlive every Accelerator.
const KeyTable& key_table() {
    // Each letter is reachable as "K" or "KEYK". Each digit is reachable as "7" or "DIGIT7", and
    // its numpad twin as "NUM7" or "NUMPAD7".
    static const KeyTable table = [] {
        KeyTable t;
        for (char c = 'A'; c <= 'Z'; ++c) {
            std::string code = std::string("Key") + c;
            t[std::string(1, c)] = code;
            t["KEY" + std::string(1, c)] = code;
        }
        for (char c = '0'; c <= '9'; ++c) {
            t[std::string(1, c)] = std::string("Digit") + c;
            t["DIGIT" + std::string(1, c)] = std::string("Digit") + c;
            t["NUM" + std::string(1, c)] = std::string("Numpad") + c;
            t["NUMPAD" + std::string(1, c)] = std::string("Numpad") + c;
        }
        // F1 to F24 map to themselves.
        for (int n = 1; n <= 24; ++n) t["F" + std::to_string(n)] = "F" + std::to_string(n);
        const std::pair<const char*, const char*> named[] = {
            {",", "Comma"},
            {"COMMA", "Comma"},
            {"=", "Equal"},
            {"EQUAL", "Equal"},
            {"-", "Minus"},
            {"MINUS", "Minus"},
            {".", "Period"},
            {"PERIOD", "Period"},
            {"'", "Quote"},
            {"QUOTE", "Quote"},
            {";", "Semicolon"},
            {"SEMICOLON", "Semicolon"},
            {"/", "Slash"},
            {"SLASH", "Slash"},
            {"[", "BracketLeft"},
            {"BRACKETLEFT", "BracketLeft"},
            {"\\", "Backslash"},
            {"BACKSLASH", "Backslash"},
            {"]", "BracketRight"},
            {"BRACKETRIGHT", "BracketRight"},
            {"`", "Backquote"},
            {"BACKQUOTE", "Backquote"},
            {"BACKSPACE", "Backspace"},
            {"TAB", "Tab"},
            {"ENTER", "Enter"},
            {"RETURN", "Enter"},
            {"SPACE", "Space"},
            {"ESCAPE", "Escape"},
            {"ESC", "Escape"},
            {"DELETE", "Delete"},
            {"INSERT", "Insert"},
            {"HOME", "Home"},
            {"END", "End"},
            {"PAGEUP", "PageUp"},
            {"PAGEDOWN", "PageDown"},
            {"UP", "ArrowUp"},
            {"ARROWUP", "ArrowUp"},
            {"DOWN", "ArrowDown"},
            {"ARROWDOWN", "ArrowDown"},
            {"LEFT", "ArrowLeft"},
            {"ARROWLEFT", "ArrowLeft"},
            {"RIGHT", "ArrowRight"},
            {"ARROWRIGHT", "ArrowRight"},
            {"CAPSLOCK", "CapsLock"},
            {"NUMLOCK", "NumLock"},
            {"SCROLLLOCK", "ScrollLock"},
            {"PRINTSCREEN", "PrintScreen"},
            {"PAUSE", "Pause"},
            {"CONTEXTMENU", "ContextMenu"},
            {"NUMADD", "NumpadAdd"},
            {"NUMPADADD", "NumpadAdd"},
            {"NUMSUBTRACT", "NumpadSubtract"},
            {"NUMPADSUBTRACT", "NumpadSubtract"},
            {"NUMMULTIPLY", "NumpadMultiply"},
            {"NUMPADMULTIPLY", "NumpadMultiply"},
            {"NUMDIVIDE", "NumpadDivide"},
            {"NUMPADDIVIDE", "NumpadDivide"},
            {"NUMDECIMAL", "NumpadDecimal"},
            {"NUMPADDECIMAL", "NumpadDecimal"},
            {"NUMENTER", "NumpadEnter"},
            {"NUMPADENTER", "NumpadEnter"},
            {"NUMEQUAL", "NumpadEqual"},
            {"NUMPADEQUAL", "NumpadEqual"},
            {"VOLUMEUP", "AudioVolumeUp"},
            {"AUDIOVOLUMEUP", "AudioVolumeUp"},
            {"VOLUMEDOWN", "AudioVolumeDown"},
            {"AUDIOVOLUMEDOWN", "AudioVolumeDown"},
            {"VOLUMEMUTE", "AudioVolumeMute"},
            {"AUDIOVOLUMEMUTE", "AudioVolumeMute"},
            {"MEDIAPLAY", "MediaPlay"},
            {"MEDIAPAUSE", "MediaPause"},
            {"MEDIAPLAYPAUSE", "MediaPlayPause"},
            {"MEDIASTOP", "MediaStop"},
            {"MEDIATRACKNEXT", "MediaTrackNext"},
            {"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
        };
        // These are inserted last and would overwrite an earlier entry with the same token. None
        // of them repeats a letter, digit or F-key token.
        for (const auto& [token, code] : named) t[token] = code;
        return t;
    }();
    return table;
}

// Only a to z are changed, so other bytes pass through unchanged. Since both tables hold only
// ASCII tokens, a token with such bytes matches neither.
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::optional<std::uint8_t> modifier_of(std::string_view token) {
    // The CmdOrCtrl spellings all resolve to control and Cmd/Command to super, so "CmdOrCtrl+S"
    // and "Ctrl+S" parse alike.
    static const std::map<std::string, std::uint8_t, std::less<>> modifiers = {
        {"ALT", modifier_alt},
        {"OPTION", modifier_alt},
        {"CTRL", modifier_control},
        {"CONTROL", modifier_control},
        {"SHIFT", modifier_shift},
        {"SUPER", modifier_super},
        {"CMD", modifier_super},
        {"COMMAND", modifier_super},
        {"CMDORCTRL", modifier_control},
        {"CMDORCONTROL", modifier_control},
        {"COMMANDORCTRL", modifier_control},
        {"COMMANDORCONTROL", modifier_control},
    };
    auto it = modifiers.find(token);
    if (it == modifiers.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator result;
    bool have_key = false;
    for (std::string_view raw : split_at(text, '+')) {
        std::string_view token = trim_white_space(raw);
        // A token that is empty after trimming, such as one of only spaces, rejects the text.
        if (token.empty()) return std::nullopt;
        // Nothing may follow the key, not even a modifier.
        if (have_key) return std::nullopt;
        std::string upper = upper_ascii(token);
        // Modifiers are checked before keys and OR-ed in, so repeating one, as in "Ctrl+Ctrl+A",
        // is accepted and changes nothing.
        if (auto modifier = modifier_of(upper)) {
            result.modifiers |= *modifier;
        } else {
            // A token longer than MAX_KEY_NAME is rejected without a table lookup.
            if (upper.size() > MAX_KEY_NAME) return std::nullopt;
            auto it = key_table().find(upper);
            if (it == key_table().end()) return std::nullopt;
            // Stores the table's position name, so "ESC" and "escape" both become Escape, and
            // "num5" becomes Numpad5.
            result.key = it->second;
            have_key = true;
        }
    }
    // Modifiers alone, such as "Ctrl+Shift", are not a combination.
    if (!have_key) return std::nullopt;
    return result;
}

}  // namespace norvel::platform
