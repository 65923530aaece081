#pragma once
// What the desktop shortcut services (X key grabs, the desktop portal) share: reading a key
// combination's text, and the X keysym names of the accelerator's key positions, which X key
// grabs look up and the portal's shortcut triggers are written with.

#include <expected>
#include <string>
#include <string_view>

#include "platform/accelerator.hpp"

namespace norvel::host {

// "n" for KeyN, "KP_Add" for NumpadAdd, ...; empty for a key position without one.
std::string keysym_name(std::string_view key);

// The combination a text names, or "not a key combination: <text>".
std::expected<platform::Accelerator, std::string> parse_key_combination(std::string_view text);

}  // namespace norvel::host
