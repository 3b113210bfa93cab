#pragma once
// The process-wide PCM device engine: lists the driver modules that the driver host
// bound (one driver each, with a display name and a family "MME", "DS" or "ASIO"),
// keeps one settings record per driver, makes one driver current, opens and closes
// its device and runs the modules' settings pages. Texts are UTF-8; families and
// names compare without regard to case. Results are HRESULTs unless bool.
//
// Threads: any thread; every operation that reaches the driver host holds
// AudioDeviceEngineLock(). The parent window is a QWidget* of the program, as void*.

#include "driver-modules/driver_module.h"
#include "platform/Result.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Serialises the engine's calls into the driver host (and so into the modules),
// whichever thread makes them. The streaming callbacks never take it.
[[nodiscard]] std::recursive_mutex& AudioDeviceEngineLock() noexcept;

class CBWAudioDeviceEngine {
public:
    virtual ~CBWAudioDeviceEngine() = default;

    [[nodiscard]] virtual std::string GetMmeTypeName() const = 0;
    [[nodiscard]] virtual std::string GetDsTypeName() const = 0;
    [[nodiscard]] virtual std::string GetAsioTypeName() const = 0;
    // Selects the family's remembered driver; false for an empty or unknown family.
    virtual bool SelectFamilyDriver(const std::string& type) = 0;
    // Ends a driver set-up: the edit records become the driver records and are saved.
    virtual HRESULT ApplySetup() = 0;
    // Starts a driver set-up: fresh edit copies of every driver record.
    virtual HRESULT BeginSetup() = 0;
    // Binds the modules of the folder (empty: the stored one) and selects the default
    // driver. E_FAIL when open already, when no driver is listed or none is current.
    virtual HRESULT Open(void* parent, const std::string& driverFolder) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT SelectDriver(const std::string& driverName, const std::string& type) = 0;
    // Makes the driver current and test-opens its device; the device stays open only
    // when streaming was running, and streaming then restarts on it.
    virtual HRESULT SelectDriverAt(int index) = 0;
    virtual HRESULT ReleaseDriver(int* previousIndex) = 0;
    virtual HRESULT GetDriverFolder(std::string& folder) const = 0;
    virtual HRESULT GetParentWindow(void** parent) const = 0;
    virtual HRESULT GetDriverCount(int* count) const = 0;
    virtual HRESULT GetDriverNamesOfType(const std::string& type, std::vector<std::string>& names) const = 0;
    // The list becomes the names of the last Open; E_FAIL while not open.
    virtual HRESULT GetDriverNames(std::vector<std::string>& names) const = 0;
    virtual HRESULT GetTypeNamesOfDriver(const std::string& driverName, std::vector<std::string>& types) const = 0;
    virtual HRESULT GetDriverTypeNames(std::vector<std::string>& types) const = 0;
    [[nodiscard]] virtual bool IsDriverSelected() const = 0;
    virtual HRESULT GetDriverSettingsByName(DriverDeviceRecord* out, const std::string& driverName,
                                            const std::string& type) const = 0;
    // A negative index gives the current record. E_FAIL while a page is open.
    virtual HRESULT GetDriverSettings(DriverDeviceRecord* out, int index) const = 0;
    virtual HRESULT GetSelectedDriverIndex(int* index) const = 0;
    virtual HRESULT OpenSettingsPageByName(const std::string& driverName, const std::string& type, void* parent,
                                           int x, int y) = 0;
    // Closes the device (and stops streaming) while the page is open; a negative index
    // means the current driver. A null parent validates the settings only.
    virtual HRESULT OpenSettingsPage(int index, void* parent, int x, int y) = 0;
    // Takes the page's settings into the driver's edit record, then reopens the device
    // and restarts streaming when the page interrupted them.
    virtual HRESULT CloseSettingsPage(int* index) = 0;
    // Closes the page without taking its settings, and restores the device likewise.
    virtual HRESULT CancelSettingsPage(int* index) = 0;
    virtual HRESULT GetSettingsPageSizeByName(int* width, int* height, const std::string& driverName,
                                              const std::string& type) = 0;
    virtual HRESULT GetSettingsPageSize(int* width, int* height, int index) = 0;
    [[nodiscard]] virtual bool IsSettingsPageOpen() const = 0;
    [[nodiscard]] virtual bool IsDeviceOpen() const = 0;
    [[nodiscard]] virtual bool IsStreaming() const = 0;
    [[nodiscard]] virtual bool IsOpen() const = 0;
    virtual HRESULT GetDsDeviceNames(std::string* inputDevice, std::string* outputDevice) = 0;
    virtual HRESULT GetMmeDeviceNames(std::string* inputDevice, std::string* outputDevice) = 0;
    virtual HRESULT GetAsioDeviceNames(std::string* inputDevice, std::string* outputDevice) = 0;
    // The device names of the family's remembered driver (empty type: "DS").
    virtual HRESULT GetFamilyDeviceNames(const std::string& type, std::string* inputDevice,
                                         std::string* outputDevice) = 0;
    [[nodiscard]] virtual int GetFramesPerBuffer() const = 0;
    // The device channels the module chose for the open device, at most 6 each.
    virtual HRESULT GetChannelMaps(std::vector<uint32_t>& inputs, std::vector<uint32_t>& outputs) const = 0;
};
