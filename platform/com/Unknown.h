#pragma once
// Reference-counted interfaces. Every interface derives from IUnknown and names its
// identifier as a static kIid; objects derive from ComObject<Interfaces...>, which
// counts references atomically and answers QueryInterface for the listed
// interfaces. An object starts with one reference, owned by whoever created it
// (normally a ComPtr through MakeCom).

#include "platform/Result.h"
#include "platform/com/Guid.h"

#include <atomic>
#include <cstdint>

namespace platform {

struct IUnknown {
    static constexpr IID kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // On success *out holds one new reference; on failure it is set to nullptr.
    [[nodiscard]] virtual HRESULT QueryInterface(const IID& iid, void** out) noexcept = 0;
    virtual uint32_t AddRef() noexcept = 0;
    // Frees the object when the last reference goes; returns the references left.
    virtual uint32_t Release() noexcept = 0;

protected:
    ~IUnknown() = default;
};

template <class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(const IID& iid, void** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IUnknown::kIid)
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        else
            (void)(Match<First>(iid, out) || ... || Match<Rest>(iid, out));
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() noexcept override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() noexcept override
    {
        const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;

private:
    template <class I>
    bool Match(const IID& iid, void** out) noexcept
    {
        if (iid != I::kIid)
            return false;
        *out = static_cast<I*>(this);
        return true;
    }
    std::atomic<uint32_t> m_refs{1};
};

} // namespace platform
