#pragma once
// CRingBuffer<T>: fixed-capacity circular queue with copy-in/copy-out transfers, a
// default read and write unit, and an optional overwrite mode that flags an overrun.
//
// Design: positions are indices into one owned array; empty is read == write, so a
// ring of capacity C holds at most C - 1 elements. No lock and no atomics: a ring is
// used by one thread, or by two under the owning unit's lock. Nothing allocates after
// Create. Counts are in elements; a negative count stands for the unit.

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

// One 24-bit sample in whatever byte order the user stores; the ring never looks in.
struct DataInt24 {
    unsigned char bytes[3];
};
static_assert(sizeof(DataInt24) == 3);

template <typename T>
class CRingBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    CRingBuffer() = default;
    virtual ~CRingBuffer() = default;
    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    // Sizes the ring to `capacity` elements (allocating only when its storage is
    // smaller) and empties it. Does nothing at all when a unit exceeds the capacity or
    // the capacity is not positive.
    void Create(long capacity, long readUnit, long writeUnit, bool overwrite = false)
    {
        if (capacity <= 0 || readUnit > capacity || writeUnit > capacity)
            return;
        // Storage large enough already is kept: a ring re-created for every new run
        // then touches no fresh memory.
        if (!m_storage || capacity > m_allocated) {
            std::unique_ptr<T[]> storage(new (std::nothrow) T[static_cast<size_t>(capacity)]);
            if (!storage)
                return;
            m_storage = std::move(storage);
            m_allocated = capacity;
        }
        m_capacity = capacity;
        m_readUnit = readUnit;
        m_writeUnit = writeUnit;
        m_overwrite = overwrite;
        m_overrun = false;
        m_read = m_write = 0;
    }

    // Empties the ring, keeping its storage, units and mode.
    void Clear() noexcept
    {
        m_read = m_write = 0;
        m_overrun = false;
    }

    // Frees the storage; the ring is unallocated again.
    void Free() noexcept
    {
        m_storage.reset();
        m_allocated = 0;
        m_capacity = m_readUnit = m_writeUnit = 0;
        m_read = m_write = 0;
        m_overrun = false;
    }

    [[nodiscard]] bool IsAllocated() const noexcept { return m_storage != nullptr; }
    [[nodiscard]] long GetCapacity() const noexcept { return m_capacity; }
    [[nodiscard]] bool IsOverrun() const noexcept { return m_overrun; }

    // Whether a Write of `count` would be accepted now. A write that would leave the
    // ring exactly full (or a count of the whole capacity) is refused.
    [[nodiscard]] bool CanWrite(long count = -1) const noexcept
    {
        if (!m_storage)
            return false;
        const long n = count < 0 ? m_writeUnit : count;
        if (n >= m_capacity)
            return false;
        if (m_read == m_write || m_overwrite)
            return true;
        return n < FreeSpace();
    }

    bool Write(const T* source, long count = -1) noexcept
    {
        if (!CanWrite(count))
            return false;
        const long n = count < 0 ? m_writeUnit : count;
        if (m_overwrite && m_read != m_write && n >= FreeSpace())
            m_overrun = true;
        const long first = std::min(n, m_capacity - m_write);
        std::memcpy(m_storage.get() + m_write, source, sizeof(T) * static_cast<size_t>(first));
        std::memcpy(m_storage.get(), source + first, sizeof(T) * static_cast<size_t>(n - first));
        m_write = Advance(m_write, n);
        return true;
    }

    bool Read(T* destination, long count = -1) noexcept
    {
        const long n = count < 0 ? m_readUnit : count;
        if (!m_storage || m_overrun || m_read == m_write || Stored() < n)
            return false;
        const long first = std::min(n, m_capacity - m_read);
        std::memcpy(destination, m_storage.get() + m_read, sizeof(T) * static_cast<size_t>(first));
        std::memcpy(destination + first, m_storage.get(), sizeof(T) * static_cast<size_t>(n - first));
        m_read = Advance(m_read, n);
        return true;
    }

    // Room for `count` more elements in one piece, as Write would take them: their
    // place, to be filled and then counted in by Commit; null when Write would refuse
    // them, the ring overwrites, or they would run round the end of the storage.
    [[nodiscard]] T* RoomInPlace(long count) noexcept
    {
        if (count <= 0 || m_overwrite || !CanWrite(count) || m_write + count > m_capacity)
            return nullptr;
        return m_storage.get() + m_write;
    }
    // Counts in `count` elements filled in at RoomInPlace(count).
    void Commit(long count) noexcept { m_write = Advance(m_write, count); }

    // Takes `count` stored elements where they lie in one piece: their address, valid
    // until the next Write; null, taking nothing, when fewer are stored or they run
    // round the end of the storage (Read copies those).
    [[nodiscard]] T* TakeInPlace(long count) noexcept
    {
        if (!m_storage || m_overrun || count <= 0 || Stored() < count || m_read + count > m_capacity)
            return nullptr;
        T* taken = m_storage.get() + m_read;
        m_read = Advance(m_read, count);
        return taken;
    }

    // Stored elements; 0 when unallocated or in overrun.
    [[nodiscard]] long GetDataSize() const noexcept
    {
        return (!m_storage || m_overrun) ? 0 : Stored();
    }

    // Elements a non-overwriting Write could still take.
    [[nodiscard]] long GetFreeSize() const noexcept
    {
        return m_storage ? FreeSpace() - 1 : 0;
    }

    // Drops up to `count` stored elements without copying; never moves past the
    // newest one.
    void Skip(long count = -1) noexcept
    {
        if (!m_storage || m_overrun)
            return;
        const long n = std::min(count < 0 ? m_readUnit : count, Stored());
        m_read = Advance(m_read, n);
    }

    // Makes the newest `count` elements readable again (all capacity - 1 when count
    // is not smaller than the capacity) and clears the overrun flag.
    void RewindRead(long count) noexcept
    {
        if (!m_storage)
            return;
        if (count >= m_capacity)
            m_read = Advance(m_write, 1);
        else
            m_read = (m_write - std::max(count, 0L) + m_capacity) % m_capacity;
        m_overrun = false;
    }

private:
    [[nodiscard]] long Stored() const noexcept
    {
        return m_write >= m_read ? m_write - m_read : m_write - m_read + m_capacity;
    }
    [[nodiscard]] long FreeSpace() const noexcept { return m_capacity - Stored(); }
    [[nodiscard]] long Advance(long pos, long n) const noexcept
    {
        pos += n;
        return pos >= m_capacity ? pos - m_capacity : pos;
    }

    long m_capacity = 0;
    long m_allocated = 0;  // elements of m_storage (at least m_capacity)
    long m_readUnit = 0;
    long m_writeUnit = 0;
    long m_read = 0;
    long m_write = 0;
    std::unique_ptr<T[]> m_storage;
    bool m_overwrite = false;
    bool m_overrun = false;
};
