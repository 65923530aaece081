// Large blocks keep mappings of their own once the program has fixed the threshold: a large block
// freed no longer raises it, so the next one of that size is mapped again, and goes back to the
// system when freed, rather than being carved from the arena of the thread that asks for it.

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <thread>

#include "platform/allocator.hpp"

using namespace norvel::platform;

// A build under AddressSanitizer has the sanitizer's allocator in place of glibc's, which is what
// this looks at, so the case exists only in other builds.
#if !defined(__SANITIZE_ADDRESS__)
TEST(Allocator, EachLargeAnswerHasAMappingOfItsOwn) {
    map_large_blocks_alone();
    // The JSON text of a large vault's listing, built on a pool thread and freed, again and again.
    static constexpr std::size_t ANSWER = std::size_t{24} << 20;
    for (int round = 0; round < 3; ++round)
        std::thread([round] {
            const std::size_t mapped_before = ::mallinfo2().hblkhd;
            std::string answer;
            answer.reserve(ANSWER);
            EXPECT_GE(::mallinfo2().hblkhd - mapped_before, ANSWER) << "round " << round;
        }).join();
}
#endif
