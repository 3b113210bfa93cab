#pragma once
// A stream object a plug-in saves its settings into or loads them from: filled from a
// read stream of the host's records or created empty, and copied back into a write
// stream. Without an inner stream every stream call fails with E_FAIL.

#include "fxhost/base/BwString.h"
#include "platform/com/MemoryStream.h"

namespace fxhost {

class BW_COMSTREAM_comstream1 final : public platform::ComObject<platform::IStream> {
public:
    // A fresh, empty inner stream.
    [[nodiscard]] bool CreateEmpty() noexcept;
    // The bytes left in in become the inner stream; none leaves it without one (true).
    [[nodiscard]] bool CreateFromBuffer(BW_READSTREAM& in) noexcept;
    // Writes what the stream holds (its size, never more); false without an inner stream.
    [[nodiscard]] bool CopyToBuffer(BW_WRITESTREAM& out) noexcept;
    [[nodiscard]] bool HasStream() const noexcept { return static_cast<bool>(m_inner); }

    HRESULT Read(void* data, uint32_t size, uint32_t* read) noexcept override;
    HRESULT Write(const void* data, uint32_t size, uint32_t* written) noexcept override;
    HRESULT Seek(int64_t offset, platform::SeekOrigin origin, uint64_t* position) noexcept override;
    HRESULT SetSize(uint64_t size) noexcept override;
    HRESULT GetSize(uint64_t* size) noexcept override;

private:
    platform::ComPtr<platform::MemoryStream> m_inner;
};

} // namespace fxhost
