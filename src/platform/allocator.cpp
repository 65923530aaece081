/*
 * Pins the C library's mmap threshold with one mallopt call.
 */
#include "platform/allocator.hpp"

#include <malloc.h>

namespace norvel::platform {

// Setting M_MMAP_THRESHOLD explicitly turns off glibc's dynamic threshold raising.
void map_large_blocks_alone() { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(OWN_MAPPING_MIN)); }

}  // namespace norvel::platform
