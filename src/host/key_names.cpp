/*
 * Turns the key position names that parse_accelerator produces into X keysym names, and wraps
 * accelerator parsing with an error text. Letters, digits, single-character numpad keys and F-keys
 * are derived by rule from the name itself. Every other key goes through a fixed table, and a name
 * that neither the rules nor the table cover gives an empty string.
 */
#include "host/key_names.hpp"

#include <map>

namespace norvel::host {

namespace {

// Key position name -> X keysym name, for the keys that are not letters, digits or F-keys.
const std::map<std::string_view, const char*>& keysym_names() {
    // Built once on first use. The values are string literals, so the pointers handed out stay
    // valid for the whole run. MediaPlay and MediaPlayPause both map to XF86AudioPlay.
    static const std::map<std::string_view, const char*> names = {
        {"Comma", "comma"},
        {"Equal", "equal"},
        {"Minus", "minus"},
        {"Period", "period"},
        {"Quote", "apostrophe"},
        {"Semicolon", "semicolon"},
        {"Slash", "slash"},
        {"BracketLeft", "bracketleft"},
        {"Backslash", "backslash"},
        {"BracketRight", "bracketright"},
        {"Backquote", "grave"},
        {"Backspace", "BackSpace"},
        {"Tab", "Tab"},
        {"Enter", "Return"},
        {"Space", "space"},
        {"Escape", "Escape"},
        {"Delete", "Delete"},
        {"Insert", "Insert"},
        {"Home", "Home"},
        {"End", "End"},
        {"PageUp", "Prior"},
        {"PageDown", "Next"},
        {"ArrowUp", "Up"},
        {"ArrowDown", "Down"},
        {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"},
        {"CapsLock", "Caps_Lock"},
        {"NumLock", "Num_Lock"},
        {"ScrollLock", "Scroll_Lock"},
        {"PrintScreen", "Print"},
        {"Pause", "Pause"},
        {"ContextMenu", "Menu"},
        {"NumpadAdd", "KP_Add"},
        {"NumpadSubtract", "KP_Subtract"},
        {"NumpadMultiply", "KP_Multiply"},
        {"NumpadDivide", "KP_Divide"},
        {"NumpadDecimal", "KP_Decimal"},
        {"NumpadEnter", "KP_Enter"},
        {"NumpadEqual", "KP_Equal"},
        {"AudioVolumeUp", "XF86AudioRaiseVolume"},
        {"AudioVolumeDown", "XF86AudioLowerVolume"},
        {"AudioVolumeMute", "XF86AudioMute"},
        {"MediaPlay", "XF86AudioPlay"},
        {"MediaPause", "XF86AudioPause"},
        {"MediaPlayPause", "XF86AudioPlay"},
        {"MediaStop", "XF86AudioStop"},
        {"MediaTrackNext", "XF86AudioNext"},
        {"MediaTrackPrevious", "XF86AudioPrev"},
    };
    return names;
}

}  // namespace

std::string keysym_name(std::string_view key) {
    // KeyA to KeyZ: the capital at index 3 is lower-cased, so KeyN gives "n". This expects a
    // letter after "Key", as in the names key_table produces.
    if (key.starts_with("Key")) return std::string(1, static_cast<char>(key[3] - 'A' + 'a'));
    // Digit7 gives "7".
    if (key.starts_with("Digit")) return std::string(key.substr(5));
    // Only Numpad followed by one character takes this path, so Numpad5 gives "KP_5". Longer names
    // such as NumpadAdd fall through to the table.
    if (key.starts_with("Numpad") && key.size() == 7) return "KP_" + std::string(key.substr(6));
    // "F" followed by a digit (F1 to F24) is already the keysym name and is returned unchanged.
    if (key.size() >= 2 && key[0] == 'F' && key[1] >= '0' && key[1] <= '9') return std::string(key);
    auto it = keysym_names().find(key);
    // An unknown position gives an empty string rather than an error.
    return it == keysym_names().end() ? std::string() : it->second;
}

std::expected<platform::Accelerator, std::string> parse_key_combination(std::string_view text) {
    auto parsed = platform::parse_accelerator(text);
    // The parser gives no reason for a failure, so the error text quotes the whole input instead.
    if (!parsed) return std::unexpected("not a key combination: " + std::string(text));
    return *parsed;
}

}  // namespace norvel::host
