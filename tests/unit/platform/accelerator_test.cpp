/*
 * Checks parse_accelerator against a table of accelerator strings, each paired with the modifier
 * bits and key name it should give, or with a refusal. Both the parsed result and the expectation
 * are turned into text by show, so one string comparison covers presence and contents alike, and a
 * failure prints readable values instead of raw structs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/accelerator.hpp"

using norvel::platform::Accelerator;
using norvel::platform::parse_accelerator;
namespace p = norvel::platform;

namespace {

// Short names for the modifier bits so the table can combine them with |; their values come from
// the platform header.
constexpr std::uint8_t ctrl = p::modifier_control, alt = p::modifier_alt, shift = p::modifier_shift,
                       super = p::modifier_super;

// Renders an accelerator as "<modifier bits in decimal>:<key>", or an empty optional as "refused";
// every parsed result contains a colon, so it can never compare equal to a refusal.
std::string show(const std::optional<Accelerator>& a) {
    if (!a) return "refused";
    return std::to_string(a->modifiers) + ":" + std::string(a->key);
}

}  // namespace

// Each case gives the input text and either the expected accelerator or nullopt for text that must
// be refused; a repeated modifier such as Ctrl+Ctrl folds into its single bit instead of failing.
TEST(Accelerator, ModifiersAndKeys) {
    struct Case {
        const char* text;
        std::optional<Accelerator> expected;
    } cases[] = {
        {"Ctrl+Alt+N", Accelerator{ctrl | alt, "KeyN"}},
        // Case and the blanks around tokens do not matter.
        {"  ctrl + ALT +n ", Accelerator{ctrl | alt, "KeyN"}},
        {"Control+Option+Shift+Super+A", Accelerator{ctrl | alt | shift | super, "KeyA"}},
        {"Cmd+K", Accelerator{super, "KeyK"}},
        {"Command+K", Accelerator{super, "KeyK"}},
        // The platform-neutral spellings mean Control here.
        {"CmdOrCtrl+K", Accelerator{ctrl, "KeyK"}},
        {"CmdOrControl+K", Accelerator{ctrl, "KeyK"}},
        {"CommandOrCtrl+K", Accelerator{ctrl, "KeyK"}},
        {"CommandOrControl+K", Accelerator{ctrl, "KeyK"}},
        {"Ctrl+Ctrl+K", Accelerator{ctrl, "KeyK"}},
        {"F5", Accelerator{0, "F5"}},
        {"Shift+F24", Accelerator{shift, "F24"}},
        {"Alt+KeyZ", Accelerator{alt, "KeyZ"}},
        {"Alt+7", Accelerator{alt, "Digit7"}},
        {"Alt+Num7", Accelerator{alt, "Numpad7"}},
        {"Ctrl+NumAdd", Accelerator{ctrl, "NumpadAdd"}},
        {"Ctrl+NumEnter", Accelerator{ctrl, "NumpadEnter"}},
        {"Ctrl+Home", Accelerator{ctrl, "Home"}},
        {"Ctrl+Left", Accelerator{ctrl, "ArrowLeft"}},
        {"Ctrl+Down", Accelerator{ctrl, "ArrowDown"}},
        {"Ctrl+PageDown", Accelerator{ctrl, "PageDown"}},
        {"Ctrl+CapsLock", Accelerator{ctrl, "CapsLock"}},
        {"Ctrl+Escape", Accelerator{ctrl, "Escape"}},
        {"VolumeUp", Accelerator{0, "AudioVolumeUp"}},
        {"MediaPause", Accelerator{0, "MediaPause"}},
        {"Alt+,", Accelerator{alt, "Comma"}},
        {"Alt+=", Accelerator{alt, "Equal"}},
        {"Alt+-", Accelerator{alt, "Minus"}},
        {"Alt+.", Accelerator{alt, "Period"}},
        {"Alt+'", Accelerator{alt, "Quote"}},
        {"Alt+;", Accelerator{alt, "Semicolon"}},
        {"Alt+/", Accelerator{alt, "Slash"}},
        {"Alt+[", Accelerator{alt, "BracketLeft"}},
        {"Alt+\\", Accelerator{alt, "Backslash"}},
        {"Alt+]", Accelerator{alt, "BracketRight"}},
        {"Alt+`", Accelerator{alt, "Backquote"}},
        // The longest key name (18 characters); one character more is no key.
        {"Ctrl+MediaTrackPrevious", Accelerator{ctrl, "MediaTrackPrevious"}},
        {"Ctrl+MediaTrackPreviousX", std::nullopt},
        {"Ctrl+AAAAAAAAAAAAAAAAAAA", std::nullopt},
        // Exactly one key, and it comes last.
        {"N+Ctrl", std::nullopt},
        {"Ctrl+N+M", std::nullopt},
        {"Ctrl+Alt", std::nullopt},
        {"Ctrl", std::nullopt},
        // Empty tokens.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Ctrl++N", std::nullopt},
        {"Ctrl+ +N", std::nullopt},
        {"+N", std::nullopt},
        {"Ctrl+N+", std::nullopt},
        {"Ctrl++", std::nullopt},
        // Unknown tokens.
        {"Hyper+N", std::nullopt},
        {"Ctrl+NN", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+F0", std::nullopt},
        {"Ctrl+é", std::nullopt},
        {"Ctrl-N", std::nullopt},
    };
    // The input is quoted in the failure message so blanks at its ends, which some cases depend
    // on, stay visible.
    for (const auto& c : cases) EXPECT_EQ(show(parse_accelerator(c.text)), show(c.expected)) << '"' << c.text << '"';
}
