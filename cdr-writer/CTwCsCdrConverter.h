#pragma once
// The CD-R converter: erases a rewritable disc, writes an audio disc or a data disc
// on one drive. The class makes one per request with the drive's record and the
// access layer; the client gives it a source (what to write), a destination (the
// drive and how to write) and a callback, opens it and starts the work through
// ITwCsCdrConverter or ITwCsPlayControl. Preconditions are checked in a fixed order;
// the job runs on the burning base's threads and reports through the callback.
//
// Open takes the drive's machine-wide converter marker, so one open converter per
// drive exists across processes. Every method but the manager and callback setters
// holds the job lock (re-entrant: Play and Stop call the converter's own methods).

#include "cdr-writer/TwCsCdrBurning.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCs.h"
#include "platform/ipc/NamedLock.h"

#include <atomic>
#include <memory>

struct ITwCsCdrConverter : platform::IUnknown {
    static constexpr platform::IID kIid{
        0xCE50A127, 0x4425, 0x416C, {0xB6, 0xE5, 0xB6, 0x83, 0xC1, 0x4C, 0x0E, 0x7C}};
    // 1 quick erase, 2 full erase.
    virtual HRESULT FormatMedia(int32_t formatMethod) noexcept = 0; // 3
    virtual HRESULT WriteAudio() noexcept = 0;                      // 4
    virtual HRESULT WriteDataImage() noexcept = 0;                  // 5
    virtual HRESULT AbortFormat() noexcept = 0;                     // 6
    virtual HRESULT AbortWrite() noexcept = 0;                      // 7

protected:
    ~ITwCsCdrConverter() = default;
};

class CTwCsCdrConverter final
    : public CTwCsCdrBurning,
      public platform::ComObject<platform::twcs::ITwCsConverter, platform::twcs::ITwCsPlayControl, ITwCsCdrConverter> {
public:
    // Content words of the destination (sub kind << 16 | kind).
    static constexpr uint32_t kAudioDisc = 0x01000108;
    static constexpr uint32_t kDataDisc = 0x01070107;
    static constexpr uint32_t kDataDiscAlt = 0x0112010E;
    // Time formats.
    static constexpr int32_t kPercent = 64;
    static constexpr int32_t kSectors = 128;
    // Destination write modes besides the two write methods.
    static constexpr int32_t kModeFormat = 8;

    explicit CTwCsCdrConverter(platform::Clock& clock = platform::SystemClock());

    // The maker the module's object map uses: a plain instance without a drive.
    [[nodiscard]] static HRESULT Make(platform::IUnknown* outer, const platform::IID& iid, void** out) noexcept;

    // The class hands these over before the converter is used; E_FAIL for null.
    HRESULT SetDrive(CTwCsCdrDrivePtr drive) noexcept;
    HRESULT SetAccess(std::shared_ptr<CTwCsCdrAccess> access) noexcept;

    // ITwCsConverter
    HRESULT SetConverterCsManager(const platform::IID& riid, platform::IUnknown* manager) noexcept override;
    HRESULT SetConverterSource(const platform::IID& riid, platform::twcs::ITwCsMedia* source) noexcept override;
    HRESULT SetConverterDestination(const platform::IID& riid,
                                    platform::twcs::ITwCsMedia* destination) noexcept override;
    HRESULT SetConverterCallback(const platform::IID& riid, platform::IUnknown* callback) noexcept override;
    HRESULT OpenConverter(int32_t option) noexcept override;
    HRESULT CloseConverter() noexcept override;

    // ITwCsCdrConverter
    HRESULT FormatMedia(int32_t formatMethod) noexcept override;
    HRESULT WriteAudio() noexcept override;
    HRESULT WriteDataImage() noexcept override;
    HRESULT AbortFormat() noexcept override;
    HRESULT AbortWrite() noexcept override;

    // ITwCsPlayControl
    HRESULT GetPlayCaps(int32_t* caps) noexcept override;
    HRESULT Play() noexcept override;
    HRESULT Stop() noexcept override;
    HRESULT Pause(int32_t) noexcept override { return platform::twcs::TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod7(intptr_t, intptr_t) noexcept override { return platform::twcs::TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod8(intptr_t) noexcept override { return platform::twcs::TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod9() noexcept override { return platform::twcs::TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod10() noexcept override { return platform::twcs::TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod11() noexcept override { return platform::twcs::TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod12(intptr_t, intptr_t) noexcept override { return platform::twcs::TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod13(intptr_t, intptr_t) noexcept override { return platform::twcs::TWCS_E_NOTSUPPORTED; }
    HRESULT GetDuration(int64_t* duration) noexcept override;
    HRESULT GetPosition(int64_t* position) noexcept override;
    HRESULT Seek(uint32_t, uint32_t) noexcept override { return platform::twcs::TWCS_E_NOTSUPPORTED; }
    HRESULT GetTimeFormatCaps(int32_t* caps) noexcept override;
    HRESULT GetTimeFormat(int32_t* format) noexcept override;
    HRESULT SetTimeFormat(int32_t format) noexcept override;
    HRESULT GetState(int32_t* state) noexcept override;

protected:
    void NotifyEraseEvent(int32_t type, int32_t value) override;
    void NotifyWriteEvent(int32_t type, int32_t value) override;

private:
    ~CTwCsCdrConverter() override;

    [[nodiscard]] uint32_t ContentWord() const;
    [[nodiscard]] int32_t DestinationInt(int32_t id) const;
    void CheckWritable(bool data) const;
    void Notify(int32_t event, int32_t state, int32_t value) noexcept;
    // The totals behind GetDuration and GetPosition for the current description.
    void Totals(uint64_t& total, uint64_t& written) const;

    std::unique_ptr<platform::NamedLock> m_marker;
    platform::ComPtr<platform::twcs::ITwCsManager> m_manager;
    platform::ComPtr<platform::twcs::ITwCsMedia> m_source;
    platform::ComPtr<platform::twcs::ITwCsMedia> m_destination;
    // Not owned: the client keeps its callback alive while the converter lives.
    std::atomic<platform::twcs::ITwCsConverterCallback*> m_callback{nullptr};
    platform::BStr m_tag;
    int32_t m_timeFormat = kPercent;
    std::atomic<int32_t> m_lastEraseValue{0};
};
