#include "platform/arena.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "platform/fresh_memory.hpp"

namespace norvel::platform {

namespace {

// The first block of each buffer; each next one is larger (the buffer resource's own growth).
constexpr std::size_t FIRST_BLOCK = std::size_t{256} << 10;

// Threads are numbered at their first allocation from a shared arena.
std::atomic<std::size_t> g_threads_numbered{0};

std::size_t this_thread_number() {
    thread_local const std::size_t number = g_threads_numbered.fetch_add(1, std::memory_order_relaxed);
    return number;
}

std::size_t whole_pages(std::size_t bytes) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Blocks that arenas gave back, kept mapped for the next arena that asks for one of the same size.
// An answer built again and again (a search per keystroke) then writes into pages it already has
// instead of taking a fault for every page of fresh blocks; what is kept is bounded, so an
// arena's memory still goes back beyond that.
class KeptBlocks {
public:
    // A kept block of exactly `size` bytes, or null.
    void* take(std::size_t size) {
        std::lock_guard lock(mutex_);
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
            if (it->size != size) continue;
            void* p = it->data;
            held_ -= size;
            blocks_.erase(it);
            return p;
        }
        return nullptr;
    }

    // Keeps the block when there is room for it; false when the caller must unmap it.
    bool keep(void* data, std::size_t size) {
        if (size > KEPT_BLOCK_MAX) return false;
        std::lock_guard lock(mutex_);
        if (held_ + size > KEPT_BLOCKS_LIMIT) return false;
        blocks_.push_back({data, size});
        held_ += size;
        return true;
    }

    void release() {
        std::lock_guard lock(mutex_);
        for (const Block& b : blocks_) ::munmap(b.data, b.size);
        blocks_.clear();
        held_ = 0;
    }

private:
    struct Block {
        void* data;
        std::size_t size;
    };
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::size_t held_ = 0;
};

KeptBlocks& kept_blocks() {
    static auto* kept = new KeptBlocks;  // never destroyed: arenas may go after static destruction
    return *kept;
}

}  // namespace

void release_kept_blocks() { kept_blocks().release(); }

void* Arena::Blocks::do_allocate(std::size_t bytes, std::size_t alignment) {
    std::size_t size = whole_pages(bytes);
    // A mapping starts on a page, which serves every alignment the containers ask for.
    if (alignment > static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) throw std::bad_alloc();
    mapped.fetch_add(size, std::memory_order_relaxed);
    // A kept block has its pages already.
    if (void* kept = kept_blocks().take(size)) return kept;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        mapped.fetch_sub(size, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (prefaulted) prefault(p, size);
    return p;
}

void Arena::Blocks::do_deallocate(void* p, std::size_t bytes, std::size_t) {
    std::size_t size = whole_pages(bytes);
    mapped.fetch_sub(size, std::memory_order_relaxed);
    if (!kept_blocks().keep(p, size)) ::munmap(p, size);
}

Arena::Carved::Carved(Blocks& blocks) : buffer(FIRST_BLOCK, &blocks) {}

Arena::Arena(Users users) : shared_(users == Users::threads), blocks_(!shared_) {
    // A buffer maps nothing before its first allocation.
    for (std::size_t i = 0; i < (shared_ ? SHARED_BUFFERS : 1); ++i)
        carved_.push_back(std::make_unique<Carved>(blocks_));
}

Arena::~Arena() = default;

void* Arena::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (bytes >= OWN_BLOCK_MIN) {
        void* p = blocks_.allocate(bytes, alignment);
        // One array, of the thread that asked for it alone: its pages come in here (from
        // PREFAULT_MIN up), outside any buffer's lock. A vector that grows into it writes it only
        // up to its old size now, and the rest as it grows on.
        if (!blocks_.prefaulted) prefault(p, bytes);
        return p;
    }
    if (!shared_) return carved_.front()->buffer.allocate(bytes, alignment);
    Carved& mine = *carved_[this_thread_number() % carved_.size()];
    std::lock_guard lock(mine.mutex);
    return mine.buffer.allocate(bytes, alignment);
}

void Arena::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
    // Carved room comes back with its block, when the arena goes.
    if (bytes >= OWN_BLOCK_MIN) blocks_.deallocate(p, bytes, alignment);
}

}  // namespace norvel::platform
