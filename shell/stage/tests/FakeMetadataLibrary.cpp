// A metadata lookup library for tests: its object counts Initialize and Shutdown calls
// in the int that the window handle points at.

#include "metadata/tests/NullMetaDataLookup.h"

namespace {

class FakeLookup final : public NullMetaDataLookup {
public:
    int32_t Initialize(void* window) override
    {
        m_counter = static_cast<int*>(window);
        if (m_counter != nullptr)
            ++*m_counter;
        return 0;
    }
    int32_t Shutdown() override
    {
        if (m_counter != nullptr)
            *m_counter += 10;
        return 0;
    }

private:
    int* m_counter = nullptr;
};

} // namespace

extern "C" __attribute__((visibility("default"))) CBwMetaDataLookup* CreateBwMLInstance()
{
    return new FakeLookup();
}
