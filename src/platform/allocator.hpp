#pragma once
// How the C library's allocator keeps freed memory. By default it raises its mmap and trim
// thresholds to the size of the largest block freed so far (up to 32 and 64 MiB), gives each
// thread that allocates under contention an arena of its own (up to eight per core), and keeps
// small freed blocks unmerged until a larger request merges them. An arena other than the
// first gives back only the free room at its top, and only when a free merges into it, so the
// many small blocks of a large answer built on a pool thread stay with that thread's arena; the
// elastic pools make many threads, each of which may build one.

#include <cstddef>

namespace norvel::platform {

// Blocks of at least this size are mapped on their own and go back to the system when freed.
inline constexpr std::size_t OWN_MAPPING_MIN = std::size_t{4} << 20;
// An arena returns the free room at its top once it exceeds this.
inline constexpr std::size_t ARENA_TRIM_MIN = std::size_t{8} << 20;
// The most arenas at once.
inline constexpr int ARENAS_MAX = 4;

// Fixes the thresholds, bounds the number of arenas and merges every freed block with its free
// neighbours at once, so that an arena's top gives its memory back as soon as the blocks below
// it are freed. To be called before any thread starts: a thread that has allocated already has
// its arena.
void keep_allocator_small();

}  // namespace norvel::platform
