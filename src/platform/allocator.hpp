#pragma once
// Where the C library's allocator puts large blocks. A block of at least its mmap threshold gets
// a mapping of its own, which goes back to the system when the block is freed; but by default
// each such block freed raises the threshold to its size (up to 32 MiB), and the trim threshold
// with it to twice that. After the first large answer (the JSON text of a large vault's listing)
// is freed, the next ones of that size come from the arena of the pool thread that builds them,
// and an arena other than the first gives back only room at its top beyond the trim threshold:
// each pool thread that built one would keep its size. The elastic pools make many threads.

#include <cstddef>

namespace norvel::platform {

// Blocks of at least this size are mapped on their own and go back to the system when freed.
inline constexpr std::size_t OWN_MAPPING_MIN = std::size_t{4} << 20;

// Fixes the mmap threshold at OWN_MAPPING_MIN (which also keeps the trim threshold at its
// default). Smaller blocks are served as before. The thresholds are the allocator's own, shared
// by all its arenas, so the setting holds for every thread at once, also those already running
// when it is made (a JavaScriptCore thread already runs when `run` begins).
void map_large_blocks_alone();

}  // namespace norvel::platform
