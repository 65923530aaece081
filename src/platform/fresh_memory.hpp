#pragma once
// Room for large buffers whose pages are brought in at once. A fresh buffer of many megabytes
// takes one page fault per page the first time it is written, and on a virtual machine those add
// up to 80-100 ms for 20 MB; one madvise call brings the same pages in within a few milliseconds.

#include <cstddef>

namespace norvel::platform {

// Buffers below this size are left to the allocator alone.
inline constexpr std::size_t PREFAULT_MIN = std::size_t{1} << 20;

// Brings in the pages wholly inside [data, data + size) ready for writing, when `size` is at least
// PREFAULT_MIN; a request the system cannot serve is left undone (the pages then fault in as usual).
void prefault(void* data, std::size_t size);

// `buffer.reserve(capacity)`, with the new room prefaulted when it is large: growing the buffer
// into it afterwards costs no faults.
template <class Buffer>
void reserve_prefaulted(Buffer& buffer, std::size_t capacity) {
    if (capacity <= buffer.capacity()) return;
    buffer.reserve(capacity);
    prefault(buffer.data(), buffer.capacity());
}

}  // namespace norvel::platform
