/*
 * Converts file timestamps to unsigned milliseconds since the epoch, giving 0 for any time it
 * cannot represent.
 */
#include "vault/file_time.hpp"

#include <limits>

namespace norvel::vault {

std::uint64_t system_time_to_ms(const struct timespec& t) {
    if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= 1'000'000'000) return 0;
    const auto seconds = static_cast<std::uint64_t>(t.tv_sec);
    const auto millis = static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
    // Checks that seconds * 1000 + millis fits in 64 bits before computing it.
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - millis) / 1000) return 0;
    return seconds * 1000 + millis;
}

}  // namespace norvel::vault
