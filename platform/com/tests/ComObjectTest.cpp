/*
 * Checks the reference counting and interface lookup of ComObject, and how ComPtr uses them. The
 * test object offers two interfaces and counts its destructions in a variable of the test, which
 * outlives it, so a leak shows as 0 and a release too early as 1 before its time.
 */
#include "platform/com/ComPtr.h"
#include "platform/com/Stream.h"
#include "platform/com/tests/TestComponent.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

struct IOther : IUnknown {
    static constexpr IID kIid{0x1A2B3C4D, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
    virtual int Value() noexcept = 0;

protected:
    ~IOther() = default;
};

// Both interfaces work on one total, so a value added through one and read through the other shows
// that they reach the same object.
class TwoFaced final : public ComObject<ICounter, IOther> {
public:
    explicit TwoFaced(int& destroyed) : m_destroyed(destroyed) {}
    ~TwoFaced() override { ++m_destroyed; }
    int32_t Add(int32_t amount) noexcept override { return m_total += amount; }
    int Value() noexcept override { return m_total; }

private:
    int& m_destroyed;
    int32_t m_total = 0;
};

} // namespace

TEST(ComObject, AnswersForItsInterfacesWithOneIdentity)
{
    int destroyed = 0;
    {
        ComPtr<ICounter> counter = MakeCom<TwoFaced>(destroyed);
        ComPtr<IOther> other;
        ASSERT_EQ(counter.As(other), S_OK);
        counter->Add(5);
        EXPECT_EQ(other->Value(), 5);

        // The two interface pointers belong to different bases, yet QueryInterface forms IUnknown
        // through the first listed interface each time. Comparing these pointers therefore tells
        // whether two interfaces are one object.
        ComPtr<IUnknown> a, b;
        ASSERT_EQ(counter.As(a), S_OK);
        ASSERT_EQ(other.As(b), S_OK);
        EXPECT_EQ(a.Get(), b.Get());

        ComPtr<IStream> missing;
        EXPECT_EQ(counter.As(missing), E_NOINTERFACE);
        EXPECT_EQ(missing, nullptr);
        EXPECT_EQ(counter->QueryInterface(IOther::kIid, nullptr), E_POINTER);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(ComObject, SmartPointersBalanceTheirReferences)
{
    int destroyed = 0;
    ComPtr<ICounter> first = MakeCom<TwoFaced>(destroyed);
    {
        ComPtr<ICounter> copy = first;
        ComPtr<ICounter> moved = std::move(copy);
        EXPECT_EQ(copy, nullptr);
        ComPtr<ICounter> assigned;
        assigned = moved;
        assigned = assigned; // self-assignment keeps the reference
        // The references are first, moved and assigned, as copy was emptied by the move; this
        // AddRef makes 4, and the Release returns to 3.
        EXPECT_EQ(assigned->AddRef(), 4u);
        EXPECT_EQ(assigned->Release(), 3u);
    }
    // Detach hands over the reference without releasing it, and Attach takes it without adding
    // one, so the count stays at 1.
    ICounter* raw = first.Detach();
    EXPECT_EQ(destroyed, 0);
    ComPtr<ICounter> owner;
    owner.Attach(raw);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(owner.As(unknown), S_OK);
    // The reference obtained through As now keeps the object alive alone.
    owner.Reset();
    EXPECT_EQ(destroyed, 0);
    *unknown.Put() = nullptr; // Put releases what the pointer held
    EXPECT_EQ(destroyed, 1);
}
