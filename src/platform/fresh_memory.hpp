#pragma once
// Room for large buffers whose pages are brought in at once. A fresh buffer of many megabytes
// takes one page fault per page the first time it is written, and on a virtual machine those add
// up to 80-100 ms for 20 MB; one madvise call brings the same pages in within a few milliseconds.
// And the move of a large buffer into new room, which gives the old pages back as it goes.

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace norvel::platform {

// Buffers below this size are left to the allocator alone.
inline constexpr std::size_t PREFAULT_MIN = std::size_t{1} << 20;

// Brings in the pages wholly inside [data, data + size) ready for writing, when `size` is at least
// PREFAULT_MIN; a request the system cannot serve is left undone (the pages then fault in as usual).
void prefault(void* data, std::size_t size);

// Gives the pages wholly inside [data, data + size) back to the system, when `size` is at least
// PREFAULT_MIN. Their bytes are lost: they read as zeros, and writing them brings pages in again.
void release_pages(void* data, std::size_t size);

// `buffer.reserve(capacity)`, with the new room prefaulted when it is large: growing the buffer
// into it afterwards costs no faults.
template <class Buffer>
void reserve_prefaulted(Buffer& buffer, std::size_t capacity) {
    if (capacity <= buffer.capacity()) return;
    buffer.reserve(capacity);
    prefault(buffer.data(), buffer.capacity());
}

// Moves the bytes of `buffer` into new room of exactly `capacity` bytes (at least its size). A
// plain copy into a larger buffer holds both for a moment, twice the bytes; this one copies a
// piece at a time, bringing each piece's new pages in before it and giving its old pages back
// after it, so that the move holds the bytes about once.
template <class Buffer>
void move_into_room(Buffer& buffer, std::size_t capacity) {
    static_assert(sizeof(typename Buffer::value_type) == 1 &&
                  std::is_trivially_copyable_v<typename Buffer::value_type>);
    constexpr std::size_t piece = std::size_t{4} << 20;
    Buffer moved;
    moved.reserve(std::max(capacity, buffer.size()));
    for (std::size_t at = 0; at < buffer.size(); at += piece) {
        std::size_t n = std::min(piece, buffer.size() - at);
        prefault(moved.data() + at, n);
        moved.insert(moved.end(), buffer.begin() + at, buffer.begin() + at + n);
        release_pages(buffer.data() + at, n);
    }
    buffer = std::move(moved);
}

}  // namespace norvel::platform
