#pragma once
// A shared handle: copies share one object and one use count; the last one to go
// deletes the object. An empty handle makes its object (default-constructed) on first
// use. The count is not atomic: handles sharing an object live on one thread at a time.

#include <cstdint>

namespace fxhost {

template <class T>
class BW_HANDLE_handle2 {
public:
    BW_HANDLE_handle2() = default;
    BW_HANDLE_handle2(const BW_HANDLE_handle2& other) { *this = other; }
    BW_HANDLE_handle2& operator=(const BW_HANDLE_handle2& other)
    {
        if (this == &other)
            return *this;
        const_cast<BW_HANDLE_handle2&>(other).EnsureObject();
        Release();
        m_count = other.m_count;
        m_object = other.m_object;
        ++*m_count;
        return *this;
    }
    virtual ~BW_HANDLE_handle2() { Release(); }

    void EnsureObject()
    {
        if (m_count)
            return;
        m_object = new T(); // owned through the shared count below
        m_count = new int32_t(1);
    }
    [[nodiscard]] T* Get() const noexcept { return m_object; }
    [[nodiscard]] int32_t Count() const noexcept { return m_count ? *m_count : 0; }
    [[nodiscard]] bool Empty() const noexcept { return m_count == nullptr; }

private:
    void Release() noexcept
    {
        if (!m_count)
            return;
        if (--*m_count == 0) {
            delete m_object;
            delete m_count;
        }
        m_count = nullptr;
        m_object = nullptr;
    }
    int32_t* m_count = nullptr;
    T* m_object = nullptr;
};

} // namespace fxhost
