#pragma once
// Owning pointer to a reference-counted interface: copies add a reference, the
// destructor releases one.

#include "platform/com/Unknown.h"

#include <cstddef>
#include <utility>

namespace platform {

template <class T>
class ComPtr final {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Shares p (adds a reference).
    explicit ComPtr(T* p) noexcept : m_p(p) { if (m_p) m_p->AddRef(); }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    template <class U>
    ComPtr(const ComPtr<U>& other) noexcept : ComPtr(static_cast<T*>(other.Get())) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }

    // Takes over a reference the caller owns (no AddRef).
    void Attach(T* p) noexcept
    {
        Reset();
        m_p = p;
    }
    // Gives up the reference without releasing it.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(m_p, nullptr); }
    void Reset() noexcept
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    // For out parameters that hand over a reference: releases the old one first.
    [[nodiscard]] T** Put() noexcept
    {
        Reset();
        return &m_p;
    }
    [[nodiscard]] void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    [[nodiscard]] T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.m_p == b.m_p; }

    // Asks the object for interface U.
    template <class U>
    [[nodiscard]] HRESULT As(ComPtr<U>& out) const noexcept
    {
        if (!m_p) {
            out.Reset();
            return E_POINTER;
        }
        return m_p->QueryInterface(U::kIid, out.PutVoid());
    }

private:
    T* m_p = nullptr;
};

// Creates an object and hands its first reference to the returned pointer.
template <class T, class... Args>
[[nodiscard]] ComPtr<T> MakeCom(Args&&... args)
{
    ComPtr<T> p;
    p.Attach(new T(std::forward<Args>(args)...));
    return p;
}

} // namespace platform
