/*
 * Holds stream content in one inner memory stream that is swapped as a whole and never patched
 * from outside the stream calls. To save, a caller starts an empty stream, lets a writer fill it,
 * then asks for the size and copies that many bytes out. To load, it hands in bytes and lets a
 * reader consume them. The forwarding calls test the inner pointer first, so using them too early
 * gives an error code, not a null dereference.
 */
#include "effects/chain/CMemoryStream.h"

#include <cstring>
#include <vector>

bool CMemoryStream::Reset() noexcept
{
    try {
        m_inner = platform::MakeCom<platform::MemoryStream>();
        return static_cast<bool>(m_inner);
    } catch (...) {
        // Unlike LoadFrom, a failure here also drops the earlier stream, so its old content cannot
        // be mistaken for a fresh start.
        m_inner = {};
        return false;
    }
}

bool CMemoryStream::LoadFrom(const void* bytes, size_t count) noexcept
{
    if (bytes == nullptr && count != 0)
        return false;
    try {
        // The bytes are copied before m_inner is assigned, so a throw leaves it untouched. Null
        // with count 0 is valid and yields an empty stream.
        const auto* b = static_cast<const uint8_t*>(bytes);
        std::vector<uint8_t> copy(b, b + count);
        m_inner = platform::MakeCom<platform::MemoryStream>(std::move(copy));
        return static_cast<bool>(m_inner);
    } catch (...) {
        return false; // the earlier stream stays
    }
}

size_t CMemoryStream::GetSize() const noexcept
{
    return m_inner ? m_inner->Bytes().size() : 0;
}

bool CMemoryStream::CopyTo(void* buffer, size_t count) const noexcept
{
    if (!m_inner)
        return false;
    const std::vector<uint8_t>& bytes = m_inner->Bytes();
    // Tested before the buffer check because an empty vector's data() may be null, and copying
    // nothing into it must still succeed.
    if (bytes.empty())
        return true;
    if (count != bytes.size() || buffer == nullptr)
        return false;
    std::memcpy(buffer, bytes.data(), count);
    return true;
}

HRESULT CMemoryStream::Read(void* data, uint32_t size, uint32_t* read) noexcept
{
    return m_inner ? m_inner->Read(data, size, read) : E_FAIL;
}

HRESULT CMemoryStream::Write(const void* data, uint32_t size, uint32_t* written) noexcept
{
    return m_inner ? m_inner->Write(data, size, written) : E_FAIL;
}

HRESULT CMemoryStream::Seek(int64_t offset, platform::SeekOrigin origin, uint64_t* position) noexcept
{
    return m_inner ? m_inner->Seek(offset, origin, position) : E_FAIL;
}

HRESULT CMemoryStream::SetSize(uint64_t size) noexcept
{
    return m_inner ? m_inner->SetSize(size) : E_FAIL;
}

HRESULT CMemoryStream::GetSize(uint64_t* size) noexcept
{
    return m_inner ? m_inner->GetSize(size) : E_FAIL;
}

HRESULT CMemoryStream::CopyTo(platform::IStream* target, uint64_t count, uint64_t* read, uint64_t* written) noexcept
{
    return m_inner ? m_inner->CopyTo(target, count, read, written) : E_FAIL;
}

HRESULT CMemoryStream::Commit(uint32_t flags) noexcept
{
    return m_inner ? m_inner->Commit(flags) : E_FAIL;
}

HRESULT CMemoryStream::Revert() noexcept
{
    return m_inner ? m_inner->Revert() : E_FAIL;
}

HRESULT CMemoryStream::LockRegion(uint64_t offset, uint64_t count, uint32_t type) noexcept
{
    return m_inner ? m_inner->LockRegion(offset, count, type) : E_FAIL;
}

HRESULT CMemoryStream::UnlockRegion(uint64_t offset, uint64_t count, uint32_t type) noexcept
{
    return m_inner ? m_inner->UnlockRegion(offset, count, type) : E_FAIL;
}

HRESULT CMemoryStream::Stat(platform::StreamStat* stat, uint32_t flags) noexcept
{
    return m_inner ? m_inner->Stat(stat, flags) : E_FAIL;
}

HRESULT CMemoryStream::Clone(platform::ComPtr<platform::MemoryStream>& out) noexcept
{
    return m_inner ? m_inner->Clone(out) : E_FAIL;
}
