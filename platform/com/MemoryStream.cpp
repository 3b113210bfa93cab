/*
 * Implements a seekable stream over one growable byte vector, with a single position shared by
 * reading, writing and copying. Position and size move independently: Seek may pass the end
 * without growing the vector, and SetSize may cut it below the position. A read there finds
 * nothing, while a write first grows the vector as far as it needs. Optional out-counts are zeroed
 * on entry, so a failed call reports no bytes.
 */
#include "platform/com/MemoryStream.h"

#include <cstring>
#include <new>

namespace platform {

HRESULT MemoryStream::Read(void* data, uint32_t size, uint32_t* read) noexcept
{
    if (read)
        *read = 0;
    if (!data && size > 0)
        return E_POINTER;
    // The subtraction is unsigned, so a position past the end must give 0 here: position 9 in 3
    // bytes would otherwise wrap to a huge count.
    const uint64_t available = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
    const auto count = static_cast<uint32_t>(available < size ? available : size);
    if (count > 0)
        std::memcpy(data, m_bytes.data() + m_position, count);
    m_position += count;
    if (read)
        *read = count;
    return S_OK;
}

HRESULT MemoryStream::Write(const void* data, uint32_t size, uint32_t* written) noexcept
{
    if (written)
        *written = 0;
    if (!data && size > 0)
        return E_POINTER;
    if (size == 0)
        return S_OK;
    // Cannot overflow: the position is at most 2^31 and size is below 2^32. Writing 2 bytes at
    // kMaxSize - 1 ends at kMaxSize + 1 and is refused before anything changes.
    const uint64_t end = m_position + size;
    if (end > kMaxSize)
        return E_OUTOFMEMORY;
    try {
        // Growing only: an overwrite inside the stream keeps the bytes behind it. resize fills the
        // new bytes with zeros, which covers a gap left by Seek.
        if (end > m_bytes.size())
            m_bytes.resize(end);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(m_bytes.data() + m_position, data, size);
    m_position = end;
    if (written)
        *written = size;
    return S_OK;
}

HRESULT MemoryStream::Seek(int64_t offset, SeekOrigin origin, uint64_t* position) noexcept
{
    int64_t base = 0;
    switch (origin) {
    case SeekOrigin::Begin: base = 0; break;
    case SeekOrigin::Current: base = static_cast<int64_t>(m_position); break;
    case SeekOrigin::End: base = static_cast<int64_t>(m_bytes.size()); break;
    default: return E_INVALIDARG;
    }
    // Both values are within +-2^63 only when no overflow can happen; the base is
    // at most kMaxSize, so checking the offset against the limits suffices.
    if (offset < -base || offset > static_cast<int64_t>(kMaxSize) - base)
        return E_INVALIDARG;
    m_position = static_cast<uint64_t>(base + offset);
    if (position)
        *position = m_position;
    return S_OK;
}

HRESULT MemoryStream::SetSize(uint64_t size) noexcept
{
    if (size > kMaxSize)
        return E_OUTOFMEMORY;
    try {
        // The position stays put, even when it now lies past the end.
        m_bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT MemoryStream::GetSize(uint64_t* size) noexcept
{
    if (!size)
        return E_POINTER;
    *size = m_bytes.size();
    return S_OK;
}

HRESULT MemoryStream::CopyTo(IStream* target, uint64_t count, uint64_t* read, uint64_t* written) noexcept
{
    if (read)
        *read = 0;
    if (written)
        *written = 0;
    if (!target)
        return E_POINTER;
    const uint64_t available = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
    const uint64_t take = available < count ? available : count;
    uint32_t put = 0;
    // take is at most kMaxSize (2^31), which fits the write's count.
    const HRESULT hr = take > 0 ? target->Write(m_bytes.data() + m_position, static_cast<uint32_t>(take), &put) : S_OK;
    // A failed write leaves this stream's position unmoved and both counts at 0.
    if (FAILED(hr))
        return hr;
    m_position += take;
    if (read)
        *read = take;
    if (written)
        *written = put;
    return S_OK;
}

HRESULT MemoryStream::LockRegion(uint64_t, uint64_t, uint32_t) noexcept
{
    return STG_E_INVALIDFUNCTION;
}

HRESULT MemoryStream::UnlockRegion(uint64_t, uint64_t, uint32_t) noexcept
{
    return STG_E_INVALIDFUNCTION;
}

HRESULT MemoryStream::Stat(StreamStat* stat, uint32_t) noexcept
{
    if (!stat)
        return E_POINTER;
    stat->size = m_bytes.size();
    return S_OK;
}

HRESULT MemoryStream::Clone(ComPtr<MemoryStream>& out) noexcept
{
    try {
        out = MakeCom<MemoryStream>(m_bytes);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The constructor starts at position 0, so the position is carried over separately.
    out->m_position = m_position;
    return S_OK;
}

} // namespace platform
