#pragma once
// The CD-R object: one recorder as a client sees it. It answers everything about the
// drive and its medium from the records the class keeps current and from the access
// layer, mapping the disc writer's codes to the framework's values; it also holds
// and releases the drive against other writers and ejects the medium.
//
// Open takes the drive's machine-wide object marker (independent of the converter's).
// Every method of ITwCsCdrObject holds the object's lock.

#include "cdr-writer/CTwCsCdrDrive.h"
#include "cdr-writer/TwCsCdrAccess.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCs.h"
#include "platform/ipc/NamedLock.h"

#include <memory>
#include <mutex>

struct ITwCsCdrObject : platform::IUnknown {
    static constexpr platform::IID kIid{
        0xBF35A6B3, 0xE364, 0x4F94, {0xAF, 0x35, 0x02, 0xBD, 0x81, 0x3C, 0xA2, 0x61}};
    virtual HRESULT LockDrive() noexcept = 0;                                                    // 3
    virtual HRESULT UnlockDrive(int32_t half) noexcept = 0;                                      // 4
    virtual HRESULT GetDeviceName(platform::BStr* name) noexcept = 0;                            // 5
    virtual HRESULT GetDriveRoot(platform::BStr* root) noexcept = 0;                             // 6
    // Arrays in task memory (CoTaskMemFree); null with a count of 0 when empty.
    virtual HRESULT GetSupportedMediaTypes(int32_t* count, int32_t** types) noexcept = 0;        // 7
    virtual HRESULT GetSupportedWriteSpeeds(int32_t reserved, int32_t* count, int32_t** speeds) noexcept = 0; // 8
    virtual HRESULT GetDriveType(int32_t* type) noexcept = 0;                                    // 9
    virtual HRESULT GetMediaType(int32_t* type) noexcept = 0;                                    // 10
    virtual HRESULT GetDiscType(int32_t* type) noexcept = 0;                                     // 11
    virtual HRESULT GetMediaState(int32_t* state) noexcept = 0;                                  // 12
    virtual HRESULT GetSupportedCDTextCodePages(int32_t* count, int32_t** pages) noexcept = 0;   // 13
    virtual HRESULT IsSupportedCDTextCodePage(int32_t* supported, int32_t codePage) noexcept = 0; // 14
    virtual HRESULT EjectMedia() noexcept = 0;                                                   // 15
    virtual HRESULT GetAvailableBytes(double* bytes) noexcept = 0;                               // 16
    virtual HRESULT GetCapacityBytes(double* bytes) noexcept = 0;                                // 17
    virtual HRESULT GetSectorPerBytes(int32_t* dataCd, int32_t* audioCd) noexcept = 0;           // 18
    virtual HRESULT GetTotalSector(int32_t* sectors) noexcept = 0;                               // 19
    virtual HRESULT GetFreeSector(int32_t* sectors) noexcept = 0;                                // 20
    virtual HRESULT IsMediaInserted(int32_t* inserted) noexcept = 0;                             // 21
    virtual HRESULT IsFormattableMedia(int32_t* formattable) noexcept = 0;                       // 22
    virtual HRESULT IsWritableMedia(int32_t* writable) noexcept = 0;                             // 23
    virtual HRESULT IsBlankMedia(int32_t* blank) noexcept = 0;                                   // 24
    virtual HRESULT GetVolumeName(platform::BStr* name) noexcept = 0;                            // 25
    virtual HRESULT GetMaxFileNameLength(int32_t* length) noexcept = 0;                          // 26
    virtual HRESULT GetMaxVolumeNameLength(int32_t* length) noexcept = 0;                        // 27
    virtual HRESULT AdjustVolumeName(const platform::BStr& name, platform::BStr* adjusted) noexcept = 0; // 28
    virtual HRESULT AdjustFileName(const platform::BStr& name, platform::BStr* adjusted) noexcept = 0;   // 29
    // S_OK when the text fits after adjusting, S_FALSE otherwise.
    virtual HRESULT AdjustCDText(int32_t category, const platform::BStr& text, int32_t codePage,
                                 platform::BStr* adjusted) noexcept = 0;                         // 30
    // Each Variant holds a BStrArray (titles, performers) of equal length.
    virtual HRESULT IsExceedCDTextMaxLenght(const platform::Variant& titles, const platform::Variant& performers,
                                            int32_t* exceed) noexcept = 0;                       // 31
    virtual HRESULT SetUseDvdPRDL(int32_t use) noexcept = 0;                                     // 32
    virtual HRESULT SetUseDvdRDL(int32_t use) noexcept = 0;                                      // 33

protected:
    ~ITwCsCdrObject() = default;
};

