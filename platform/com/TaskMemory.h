#pragma once
// Task memory: blocks that one module allocates and another frees, as interfaces
// hand out arrays whose caller owns them. Every module uses the same allocator, so a
// block from CoTaskMemAlloc in one module may go to CoTaskMemFree in any other.
// TaskArray owns an array of constructed elements in task memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace platform {

// nullptr when the block cannot be had; a zero size gives a valid, freeable block.
[[nodiscard]] void* CoTaskMemAlloc(size_t size) noexcept;
// Frees a block from CoTaskMemAlloc; nullptr is allowed.
void CoTaskMemFree(void* block) noexcept;

// Makes count value-initialised elements in one task-memory block; nullptr when the
// block cannot be had (or count is zero). Free with TaskMemDeleteArray.
template <class T>
[[nodiscard]] T* TaskMemNewArray(size_t count) noexcept
{
    static_assert(std::is_nothrow_default_constructible_v<T>);
    if (count == 0 || count > SIZE_MAX / sizeof(T))
        return nullptr;
    T* array = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
    if (array)
        std::uninitialized_value_construct_n(array, count);
    return array;
}

// Destroys count elements of an array from TaskMemNewArray and frees its block.
template <class T>
void TaskMemDeleteArray(T* array, size_t count) noexcept
{
    if (!array)
        return;
    std::destroy_n(array, count);
    CoTaskMemFree(array);
}

// Owns an array handed out in task memory together with its element count.
template <class T>
class TaskArray final {
public:
    TaskArray() noexcept = default;
    TaskArray(T* array, size_t count) noexcept : m_array(array), m_count(array ? count : 0) {}
    TaskArray(TaskArray&& other) noexcept
        : m_array(std::exchange(other.m_array, nullptr)), m_count(std::exchange(other.m_count, 0)) {}
    TaskArray& operator=(TaskArray other) noexcept
    {
        std::swap(m_array, other.m_array);
        std::swap(m_count, other.m_count);
        return *this;
    }
    ~TaskArray() { TaskMemDeleteArray(m_array, m_count); }

    [[nodiscard]] T* Get() const noexcept { return m_array; }
    [[nodiscard]] size_t Size() const noexcept { return m_count; }
    T& operator[](size_t i) const noexcept { return m_array[i]; }
    [[nodiscard]] T* begin() const noexcept { return m_array; }
    [[nodiscard]] T* end() const noexcept { return m_array + m_count; }
    // Gives up the array without freeing it.
    [[nodiscard]] T* Release() noexcept
    {
        m_count = 0;
        return std::exchange(m_array, nullptr);
    }

private:
    T* m_array = nullptr;
    size_t m_count = 0;
};

} // namespace platform
