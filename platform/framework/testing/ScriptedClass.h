#pragma once
// A scripted plug-in class for tests of framework clients: a file class that gives
// objects for paths with one ending, a device class that lists scripted devices and
// reports device changes, and a converter maker. Registered with a manager through
// ITwCsManager::RegisterClass, or offered by a test plug-in module.

#include "platform/framework/TwCs.h"

#include "platform/com/ComPtr.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::twcs::fakes {

struct ClassScript {
    int32_t kind = twCsKind_DsfFile;
    // Objects and converters carry it as twCsProp_DisplayName.
    std::string name;
    // File classes: a source whose twCsProp_FilePath ends so gives an object; empty:
    // every source does.
    std::string pathEnding;
    // Device classes: the items that EnumObjects lists.
    std::vector<std::map<int32_t, Variant>> devices;
};

class ScriptedClass final : public ComObject<ITwCsClass, ITwCsClassDevices> {
public:
    explicit ScriptedClass(ClassScript script) : m_script(std::move(script)) {}

    HRESULT OpenClass(int32_t option) noexcept override;
    HRESULT CloseClass() noexcept override;
    HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept override;
    HRESULT GetObject(const IID& riidSource, ITwCsMedia* source, const IID& riidObject, void** out) noexcept override;
    HRESULT GetConverter(const IID& riidSource, ITwCsMedia* source, const IID& riidDestination,
                         ITwCsMedia* destination, const IID& riidConverter, void** out) noexcept override;
    HRESULT GetReader(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override;
    HRESULT GetWriter(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override;

    HRESULT EnumObjects(const IID& riidFilter, ITwCsMedia* filter, const IID& riidList, void** list) noexcept override;
    HRESULT SetDeviceCallback(const IID& riid, IUnknown* callback) noexcept override;
    // Records device notices as "<change> <unit mask> <flags>" (hexadecimal).
    HRESULT OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) noexcept override;
    HRESULT ReservedMethod(intptr_t) noexcept override { return S_OK; }

    // Reports a change of device index to the registered callback: a descriptor with
    // the device's properties, eventCode and VT_I4 0. S_FALSE without a callback.
    HRESULT FireDeviceChanged(size_t index, int32_t eventCode);

    [[nodiscard]] bool IsOpen() const noexcept { return m_open; }
    [[nodiscard]] int Closes() const noexcept { return m_closes; }
    [[nodiscard]] bool HasCallback() const;
    // Waits (up to 30 s) until count notices came; answers those so far.
    [[nodiscard]] std::vector<std::string> WaitForNotices(size_t count) const;

private:
    const ClassScript m_script;
    std::atomic<bool> m_open{false};
    std::atomic<int> m_closes{0};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_noticed;
    ComPtr<ITwCsDeviceCallback> m_callback;
    std::vector<std::string> m_notices;
};

// The display name (twCsProp_DisplayName) that an object, converter or item reports.
[[nodiscard]] std::string NameOf(IUnknown* objectOrConverter);

} // namespace platform::twcs::fakes
