#pragma once
// The one place where the CD-R component talks to the disc writer (Burnwick's
// IPrimoCdrDataWriterMV) and to the CD helper. One instance per opened CD-R class,
// shared by the class, its objects and converters, and used from their calling
// threads, the burning threads and the status threads at once.
//
// Design:
// - Partners are made on first use from the modules in the component's own folder
//   (a failure gives the loader's result, again on each use); tests hand in makers.
// - Operations that change a drive hold the layer's lock (recursive: a locked
//   operation may call another). Partner creation has a lock of its own and the
//   CD-Text length cache another, taken in that order after the layer's lock, so the
//   unlocked queries may run beside the locked operations.
// - Throwing operations raise CTwCsException with the failing HRESULT and an empty
//   key; the queries marked so catch, log at level 0 and answer a neutral value.
// - Retry sleeps run on the injected clock.
// - Unit ids: the low byte is the drive letter, bits 16-23 the target id and bits
//   24-31 the host adapter.

#include "cdr-writer/CTwCsCdrDrive.h"
#include "disc-writer/IPrimoCdrDataWriterMV.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/cdhelper/CdHelper.h"
#include "platform/sync/Clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct TwCsCdrPartners {
    // Each makes its partner; empty = from the component's folder.
    std::function<HRESULT(platform::ComPtr<IPrimoCdrDataWriterMV>&)> makeWriter;
    std::function<HRESULT(platform::ComPtr<platform::cdhelper::ICdDataImageHelper>&)> makeDataHelper;
    std::function<HRESULT(platform::ComPtr<platform::cdhelper::ICdTextHelper>&)> makeTextHelper;
    // Makes a class of the framework core (media descriptors and lists); empty = from
    // the core's module in the component's folder.
    std::function<HRESULT(const platform::CLSID&, const platform::IID&, void**)> makeCoreObject;
    platform::Clock* clock = nullptr; // empty = the system clock
};

// A class of the framework core through the partners' maker or from the core's module.
[[nodiscard]] HRESULT MakeCoreObject(const TwCsCdrPartners& partners, const platform::CLSID& clsid,
                                     const platform::IID& iid, void** out) noexcept;

class CTwCsCdrAccess {
public:
    static constexpr int32_t kDefaultMaxVolumeName = 16;
    static constexpr int32_t kDefaultMaxFileName = 64;
    static constexpr int32_t kDefaultCdTextLength = 255;
    static constexpr uint32_t kNoUnit = 0xFFFFFFFFu;

    explicit CTwCsCdrAccess(TwCsCdrPartners partners = {});
    virtual ~CTwCsCdrAccess();
    CTwCsCdrAccess(const CTwCsCdrAccess&) = delete;
    CTwCsCdrAccess& operator=(const CTwCsCdrAccess&) = delete;

    // No lock; Burnwick's result is answered, not thrown. Both log what they got.
    [[nodiscard]] virtual HRESULT GetUnitStatus(uint32_t unit, uint32_t* command, uint32_t* sense, uint32_t* asc,
                                                uint32_t* ascq);
    [[nodiscard]] virtual HRESULT GetRunningStatus(uint32_t unit, uint32_t* current, uint32_t* total);

    // Partner getters: no lock, no scope; throw when the partner cannot be made. The
    // CD-Text helper is handed the writer's code pages and limits when it is made.
    [[nodiscard]] IPrimoCdrDataWriterMV& GetPrimoWriter();
    [[nodiscard]] platform::cdhelper::ICdTextHelper& GetCdTextHelper();
    [[nodiscard]] platform::cdhelper::ICdDataImageHelper& GetDataHelper();

    // Queries that never throw.
    [[nodiscard]] int32_t GetUnitCount();                      // -1 on failure
    [[nodiscard]] uint32_t GetUnitByIndex(uint32_t index);     // kNoUnit on failure
    [[nodiscard]] bool IsMediaExistsByUnit(uint32_t unit);
    // Has the writer look at the unit's disc afresh at its next question instead of
    // answering from what it read a moment ago.
    void ForgetKnownDisc(uint32_t unit) noexcept;
    // Refills media (the caller resets it before a refresh); false when no disc is in
    // (only the inserted flag is then touched) or it could not be read.
    [[nodiscard]] bool GetMediaByUnit(uint32_t unit, CTwCsCdrMedia& media);

    // Throw on failure.
    bool GetDeviceByUnit(uint32_t unit, CTwCsCdrDevice& device);
    bool GetDeviceByIndex(uint32_t index, CTwCsCdrDevice& device);

