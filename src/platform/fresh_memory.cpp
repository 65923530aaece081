#include "platform/fresh_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace norvel::platform {

namespace {

// Asks `advice` for the pages wholly inside [data, data + size).
void advise_whole_pages(void* data, std::size_t size, int advice) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (begin < end) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void prefault(void* data, std::size_t size) {
    if (size < PREFAULT_MIN) return;
#ifdef MADV_POPULATE_WRITE
    // Kernels before 5.14 answer EINVAL; the pages then come one fault at a time.
    advise_whole_pages(data, size, MADV_POPULATE_WRITE);
#else
    (void)data;
#endif
}

void release_pages(void* data, std::size_t size) {
    if (size >= PREFAULT_MIN) advise_whole_pages(data, size, MADV_DONTNEED);
}

}  // namespace norvel::platform
