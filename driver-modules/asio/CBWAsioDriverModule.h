#pragma once
// The ASIO driver module on JACK: the module object (settings exports) and the device
// exports over the process's one CBWAsioHost. One instance per process (Instance()).
//
// Threads: the exports run on the host's thread, the trampolines on the driver's
// thread inside the host's channel walk. The callback lock guards only the host's two
// callbacks and user pointer; a trampoline copies them under it and calls outside it.

#include "driver-modules/asio/CBWAsioHost.h"
#include "driver-modules/common/CBWAudioDriverModule.h"

#include <QPointer>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ui {
class CTextCatalogue;
}

namespace drivermodules::asio {

class AsioPropertySheetDlg;

// Record offsets of the module area.
inline constexpr size_t kAsioRequestedRate = 1024; // double

class CBWAsioDriverModule final : public CBWAudioDriverModule {
public:
    [[nodiscard]] static CBWAsioDriverModule& Instance();
    ~CBWAsioDriverModule() override;

    void GetGuid(DriverGuid& out) const override;
    [[nodiscard]] const char16_t* GetName() const override { return u"ASIO Property sheet dialog"; }
    [[nodiscard]] const char16_t* GetTypeName() const override { return u"ASIO"; }
    [[nodiscard]] bool GetDefaultSheet(DriverPropertyRecord& record) override;
    void GetPropertySize(int32_t& width, int32_t& height) override;
    void CreateProperty(void* parent, int32_t x, int32_t y, DriverPropertyRecord& record) override;
    void DestroyProperty(DriverPropertyRecord& record) override;

    [[nodiscard]] bool CreateDevice(DriverPropertyRecord& record, DriverOutputCallback output,
                                    DriverInputCallback input, void* user, DriverNotifyCallback notify,
                                    void* notifyContext);
    [[nodiscard]] bool Play();
    void Stop();
    void DestroyDevice();

    [[nodiscard]] CBWAsioHost& Host() noexcept { return m_host; }
    // Lists the drivers anew and writes their number as "DriverNum", by which the
    // program offers the ASIO inputs.
    void RebuildAndCountDrivers();
    [[nodiscard]] const DriverPropertyRecord& ModuleRecord() const noexcept { return m_record; }
    [[nodiscard]] AsioPropertySheetDlg* Page() const noexcept;
    // Whether a device opened by CreateDevice is open (the page then reads the open driver).
    [[nodiscard]] bool DeviceOpen() const noexcept { return m_deviceOpen; }

    // The driver index whose description equals `name` without regard to case (the
    // last such when `last`), -1 when none.
    [[nodiscard]] int FindDriverNoCase(const std::string& name, bool last) const;

private:
    CBWAsioDriverModule();
    void ClosePage(bool apply);
    static void OutputTrampoline(int32_t channel, int32_t count, int32_t frames, float* samples);
    static void InputTrampoline(int32_t channel, int32_t count, int32_t frames, float* samples);
    // A driver whose stream stopped for good (its server or device gone) while the
    // device plays: the module's error notice, so that a take does not stall unseen.
    static void StreamLostTrampoline();

    CBWAsioHost m_host;
    DriverPropertyRecord m_record{};
    bool m_deviceOpen = false;
    std::mutex m_callbackLock;
    DriverOutputCallback m_output = nullptr;
    DriverInputCallback m_input = nullptr;
    void* m_user = nullptr;
    DriverNotifyCallback m_notify = nullptr; // under m_callbackLock, as the three above
    void* m_notifyContext = nullptr;
    bool m_streaming = false;
    QPointer<AsioPropertySheetDlg> m_page;
    std::unique_ptr<platform::ui::CTextCatalogue> m_resources;
};

} // namespace drivermodules::asio
