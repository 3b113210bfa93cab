// A metadata lookup library for tests: its object counts Initialize and Uninitialize
// calls in the int that the window handle points at.

#include "shell/stage/CBwWaveQelMetaData.h"

namespace {

class FakeLookup final : public CBwWaveQelMetaData {
public:
    int32_t Initialize(void* window) override
    {
        m_counter = static_cast<int*>(window);
        if (m_counter != nullptr)
            ++*m_counter;
        return 0;
    }
    void Uninitialize() override
    {
        if (m_counter != nullptr)
            *m_counter += 10;
    }

private:
    int* m_counter = nullptr;
};

} // namespace

extern "C" __attribute__((visibility("default"))) CBwWaveQelMetaData* CreateBwMLInstance()
{
    return new FakeLookup();
}