class CTwCsCdrObject final
    : public platform::ComObject<platform::twcs::ITwCsObject, platform::twcs::ITwCsItem,
                                 platform::twcs::ITwCsObjectExtra, ITwCsCdrObject> {
public:
    // Framework media-type bits.
    enum : int32_t {
        kMediaUnknown = 0x1, kMediaCdRom = 0x2, kMediaCdR = 0x4, kMediaCdRw = 0x8, kMediaDvdRom = 0x10,
        kMediaDvdMinusR = 0x40, kMediaDvdMinusRw = 0x80, kMediaDvdPlusR = 0x100, kMediaDvdPlusRw = 0x200,
    };
    // Disc types.
    enum : int32_t {
        twCdrDisc_Blank = 1,
        twCdrDisc_CDDA = 2,
        twCdrDisc_DataDisc = 4,
        twCdrDisc_NonClosedDataDisc = 8
    };
    static constexpr int kEjectRounds = 10;
    static constexpr uint32_t kEjectWaitMs = 100;

    explicit CTwCsCdrObject(platform::Clock& clock = platform::SystemClock());

    // Mappings of the disc writer's codes; false for a code without a row.
    [[nodiscard]] static bool MapDriveType(int32_t driveClass, int32_t& out) noexcept;
    [[nodiscard]] static bool MapMediaType(int32_t mediumType, int32_t& out) noexcept;
    [[nodiscard]] static bool MapMediaState(int32_t discKind, int32_t& out) noexcept;

    // The maker the module's object map uses: a plain instance without a drive.
    [[nodiscard]] static HRESULT Make(platform::IUnknown* outer, const platform::IID& iid, void** out) noexcept;

    // The class hands these over when it makes the object; E_FAIL for null.
    HRESULT SetDrive(CTwCsCdrDrivePtr drive) noexcept;
    HRESULT SetAccess(std::shared_ptr<CTwCsCdrAccess> access) noexcept;

    // ITwCsObject
    HRESULT SetObjectCsManager(const platform::IID& riid, platform::IUnknown* manager) noexcept override;
    HRESULT SetObjectSource(const platform::IID& riid, platform::twcs::ITwCsMedia* source) noexcept override;
    HRESULT OpenObject(int32_t openMode) noexcept override;
    HRESULT CloseObject() noexcept override;

    // ITwCsItem
    HRESULT GetProperty(int32_t propertyId, platform::Variant* value) noexcept override;
    HRESULT GetAllProperties(int32_t* count, int32_t** propertyIds, platform::Variant** values) noexcept override;
    HRESULT PutProperty(int32_t, const platform::Variant&) noexcept override
    {
        return platform::twcs::TWCS_E_NOTSUPPORTED;
    }
    HRESULT ReservedMethod(intptr_t, intptr_t) noexcept override { return platform::twcs::TWCS_E_NOTSUPPORTED; }
    HRESULT GetMedia(const platform::IID&, void** out) noexcept override
    {
        if (out)
            *out = nullptr;
        return platform::twcs::TWCS_E_NOTSUPPORTED;
    }

    // ITwCsObjectExtra
    HRESULT ExtraMethod1(intptr_t) noexcept override { return platform::twcs::TWCS_E_NOTSUPPORTED; }
    HRESULT ExtraMethod2(intptr_t) noexcept override { return platform::twcs::TWCS_E_NOTSUPPORTED; }
    HRESULT ExtraMethod3(intptr_t, intptr_t, intptr_t) noexcept override
    {
        return platform::twcs::TWCS_E_NOTSUPPORTED;
    }
    HRESULT ExtraMethod4(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) noexcept override
    {
        return platform::twcs::TWCS_E_NOTSUPPORTED;
    }

    // ITwCsCdrObject
    HRESULT LockDrive() noexcept override;
    HRESULT UnlockDrive(int32_t half) noexcept override;
    HRESULT GetDeviceName(platform::BStr* name) noexcept override;
    HRESULT GetDriveRoot(platform::BStr* root) noexcept override;
    HRESULT GetSupportedMediaTypes(int32_t* count, int32_t** types) noexcept override;
    HRESULT GetSupportedWriteSpeeds(int32_t reserved, int32_t* count, int32_t** speeds) noexcept override;
    HRESULT GetDriveType(int32_t* type) noexcept override;
    HRESULT GetMediaType(int32_t* type) noexcept override;
    HRESULT GetDiscType(int32_t* type) noexcept override;
    HRESULT GetMediaState(int32_t* state) noexcept override;
    HRESULT GetSupportedCDTextCodePages(int32_t* count, int32_t** pages) noexcept override;
    HRESULT IsSupportedCDTextCodePage(int32_t* supported, int32_t codePage) noexcept override;
    HRESULT EjectMedia() noexcept override;
    HRESULT GetAvailableBytes(double* bytes) noexcept override;
    HRESULT GetCapacityBytes(double* bytes) noexcept override;
    HRESULT GetSectorPerBytes(int32_t* dataCd, int32_t* audioCd) noexcept override;
    HRESULT GetTotalSector(int32_t* sectors) noexcept override;
    HRESULT GetFreeSector(int32_t* sectors) noexcept override;
    HRESULT IsMediaInserted(int32_t* inserted) noexcept override;
    HRESULT IsFormattableMedia(int32_t* formattable) noexcept override;
    HRESULT IsWritableMedia(int32_t* writable) noexcept override;
    HRESULT IsBlankMedia(int32_t* blank) noexcept override;
    HRESULT GetVolumeName(platform::BStr* name) noexcept override;
    HRESULT GetMaxFileNameLength(int32_t* length) noexcept override;
    HRESULT GetMaxVolumeNameLength(int32_t* length) noexcept override;
    HRESULT AdjustVolumeName(const platform::BStr& name, platform::BStr* adjusted) noexcept override;
    HRESULT AdjustFileName(const platform::BStr& name, platform::BStr* adjusted) noexcept override;
    HRESULT AdjustCDText(int32_t category, const platform::BStr& text, int32_t codePage,
                         platform::BStr* adjusted) noexcept override;
    HRESULT IsExceedCDTextMaxLenght(const platform::Variant& titles, const platform::Variant& performers,
                                    int32_t* exceed) noexcept override;
    HRESULT SetUseDvdPRDL(int32_t use) noexcept override;
    HRESULT SetUseDvdRDL(int32_t use) noexcept override;

private:
    ~CTwCsCdrObject() override;

    // Refills the drive's media record from the drive unless a job runs on it.
    void ReadMediumAgain();
    // Throw E_FAIL without a drive record (or access layer).
    CTwCsCdrDrive& DriveOrThrow() const;
    CTwCsCdrAccess& AccessOrThrow() const;
    // The media record with an inserted medium; TW_E_CDR_MEDIA_NOT_INSERTED otherwise.
    const CTwCsCdrMedia& InsertedMedia() const;
    // The body under the object's lock and the component's method frame.
    template <typename Body>
    HRESULT Locked(const char* scope, Body&& body) noexcept;

    platform::Clock& m_clock;
    std::recursive_mutex m_lock;
    std::unique_ptr<platform::NamedLock> m_marker;
    platform::ComPtr<platform::twcs::ITwCsManager> m_manager;
    platform::ComPtr<platform::twcs::ITwCsMedia> m_source;
    CTwCsCdrDrivePtr m_drive;
    std::shared_ptr<CTwCsCdrAccess> m_access;
    bool m_useLargeDvdPlusR = true;
    bool m_useLargeDvdMinusR = true;
};
