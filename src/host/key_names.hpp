#pragma once
// X keysym names of the accelerator's key positions: what X key grabs look up, and what the
// desktop portal's shortcut triggers are written with.

#include <string>
#include <string_view>

namespace norvel::host {

// "n" for KeyN, "KP_Add" for NumpadAdd, ...; empty for a key position without one.
std::string keysym_name(std::string_view key);

}  // namespace norvel::host
