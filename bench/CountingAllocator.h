#pragma once
// Replaces the global operator new of a benchmark program with one that counts the
// allocations made while counting is on: for every thread (`g_counting`) or only for
// the thread that turned it on (`t_counting`). Include it in one source of a program.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace counting_allocator {

inline std::atomic<bool> g_counting{false};
inline thread_local bool t_counting = false;
inline std::atomic<int64_t> g_allocations{0};

// Counts the allocations of the calling thread inside its scopes.
class ThreadCount {
public:
    ThreadCount() noexcept { g_allocations = 0; }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;
    [[nodiscard]] int64_t Count() const noexcept { return g_allocations.load(); }

    // Counting is on while one lives.
    class Scope {
    public:
        Scope() noexcept { t_counting = true; }
        ~Scope() { t_counting = false; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

} // namespace counting_allocator

namespace counting_allocator {

inline void* Allocate(size_t size) noexcept
{
    if (t_counting || g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace counting_allocator

// Every plain form is replaced, so that each delete meets the allocator of its new.
void* operator new(size_t size)
{
    if (void* p = counting_allocator::Allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    if (void* p = counting_allocator::Allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counting_allocator::Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counting_allocator::Allocate(size); }
// The replacement pairs are malloc/free on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
