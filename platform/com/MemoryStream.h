#pragma once
// A stream over bytes held in memory. Writing past the end grows it, a gap left by
// seeking past the end reads as zeros. The size is capped at kMaxSize. One thread at
// a time.

#include "platform/com/ComPtr.h"
#include "platform/com/Stream.h"

#include <cstdint>
#include <vector>

namespace platform {

class MemoryStream final : public ComObject<IStream> {
public:
    static constexpr uint64_t kMaxSize = uint64_t{1} << 31;

    explicit MemoryStream(std::vector<uint8_t> bytes = {}) noexcept : m_bytes(std::move(bytes)) {}

    HRESULT Read(void* data, uint32_t size, uint32_t* read) noexcept override;
    // E_OUTOFMEMORY when the stream would grow past kMaxSize (nothing is written).
    HRESULT Write(const void* data, uint32_t size, uint32_t* written) noexcept override;
    // E_INVALIDARG for a position before the start or past kMaxSize (position kept).
    HRESULT Seek(int64_t offset, SeekOrigin origin, uint64_t* position) noexcept override;
    HRESULT SetSize(uint64_t size) noexcept override;
    HRESULT GetSize(uint64_t* size) noexcept override;

    [[nodiscard]] const std::vector<uint8_t>& Bytes() const noexcept { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_position = 0;
};

} // namespace platform
