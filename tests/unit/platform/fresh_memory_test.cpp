// Moving a large buffer into new room keeps its bytes and holds them about once on the way.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fresh_memory.hpp"

using namespace norvel::platform;

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// The process's peak resident size in KiB since the last reset_peak().
long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

TEST(MoveIntoRoom, KeepsTheBytesInRoomOfExactlyTheSizeAsked) {
    // Larger room and smaller, a buffer of one piece and one of many with a piece cut short.
    for (auto [size, capacity] : {std::pair{std::size_t{5000}, std::size_t{9000}},
                                  {40 * MiB + 3, 44 * MiB + 3},
                                  {40 * MiB + 3, 40 * MiB + 3}}) {
        std::vector<std::uint8_t> buffer = pattern(size);
        buffer.reserve(2 * size);
        move_into_room(buffer, capacity);
        EXPECT_EQ(buffer.capacity(), capacity) << size;
        EXPECT_TRUE(buffer == pattern(size)) << size;
    }
}

TEST(MoveIntoRoom, HoldsALargeBufferAboutOnce) {
    std::vector<std::uint8_t> buffer = pattern(128 * MiB);
    reset_peak();
    long before = peak_kib();
    move_into_room(buffer, 128 * MiB + 4 * MiB);
    auto growth = static_cast<std::size_t>(peak_kib() - before) << 10;
    // A plain copy would add the whole 128 MiB; here a few pieces (and, under AddressSanitizer,
    // the new room's shadow, an eighth of it).
    EXPECT_LT(growth, 40 * MiB) << (growth >> 20) << " MiB more at the peak";
    EXPECT_EQ(buffer[128 * MiB - 1], (128 * MiB - 1) % 251);
}

}  // namespace
