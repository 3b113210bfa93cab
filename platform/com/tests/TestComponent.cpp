// A module offering one class through DllGetClassObject, for the loader's tests.
#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/com/tests/TestComponent.h"

namespace {

using namespace platform;

class Counter final : public ComObject<ICounter> {
public:
    // The total starts at 0 and belongs to the instance, so Add(2) then Add(3) on one counter
    // returns 2 then 5, while another counter starts afresh.
    int32_t Add(int32_t amount) noexcept override { return m_total += amount; }

private:
    int32_t m_total = 0;
};

class CounterFactory final : public ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The local pointer holds the counter while QueryInterface looks for iid. The caller's
        // reference comes from QueryInterface, so when the interface is not offered the counter
        // goes away on return.
        ComPtr<Counter> counter = MakeCom<Counter>();
        return counter->QueryInterface(iid, out);
    }
    HRESULT LockServer(bool) noexcept override { return S_OK; }
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid,
                                                                            void** out)
{
    if (!clsid || !iid || !out)
        return E_POINTER;
    *out = nullptr;
    // *out was cleared before this comparison, so a caller asking for another class gets a null
    // pointer along with the error.
    if (!(*clsid == CLSID_TestCounter))
        return CLASS_E_CLASSNOTAVAILABLE;
    ComPtr<CounterFactory> factory = MakeCom<CounterFactory>();
    return factory->QueryInterface(*iid, out);
}
