// What the allocator keeps once the program has fixed its thresholds and arenas. The case runs in
// a fresh copy of this program (a death test of the "threadsafe" style starts one), since the
// settings only hold for threads that have not allocated yet.

#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/allocator.hpp"

using namespace norvel::platform;

namespace {

std::size_t resident_bytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f || std::fscanf(f, "%ld %ld", &pages, &resident) != 2) std::abort();
    std::fclose(f);
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Starts `threads` threads at once, each running `work` while all of them are alive.
template <class Work>
void on_threads_at_once(int threads, Work work) {
    std::barrier started(threads);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&] {
            started.arrive_and_wait();
            work();
        });
    for (auto& t : running) t.join();
}

// What the listing of a large vault leaves on a pool thread: many small strings and one answer
// of many megabytes, built and freed there.
void one_large_answer() {
    std::vector<std::string> paths;
    for (int i = 0; i < 200'000; ++i) paths.push_back("area-07/topic-31/note-" + std::to_string(i) + ".md");
    std::string answer;
    answer.reserve(24 << 20);
    for (auto& p : paths) answer.append(p);
}

}  // namespace

// A build under AddressSanitizer has the sanitizer's allocator in place of glibc's, which is
// what this measures, so the case exists only in other builds.
#if !defined(__SANITIZE_ADDRESS__)
TEST(Allocator, LargeAnswersBuiltOnManyThreadsGoBackToTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            keep_allocator_small();
            std::size_t start = resident_bytes();
            for (int round = 0; round < 2; ++round) on_threads_at_once(8, one_large_answer);
            long grown = static_cast<long>(resident_bytes()) - static_cast<long>(start);
            std::fprintf(stderr, "grown by %ld bytes\n", grown);
            // One thread's strings and answer alone are over 30 MB, and the sixteen of them kept
            // some 200 MB before. Each arena may keep free space at its top up to the trim
            // threshold, and a little more is spread between blocks still in use.
            const long bound = static_cast<long>(ARENAS_MAX * ARENA_TRIM_MIN) + (16L << 20);
            std::exit(grown < bound ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif
