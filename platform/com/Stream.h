#pragma once
// A seekable byte stream. Reads and writes move the position; a read at or past the
// end reads nothing and succeeds.

#include "platform/com/Unknown.h"

#include <cstdint>

namespace platform {

enum class SeekOrigin { Begin, Current, End };

struct IStream : IUnknown {
    static constexpr IID kIid{0x4D3A9F60, 0x2C1B, 0x4E8A, {0x9B, 0x51, 0x6E, 0x0C, 0x37, 0xA2, 0xD4, 0x18}};
    // read, written and position may be nullptr when the caller does not need them.
    [[nodiscard]] virtual HRESULT Read(void* data, uint32_t size, uint32_t* read) noexcept = 0;
    [[nodiscard]] virtual HRESULT Write(const void* data, uint32_t size, uint32_t* written) noexcept = 0;
    [[nodiscard]] virtual HRESULT Seek(int64_t offset, SeekOrigin origin, uint64_t* position) noexcept = 0;
    [[nodiscard]] virtual HRESULT SetSize(uint64_t size) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetSize(uint64_t* size) noexcept = 0;

protected:
    ~IStream() = default;
};

} // namespace platform
