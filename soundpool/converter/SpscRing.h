#pragma once
// A single-producer, single-consumer ring of trivially copyable samples. One thread
// writes, one thread reads; the indices are atomics, so neither side takes a lock and
// the reader on an audio thread never waits. Capacity is fixed at Create.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

template <typename T>
class SpscRing final {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // Allocates room for exactly `capacity` elements; empties the ring.
    bool Create(size_t capacity)
    {
        std::unique_ptr<T[]> storage(new (std::nothrow) T[capacity + 1]);
        if (!storage)
            return false;
        m_storage = std::move(storage);
        m_size = capacity + 1;
        m_read.store(0, std::memory_order_relaxed);
        m_write.store(0, std::memory_order_relaxed);
        return true;
    }
    // Frees the storage (neither side may be using the ring).
    void Release() noexcept
    {
        m_storage.reset();
        m_size = 0;
        m_read.store(0, std::memory_order_relaxed);
        m_write.store(0, std::memory_order_relaxed);
    }
    [[nodiscard]] bool IsCreated() const noexcept { return m_storage != nullptr; }
    [[nodiscard]] size_t Capacity() const noexcept { return m_size == 0 ? 0 : m_size - 1; }
    // Elements held (exact for the reader, a lower bound for the writer).
    [[nodiscard]] size_t Stored() const noexcept
    {
        const size_t w = m_write.load(std::memory_order_acquire);
        const size_t r = m_read.load(std::memory_order_acquire);
        return w >= r ? w - r : w + m_size - r;
    }
    [[nodiscard]] size_t Free() const noexcept { return Capacity() - Stored(); }

    // Writes up to n elements; returns the number written. Producer only.
    size_t Write(const T* data, size_t n) noexcept
    {
        n = std::min(n, Free());
        size_t w = m_write.load(std::memory_order_relaxed);
        const size_t first = std::min(n, m_size - w);
        std::copy_n(data, first, m_storage.get() + w);
        std::copy_n(data + first, n - first, m_storage.get());
        w = (w + n) % m_size;
        m_write.store(w, std::memory_order_release);
        return n;
    }
    // Reads up to n elements; returns the number read. Consumer only.
    size_t Read(T* data, size_t n) noexcept
    {
        n = std::min(n, Stored());
        size_t r = m_read.load(std::memory_order_relaxed);
        const size_t first = std::min(n, m_size - r);
        std::copy_n(m_storage.get() + r, first, data);
        std::copy_n(m_storage.get(), n - first, data + first);
        r = (r + n) % m_size;
        m_read.store(r, std::memory_order_release);
        return n;
    }

private:
    std::unique_ptr<T[]> m_storage;
    size_t m_size = 0;
    std::atomic<size_t> m_read{0};
    std::atomic<size_t> m_write{0};
};
