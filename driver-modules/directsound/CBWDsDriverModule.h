#pragma once
// The DirectSound driver module on ALSA: the module object (settings exports) and the
// device state behind CreateDevice, Play, Stop and DestroyDevice. One instance per
// process (Instance()); the host calls the exports one at a time.
//
// Threads: the exports run on the host's thread; the two block callbacks run on the
// render and capture threads. The callback lock guards only the host's two callbacks
// and user pointer; a block copies them under it and calls the host outside it. The
// per-channel float buffers are sized when a device opens, so no block allocates.

#include "driver-modules/common/CBWAudioDriverModule.h"
#include "driver-modules/directsound/CBWDsDevice.h"
#include "driver-modules/directsound/DsDefaults.h"
#include "driver-modules/directsound/DsDeviceLists.h"

#include <QPointer>

#include <memory>
#include <mutex>
#include <vector>

namespace platform::ui {
class CTextCatalogue;
}

namespace drivermodules::ds {

class CBWDsSettingsPage;

class CBWDsDriverModule final : public CBWAudioDriverModule {
public:
    [[nodiscard]] static CBWDsDriverModule& Instance();
    ~CBWDsDriverModule() override;

    void GetGuid(DriverGuid& out) const override;
    [[nodiscard]] const char16_t* GetName() const override { return u"DirectSound"; }
    [[nodiscard]] const char16_t* GetTypeName() const override { return u"DS"; }
    [[nodiscard]] bool GetDefaultSheet(DriverPropertyRecord& record) override;
    void GetPropertySize(int32_t& width, int32_t& height) override;
    void CreateProperty(void* parent, int32_t x, int32_t y, DriverPropertyRecord& record) override;
    void DestroyProperty(DriverPropertyRecord& record) override;

    [[nodiscard]] bool CreateDevice(DriverPropertyRecord& record, DriverOutputCallback output,
                                    DriverInputCallback input, void* user, DriverNotifyCallback notify,
                                    void* notifyContext);
    bool Play();
    void Stop();
    void DestroyDevice();

    // For the page and the tests.
    [[nodiscard]] CBWDsDeviceList& RenderList() noexcept { return m_renderList; }
    [[nodiscard]] CBWDsDeviceList& CaptureList() noexcept { return m_captureList; }
    [[nodiscard]] const CBWDsDevice& Render() const noexcept { return m_render; }
    [[nodiscard]] const CBWDsDevice& Capture() const noexcept { return m_capture; }
    [[nodiscard]] const DriverPropertyRecord& ModuleRecord() const noexcept { return m_record; }
    void SetSystem(IDsSystem* system) noexcept { m_system = system; }
    [[nodiscard]] IDsSystem& System() noexcept { return *m_system; }
    [[nodiscard]] CBWDsSettingsPage* Page() const noexcept;
    // Skips the ALSA walk at CreateDevice (tests that set the lists themselves).
    void SetListsFixed(bool fixed) noexcept { m_listsFixed = fixed; }

private:
    CBWDsDriverModule();
    void ClosePage();
    static void RenderBlockCallback(void* context, unsigned char* block, int32_t bytes);
    static void CaptureBlockCallback(void* context, unsigned char* block, int32_t bytes);

    DriverPropertyRecord m_record{};       // the module record
    DriverPropertyRecord m_deviceRecord{}; // the device side's copy
    CBWDsDeviceList m_renderList{true};
    CBWDsDeviceList m_captureList{false};
    CBWDsRenderDevice m_render;
    CBWDsCaptureDevice m_capture;
    IDsSystem* m_system;
    bool m_listsFixed = false;

    std::mutex m_callbackLock;
    DriverOutputCallback m_output = nullptr;
    DriverInputCallback m_input = nullptr;
    void* m_user = nullptr;

    std::vector<std::vector<float>> m_renderBuffers;
    std::vector<float*> m_renderPointers;
    std::vector<std::vector<float>> m_captureBuffers;
    std::vector<float*> m_capturePointers;

    QPointer<CBWDsSettingsPage> m_page;
    std::unique_ptr<platform::ui::CTextCatalogue> m_resources;
};

} // namespace drivermodules::ds
