#pragma once
// The byte stream through which the plug-in host library saves and loads plug-in
// state and its plug-in lists: a reference-counted stream object that owns one memory
// stream (none until Reset or LoadFrom) and forwards every stream call to it. While
// it has none, every stream call answers E_FAIL. The size it reports is the number of
// bytes written, so saved files hold exactly those bytes. The stream calls beyond
// reading and writing (copy to another stream, commit, revert, region locks, stat,
// clone) go to the inner stream as well.
//
// Usage: auto s = platform::MakeCom<CMemoryStream>(); s->Reset(); save through s.Get();
// then GetSize and CopyTo. Or LoadFrom(bytes) and load through s.Get(). One thread at
// a time.

#include "platform/com/ComPtr.h"
#include "platform/com/MemoryStream.h"

#include <cstddef>
#include <cstdint>

class CMemoryStream final : public platform::ComObject<platform::IStream> {
public:
    CMemoryStream() = default;

    // Replaces the inner stream by a new empty one.
    bool Reset() noexcept;
    // Replaces the inner stream by one holding a copy of the bytes, at position 0.
    bool LoadFrom(const void* bytes, size_t count) noexcept;
    // Bytes held; 0 without an inner stream.
    [[nodiscard]] size_t GetSize() const noexcept;
    // Copies every byte held into buffer; true without copying when it holds none,
    // false when count differs from the size or there is no inner stream.
    bool CopyTo(void* buffer, size_t count) const noexcept;

    HRESULT Read(void* data, uint32_t size, uint32_t* read) noexcept override;
    HRESULT Write(const void* data, uint32_t size, uint32_t* written) noexcept override;
    HRESULT Seek(int64_t offset, platform::SeekOrigin origin, uint64_t* position) noexcept override;
    HRESULT SetSize(uint64_t size) noexcept override;
    HRESULT GetSize(uint64_t* size) noexcept override;
    HRESULT CopyTo(platform::IStream* target, uint64_t count, uint64_t* read, uint64_t* written) noexcept;
    HRESULT Commit(uint32_t flags) noexcept;
    HRESULT Revert() noexcept;
    HRESULT LockRegion(uint64_t offset, uint64_t count, uint32_t type) noexcept;
    HRESULT UnlockRegion(uint64_t offset, uint64_t count, uint32_t type) noexcept;
    HRESULT Stat(platform::StreamStat* stat, uint32_t flags) noexcept;
    HRESULT Clone(platform::ComPtr<platform::MemoryStream>& out) noexcept;

private:
    platform::ComPtr<platform::MemoryStream> m_inner;
};
