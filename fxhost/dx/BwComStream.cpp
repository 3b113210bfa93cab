/*
 * Presents an in-memory stream through COM stream calls, so that serialised bytes can be handed to
 * code that expects a stream and collected again afterwards. One of the two Create methods
 * supplies m_inner; while it is null, the forwarding calls return E_FAIL.
 */
#include "fxhost/dx/BwComStream.h"

#include <vector>

namespace fxhost {

bool BW_COMSTREAM_comstream1::CreateEmpty() noexcept
{
    try {
        m_inner = platform::MakeCom<platform::MemoryStream>();
        return true;
    } catch (...) {
        return false;
    }
}

bool BW_COMSTREAM_comstream1::CreateFromBuffer(BW_READSTREAM& in) noexcept
{
    const size_t size = in.Remaining();
    // With nothing left to read this succeeds and leaves m_inner as it was.
    if (size == 0)
        return true;
    // Allocation can throw, and an exception leaving a noexcept method would end the program, so
    // it becomes false.
    try {
        std::vector<uint8_t> bytes(size);
        if (!in.Read(bytes.data(), 1, size))
            return false;
        m_inner = platform::MakeCom<platform::MemoryStream>(std::move(bytes));
        return true;
    } catch (...) {
        return false;
    }
}

bool BW_COMSTREAM_comstream1::CopyToBuffer(BW_WRITESTREAM& out) noexcept
{
    if (!m_inner)
        return false;
    // Appends the inner stream's bytes from their start; an empty stream adds nothing and still
    // succeeds.
    const auto& bytes = m_inner->Bytes();
    if (bytes.empty())
        return true;
    try {
        return out.Write(bytes.data(), 1, bytes.size());
    } catch (...) {
        return false;
    }
}

HRESULT BW_COMSTREAM_comstream1::Read(void* data, uint32_t size, uint32_t* read) noexcept
{
    return m_inner ? m_inner->Read(data, size, read) : E_FAIL;
}

HRESULT BW_COMSTREAM_comstream1::Write(const void* data, uint32_t size, uint32_t* written) noexcept
{
    return m_inner ? m_inner->Write(data, size, written) : E_FAIL;
}

HRESULT BW_COMSTREAM_comstream1::Seek(int64_t offset, platform::SeekOrigin origin, uint64_t* position) noexcept
{
    return m_inner ? m_inner->Seek(offset, origin, position) : E_FAIL;
}

HRESULT BW_COMSTREAM_comstream1::SetSize(uint64_t size) noexcept
{
    return m_inner ? m_inner->SetSize(size) : E_FAIL;
}

HRESULT BW_COMSTREAM_comstream1::GetSize(uint64_t* size) noexcept
{
    return m_inner ? m_inner->GetSize(size) : E_FAIL;
}

} // namespace fxhost
