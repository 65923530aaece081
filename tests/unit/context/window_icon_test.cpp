/*
 * Checks the default window icon as 32 by 32 opaque RGBA bytes. It may hold only the two named
 * colours plus anti-aliased shades between them. It must show two light shapes, a large one lower
 * left and a smaller one upper right, kept apart by dark pixels. A flood fill over the red channel
 * finds the shapes.
 */
#include "context/window_icon.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

namespace norvel::context {
namespace {

using Rgb = std::tuple<int, int, int>;
constexpr Rgb BACKGROUND{27, 23, 18};
constexpr Rgb FOREGROUND{242, 238, 231};

// Pixels are read row-major at four bytes each, so pixel(31, 31) starts at byte (31 * 32 + 31) * 4
// = 4092, the last pixel; alpha is dropped.
Rgb pixel(int x, int y) {
    const std::uint8_t* p = &DEFAULT_WINDOW_ICON[static_cast<std::size_t>((y * 32 + x) * 4)];
    return {p[0], p[1], p[2]};
}

TEST(WindowIcon, OpaqueRgbaInTheTwoColoursWithShadesBetween) {
    static_assert(sizeof(DEFAULT_WINDOW_ICON) == 4096);
    std::set<Rgb> colours;
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(DEFAULT_WINDOW_ICON[static_cast<std::size_t>(i * 4 + 3)], 255) << "pixel " << i;
        colours.insert(pixel(i % 32, i / 32));
    }
    EXPECT_TRUE(colours.contains(BACKGROUND));
    EXPECT_TRUE(colours.contains(FOREGROUND));
    // Anti-aliased edges: shades strictly between the two colours, each channel on the way.
    int shades = 0;
    for (const Rgb& c : colours) {
        if (c == BACKGROUND || c == FOREGROUND) continue;
        ++shades;
        auto [r, g, b] = c;
        // Every channel must lie strictly between the background and foreground values, which can
        // hold because the foreground is lighter in each channel.
        EXPECT_TRUE(r > 27 && r < 242 && g > 23 && g < 238 && b > 18 && b < 231);
    }
    EXPECT_GE(shades, 8);
}

struct Blob {
    int pixels = 0;
    double cx = 0, cy = 0;
};

// The light regions of the picture (4-connected), largest first.
std::vector<Blob> light_regions() {
    bool seen[32][32] = {};
    // A pixel is light when its red exceeds 134, the midpoint of the two colours' red values, so
    // each shade counts with the colour it is nearer to.
    auto light = [](int x, int y) { return std::get<0>(pixel(x, y)) > (27 + 242) / 2; };
    std::vector<Blob> blobs;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            if (seen[y][x] || !light(x, y)) continue;
            Blob b;
            std::vector<std::pair<int, int>> stack{{x, y}};
            // Marking a pixel when it is pushed, not when it is popped, keeps it from being
            // stacked twice. The centroids use pixel centres, hence the added 0.5.
            seen[y][x] = true;
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                ++b.pixels;
                b.cx += px + 0.5;
                b.cy += py + 0.5;
                for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    int nx = px + dx, ny = py + dy;
                    if (nx < 0 || ny < 0 || nx >= 32 || ny >= 32 || seen[ny][nx] || !light(nx, ny)) continue;
                    seen[ny][nx] = true;
                    stack.push_back({nx, ny});
                }
            }
            b.cx /= b.pixels;
            b.cy /= b.pixels;
            blobs.push_back(b);
        }
    std::sort(blobs.begin(), blobs.end(), [](const Blob& a, const Blob& b) { return a.pixels > b.pixels; });
    return blobs;
}

TEST(WindowIcon, LargeDiscLowerLeftAndSmallDiscUpperRightApart) {
    std::vector<Blob> blobs = light_regions();
    // Regions are 4-connected, so shapes touching only at a corner still count as two.
    ASSERT_EQ(blobs.size(), 2u) << "the two shapes must be separated by a dark gap";
    const Blob& large = blobs[0];
    const Blob& small = blobs[1];
    EXPECT_LT(large.cx, 16.0);  // left of centre
    EXPECT_GT(large.cy, 16.0);  // below the middle (rows run from the top)
    EXPECT_GT(small.cx, large.cx);
    EXPECT_LT(small.cy, large.cy);
    EXPECT_GT(large.pixels, 3 * small.pixels);
    // The corners are ground.
    EXPECT_EQ(pixel(0, 0), BACKGROUND);
    EXPECT_EQ(pixel(31, 31), BACKGROUND);
}

}  // namespace
}  // namespace norvel::context
