#pragma once
// The CD-R writer class of the media framework. The framework core creates one,
// opens it, asks it for the list of recorders and for an object or a converter of
// one drive, and forwards the device notices that the class turns into device events
// for the client's device callback. A drive is named by a device ID: the class's
// CLSID text, a blank and the drive letter.

#include "cdr-writer/TwCsCdrEvent.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCs.h"

#include <atomic>
#include <string>
#include <vector>

class CTwCsCdrClass final
    : public CTwCsCdrEvent,
      public platform::ComObject<platform::twcs::ITwCsClass, platform::twcs::ITwCsClassDevices> {
public:
    static constexpr uint32_t kDevModeChangeMessage = 27;

    explicit CTwCsCdrClass(TwCsCdrPartners partners = {});

    // The class CLSID in braces, upper case.
    [[nodiscard]] static std::string ClassIdText();
    // The drive index of a device ID of this class; false for any other text.
    [[nodiscard]] static bool ParseDeviceId(const std::string& id, int32_t& driveIndex);
    // The maker the module's object map uses.
    [[nodiscard]] static HRESULT Make(platform::IUnknown* outer, const platform::IID& iid, void** out) noexcept;

    // ITwCsClass
    HRESULT OpenClass(int32_t option) noexcept override;
    HRESULT CloseClass() noexcept override;
    HRESULT GetProperty(int32_t propertyId, platform::Variant* value) noexcept override;
    HRESULT GetObject(const platform::IID& riidSource, platform::twcs::ITwCsMedia* source,
                      const platform::IID& riidObject, void** out) noexcept override;
    HRESULT GetConverter(const platform::IID& riidSource, platform::twcs::ITwCsMedia* source,
                         const platform::IID& riidDestination, platform::twcs::ITwCsMedia* destination,
                         const platform::IID& riidConverter, void** out) noexcept override;
    HRESULT GetReader(const platform::IID&, platform::twcs::ITwCsMedia*, const platform::IID&,
                      void** out) noexcept override;
    HRESULT GetWriter(const platform::IID&, platform::twcs::ITwCsMedia*, const platform::IID&,
                      void** out) noexcept override;

    // ITwCsClassDevices
    HRESULT EnumObjects(const platform::IID& riidFilter, platform::twcs::ITwCsMedia* filter,
                        const platform::IID& riidList, void** list) noexcept override;
    HRESULT SetDeviceCallback(const platform::IID& riid, platform::IUnknown* callback) noexcept override;
    HRESULT OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) noexcept override;
    HRESULT ReservedMethod(intptr_t) noexcept override { return S_OK; }

    bool OpenDevices() override;
    void CloseDevices() override;
    // Each drive's device ID in list order (empty for a drive without a device).
    size_t GetDeviceIDs(std::vector<std::string>& ids);

protected:
    std::string GetDeviceID(int32_t driveIndex) override;
    void OnDeviceEventCallback(int32_t driveIndex, const std::string& deviceId, int32_t event) override;

private:
    ~CTwCsCdrClass() override;

    // The drive index of a descriptor's device ID, after the class-kind checks.
    int32_t DriveIndexOf(platform::twcs::ITwCsMedia& media);
    void CreateObject(platform::twcs::ITwCsMedia* source, int32_t driveIndex, const platform::IID& iid, void** out);
    void CreateConverter(platform::twcs::ITwCsMedia* source, int32_t driveIndex,
                         platform::twcs::ITwCsMedia* destination, const platform::IID& iid, void** out);

    // Not owned: whoever set it keeps it alive while the class may call it.
    std::atomic<platform::twcs::ITwCsDeviceCallback*> m_callback{nullptr};
};
