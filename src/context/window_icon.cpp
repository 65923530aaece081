// The default window icon, computed by the compiler: the pixels are constant data in the
// program, never drawn or decoded at run time.

#include "context/window_icon.hpp"

namespace norvel::context {

namespace {

struct Disc {
    double cx, cy, r;
};

// Newton's method, so that every compiler can run it in a constant expression (not every one
// takes __builtin_sqrt there). Correctly rounded for the distances of a 32-pixel icon.
constexpr double constexpr_sqrt(double v) {
    if (v <= 0) return 0;
    double x = v > 1 ? v : 1;
    for (int i = 0; i < 64; ++i) {
        double next = 0.5 * (x + v / x);
        if (next == x) break;
        x = next;
    }
    return x;
}

constexpr double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// How much of the pixel centred at (px, py) the disc covers, with an edge ramp `soft` pixels wide
// so that the outline comes out anti-aliased.
constexpr double coverage(Disc d, double px, double py, double soft) {
    double dx = px - d.cx, dy = py - d.cy;
    return clamp01((d.r - constexpr_sqrt(dx * dx + dy * dy)) / soft + 0.5);
}

constexpr std::array<std::uint8_t, 4096> draw_icon() {
    constexpr int background[3] = {27, 23, 18};
    constexpr int foreground[3] = {242, 238, 231};
    constexpr Disc large{13.5, 18.5, 10.5};
    constexpr Disc small{23.5, 8.5, 5.0};
    // The dark ring cut out of the large disc around the small one.
    constexpr Disc gap{small.cx, small.cy, small.r + 1.5};
    std::array<std::uint8_t, 4096> pixels{};
    for (int y = 0; y < ICON_SIZE; ++y) {
        for (int x = 0; x < ICON_SIZE; ++x) {
            double cx = x + 0.5, cy = y + 0.5;
            double a = coverage(large, cx, cy, 1.4) * (1.0 - coverage(gap, cx, cy, 1.0));
            double b = coverage(small, cx, cy, 1.0);
            double ink = a > b ? a : b;
            std::uint8_t* p = &pixels[static_cast<std::size_t>((y * ICON_SIZE + x) * 4)];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(background[c] + (foreground[c] - background[c]) * ink + 0.5);
            p[3] = 255;
        }
    }
    return pixels;
}

}  // namespace

constinit const std::array<std::uint8_t, 4096> DEFAULT_WINDOW_ICON = draw_icon();

}  // namespace norvel::context
