#pragma once
// File times as the pages see them: unsigned milliseconds since the Unix epoch.

#include <cstdint>

#include <sys/stat.h>
#include <time.h>

namespace norvel::vault {

// Whole seconds since the epoch times 1000 plus the nanosecond part divided by 1,000,000
// (rounded down). 0 for a time before the epoch, and for one that cannot be represented (a
// nanosecond part outside 0 to 999,999,999, or a time beyond the 64-bit range of milliseconds).
std::uint64_t system_time_to_ms(const struct timespec& t);

// The modification time of a status in milliseconds.
inline std::uint64_t modified_ms(const struct stat& st) { return system_time_to_ms(st.st_mtim); }

}  // namespace norvel::vault
