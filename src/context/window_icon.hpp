#pragma once
// The default icon of the program's windows (also the tray icon).

#include <array>
#include <cstdint>

namespace norvel::context {

inline constexpr int ICON_SIZE = 32;

// 32 x 32 pixels of 8-bit RGBA, rows from the top, every pixel opaque: two off-white discs on a
// warm near-black ground.
extern const std::array<std::uint8_t, 4096> DEFAULT_WINDOW_ICON;

}  // namespace norvel::context
