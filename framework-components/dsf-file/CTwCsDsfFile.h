#pragma once
// The DSF file component: its class, which answers for DSF files while a DSD ASIO
// driver is configured, and its file object, which reports a file's format, duration,
// size and tags and writes changed tags back when it is closed.

#include "framework-components/ComponentModule.h"
#include "framework-components/dsf-file/DsfFileIn.h"

#include "platform/com/ComPtr.h"
#include "platform/framework/TwCs.h"

#include <memory>
#include <optional>
#include <string>

namespace twcsdsf {

using platform::BStr;
using platform::IID;
using platform::Variant;
using namespace platform::twcs;

class CTwCsDsfFileClass final : public platform::ComObject<ITwCsClass> {
public:
    [[nodiscard]] static HRESULT Make(platform::IUnknown* outer, const IID& iid, void** out) noexcept;

    HRESULT OpenClass(int32_t option) noexcept override;
    HRESULT CloseClass() noexcept override;
    HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept override;
    HRESULT GetObject(const IID& riidSource, ITwCsMedia* source, const IID& riidObject, void** out) noexcept override;
    HRESULT GetConverter(const IID&, ITwCsMedia*, const IID&, ITwCsMedia*, const IID&, void** out) noexcept override;
    HRESULT GetReader(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override;
    HRESULT GetWriter(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override;

private:
    fwcomp::ObjectCount m_count;
};

class CTwCsDsfFileObject final : public platform::ComObject<ITwCsObject, ITwCsItem> {
public:
    [[nodiscard]] static HRESULT Make(platform::IUnknown* outer, const IID& iid, void** out) noexcept;

    HRESULT SetObjectCsManager(const IID& riid, platform::IUnknown* manager) noexcept override;
    HRESULT SetObjectSource(const IID& riidSource, ITwCsMedia* source) noexcept override;
    HRESULT OpenObject(int32_t openMode) noexcept override;
    // Fails when changed tags could not be written.
    HRESULT CloseObject() noexcept override;

    HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept override;
    HRESULT GetAllProperties(int32_t* count, int32_t** propertyIds, Variant** values) noexcept override;
    HRESULT PutProperty(int32_t propertyId, const Variant& value) noexcept override;
    HRESULT ReservedMethod(intptr_t, intptr_t) noexcept override;
    HRESULT GetMedia(const IID& riid, void** out) noexcept override;

    ~CTwCsDsfFileObject() override;

private:
    HRESULT TextTag(long key, Variant* value);
    HRESULT Picture(Variant* value);
    HRESULT PutPicture(const Variant& value);

    fwcomp::ObjectCount m_count;
    std::optional<std::string> m_path;
    std::unique_ptr<SDSDHeader> m_header;
    platform::ComPtr<ITwCsManager> m_manager;
    bool m_opened = false;
    std::unique_ptr<CDSDFileIn> m_reader;
};

// The property ids of a file object, in the order GetAllProperties gives them.
inline constexpr int32_t kDsfPropertyIds[22] = {11110, 11112, 400, 102, 107, 108, 113, 114, 115, 130, 110,
                                                112,   401,   -3,  129, 226, 212, 218, 216, 214, 511, 11182};

// The registration keys of the module (written at DllRegisterServer).
[[nodiscard]] HRESULT RegisterDsfFileServer(const std::string& modulePath) noexcept;
[[nodiscard]] HRESULT UnregisterDsfFileServer() noexcept;
[[nodiscard]] HRESULT DsfFileClassObject(const platform::CLSID& clsid, const IID& iid, void** out) noexcept;
[[nodiscard]] HRESULT DsfFileClassInfo(int32_t reserved, platform::CLSID* clsid, int32_t* category,
                                       int32_t* kind) noexcept;

} // namespace twcsdsf
