#pragma once
// The text form of a key combination ("Ctrl+Alt+N"), as users type it into the settings page:
// "+"-separated tokens, compared without regard to case, any number of modifiers and then
// exactly one key.

#include <cstdint>
#include <optional>
#include <string_view>

namespace norvel::platform {

enum Modifier : std::uint8_t {
    modifier_alt = 1,
    modifier_control = 2,
    modifier_shift = 4,
    modifier_super = 8,
};

struct Accelerator {
    std::uint8_t modifiers = 0;  // Modifier bits
    // The key by its position name ("KeyN", "Digit1", "F5", "Numpad0", "ArrowLeft",
    // "AudioVolumeUp", ...), whatever token named it. Points into a static table.
    std::string_view key;

    bool operator==(const Accelerator&) const = default;
};

// Key tokens are at most this long; a longer token is no key.
inline constexpr std::size_t MAX_KEY_NAME = 18;

// The combination the text names, or none when it is not one.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace norvel::platform
