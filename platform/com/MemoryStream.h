#pragma once
// A stream over bytes held in memory. Writing past the end grows it, a gap left by
// seeking past the end reads as zeros. The size is capped at kMaxSize. One thread at
// a time.

#include "platform/com/ComPtr.h"
#include "platform/com/Stream.h"

#include <cstdint>
#include <vector>

namespace platform {

inline constexpr IID IID_IStream = IStream::kIid;
// A memory stream has no regions to lock.
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);

// What Stat reports of a stream.
struct StreamStat {
    uint64_t size = 0;
};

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
    // Reads up to `count` bytes from the position and writes them to `target`; read
    // and written may be null. The position moves by the bytes read.
    HRESULT CopyTo(IStream* target, uint64_t count, uint64_t* read, uint64_t* written) noexcept;
    // The bytes are the stream's only store: there is nothing to commit or revert.
    HRESULT Commit(uint32_t /*flags*/) noexcept { return S_OK; }
    HRESULT Revert() noexcept { return S_OK; }
    // STG_E_INVALIDFUNCTION: regions cannot be locked.
    HRESULT LockRegion(uint64_t offset, uint64_t count, uint32_t type) noexcept;
    HRESULT UnlockRegion(uint64_t offset, uint64_t count, uint32_t type) noexcept;
    HRESULT Stat(StreamStat* stat, uint32_t flags) noexcept;
    // A new stream holding a copy of the bytes, at the same position.
    HRESULT Clone(ComPtr<MemoryStream>& out) noexcept;

    [[nodiscard]] const std::vector<uint8_t>& Bytes() const noexcept { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_position = 0;
};

} // namespace platform
