#include "platform/allocator.hpp"

#include <malloc.h>

namespace norvel::platform {

void keep_allocator_small() {
    // Fixed values also stop the thresholds from growing with the blocks freed.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(OWN_MAPPING_MIN));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(ARENA_TRIM_MIN));
    ::mallopt(M_ARENA_MAX, ARENAS_MAX);
    // No fast bins: small blocks are still recycled per thread through its cache, but one that
    // leaves it merges with its neighbours instead of pinning them.
    ::mallopt(M_MXFAST, 0);
}

}  // namespace norvel::platform
