#pragma once
// Memory of its own for one large answer: the many small entries and strings that a listing or
// a search of a large vault builds, on whichever threads build them, are carved from large blocks
// mapped for this arena alone, and every block goes back when the arena goes. Left to the C
// library's allocator, those blocks would be spread over the arenas of the pool threads that
// made them, and an arena other than the first keeps what is freed below its top: a thread that
// built one large answer would hold its memory long after the answer is gone.
//
// A request of OWN_BLOCK_MIN bytes or more (a long array of entries) gets a mapping of its own,
// given back as soon as it is freed, so that an array that grows leaves nothing behind; smaller
// ones are never freed one by one. A block given back is unmapped, unless the program's few
// megabytes of kept blocks (KEPT_BLOCKS_LIMIT) have room for it.

#include <atomic>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <vector>

namespace norvel::platform {

// Requests of at least this size are mapped on their own.
inline constexpr std::size_t OWN_BLOCK_MIN = std::size_t{128} << 10;
// What the program keeps mapped of the blocks arenas gave back, for the next arenas to reuse
// (blocks up to KEPT_BLOCK_MAX each): a search made at every keystroke reuses its pages instead
// of taking a page fault for each of them again.
inline constexpr std::size_t KEPT_BLOCKS_LIMIT = std::size_t{16} << 20;
inline constexpr std::size_t KEPT_BLOCK_MAX = std::size_t{4} << 20;

// Unmaps the blocks kept for the next arenas (as malloc_trim does for the allocator's free
// memory), for a measurement of what stays resident.
void release_kept_blocks();

class Arena final : public std::pmr::memory_resource {
public:
    // Whether several threads allocate from the arena at once. Their allocations then take the
    // lock of the buffer their thread carves from (one of several, so that threads seldom wait
    // for each other), and a new block's pages come in as they are written rather than at once
    // while the others wait. The blocks of an arena of one thread, and the arrays mapped on their
    // own in either, have their pages brought in at once when they are of PREFAULT_MIN or more
    // (fresh_memory): a buffer's first blocks (256 KiB, each next one half as large again, up to
    // 864 KiB) and arrays below 1 MiB come in as they are written.
    enum class Users { one_thread, threads };
    // The buffers of an arena that several threads use; threads beyond as many share them.
    static constexpr std::size_t SHARED_BUFFERS = 8;

    explicit Arena(Users users);
    ~Arena() override;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // The bytes mapped for the arena now.
    std::size_t mapped_bytes() const { return blocks_.mapped.load(std::memory_order_relaxed); }

private:
    // Whole mappings.
    struct Blocks final : std::pmr::memory_resource {
        explicit Blocks(bool prefaulted) : prefaulted(prefaulted) {}
        const bool prefaulted;  // each block's pages brought in at once, as it is mapped
        std::atomic<std::size_t> mapped{0};
        void* do_allocate(std::size_t bytes, std::size_t alignment) override;
        void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
        bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    // Room carved from blocks, by the threads whose number falls on it.
    struct Carved {
        explicit Carved(Blocks& blocks);
        std::mutex mutex;  // taken when the arena is shared
        std::pmr::monotonic_buffer_resource buffer;
    };

    const bool shared_;
    Blocks blocks_;
    std::vector<std::unique_ptr<Carved>> carved_;
};

}  // namespace norvel::platform