    // Locked, throwing.
    [[nodiscard]] int32_t GetMaxVolumeNameLength();
    [[nodiscard]] int32_t GetMaxFileNameLength();
    [[nodiscard]] std::string AdjustVolumeName(const std::string& name);
    [[nodiscard]] std::string AdjustFileName(const std::string& name);
    // The writer's code pages; the caller frees *pages with CoTaskMemFree.
    void GetSupportedCDTextCodePages(int32_t& count, int32_t*& pages);
    [[nodiscard]] bool IsSupportedCDTextCodePage(int32_t codePage);
    // Cached per category; kDefaultCdTextLength when the writer cannot say.
    [[nodiscard]] int32_t GetOneCDTextMaxLength(int32_t category);
    // Locks an unlocked unit, trying three times 100 ms apart.
    void LockUnit(uint32_t unit, bool forWrite);
    // Unlocks a locked unit (half: keeps the drive held for the job's next step).
    void UnlockUnit(uint32_t unit, bool half);
    void MoveMedium(uint32_t unit, bool eject);
    void EraseMedium(uint32_t unit, bool full);
    void AbortErase(uint32_t unit);
    void AbortAudio(uint32_t unit);
    void AbortDataImage(uint32_t unit);

    // ---- writing (locked, throwing; called in this order by the burning jobs) ----
    // Disc paths longer than kMaxDiscPath characters are refused with E_FAIL.
    static constexpr size_t kMaxDiscPath = 240;
    void NewDataImage();
    void AddFolder(int32_t index, const std::string& discPath);
    // The source file's size goes to the data helper with the path on the disc.
    void AddFile(int32_t index, const std::string& discPath, const std::string& sourcePath);
    // Lays the image out and hands the folders (items 0 to folderCount - 1), then the
    // files that have a source path (items folderCount + j), to the writer, then writes.
    void WriteDataImage(uint32_t unit, int32_t folderCount, int32_t fileCount,
                        const std::vector<std::string>& sources, const std::string* volumeName, bool trackLoad,
                        bool close, uint32_t flags, uint32_t speed);
    void NewAudio();
    // The disc's texts first, then one pair per track; an empty text is sent as " ",
    // a text past its category's limit throws E_FAIL.
    void AddCDText(const std::string& title, const std::string& performer);
    void AddAudio(const std::string& sourcePath, uint32_t preGap);
    // Hands the CD-Text lists of every code page to the writer as the helper's bytes,
    // then starts the write. text is accepted and not used.
    void WriteAudio(uint32_t unit, uint32_t flags, uint32_t speed, const std::string& text, bool withCdText);
    // True when a title or performer would pass its limit (the texts are cleared after).
    [[nodiscard]] bool IsExceedCDTextMaxLenght(const std::vector<std::string>& titles,
                                               const std::vector<std::string>& performers);
    // The text as the European block holds it; true only when the helper answers S_OK.
    [[nodiscard]] bool AdjustCDText(int32_t category, const std::string& text, int32_t codePage,
                                    std::string& adjusted);

    // The code pages the CD-Text helper was given (empty before it was made).
    [[nodiscard]] std::vector<int32_t> CodePages() const;

private:
    int32_t CachedCdTextMaxLength(IPrimoCdrDataWriterMV& writer, int32_t category);
    void InitialiseCdText(platform::cdhelper::ICdTextHelper& helper);
    void Abort(uint32_t unit);

    TwCsCdrPartners m_makers;
    platform::Clock& m_clock;
    platform::ComPtr<IPrimoCdrDataWriterMV> m_writer;
    platform::ComPtr<platform::cdhelper::ICdTextHelper> m_textHelper;
    platform::ComPtr<platform::cdhelper::ICdDataImageHelper> m_dataHelper;
    std::map<int32_t, int32_t> m_lengthCache;
    std::vector<int32_t> m_codePages;
    std::recursive_mutex m_lock;           // operations that change a drive
    mutable std::recursive_mutex m_partnerLock; // partner creation, code pages
    std::mutex m_cacheLock;                // the length cache
};

// A drive's hold: the first holder locks the unit for writing; each further holder
// only counts.
void HoldDrive(CTwCsCdrDrive& drive, CTwCsCdrAccess& access);
// Does nothing while the drive is not held. half unlocks the unit and keeps the hold
// (the job's next step takes it up again); otherwise one holder less, and the last
// one sets the drive's unlock event.
void ReleaseDrive(CTwCsCdrDrive& drive, CTwCsCdrAccess& access, bool half);
