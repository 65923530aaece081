#include "platform/arena.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "platform/fresh_memory.hpp"

namespace norvel::platform {

namespace {

// The first block carved from; each next one is larger (the buffer resource's own growth).
constexpr std::size_t FIRST_BLOCK = std::size_t{256} << 10;

std::size_t whole_pages(std::size_t bytes) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

void* Arena::Blocks::do_allocate(std::size_t bytes, std::size_t alignment) {
    std::size_t size = whole_pages(bytes);
    // A mapping starts on a page, which serves every alignment the containers ask for.
    if (alignment > static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) throw std::bad_alloc();
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    prefault(p, size);
    mapped.fetch_add(size, std::memory_order_relaxed);
    return p;
}

void Arena::Blocks::do_deallocate(void* p, std::size_t bytes, std::size_t) {
    std::size_t size = whole_pages(bytes);
    ::munmap(p, size);
    mapped.fetch_sub(size, std::memory_order_relaxed);
}

Arena::Arena(Users users) : shared_(users == Users::threads), carved_(FIRST_BLOCK, &blocks_) {}

Arena::~Arena() = default;

void* Arena::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (bytes >= OWN_BLOCK_MIN) return blocks_.allocate(bytes, alignment);
    if (!shared_) return carved_.allocate(bytes, alignment);
    std::lock_guard lock(mutex_);
    return carved_.allocate(bytes, alignment);
}

void Arena::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
    // Carved room comes back with its block, when the arena goes.
    if (bytes >= OWN_BLOCK_MIN) blocks_.deallocate(p, bytes, alignment);
}

}  // namespace norvel::platform
