#pragma once
// The engine host's model of the machine's optical drives, and the one lock that
// serialises everything Burnwick does.
//
// Design:
// - Units sit in 26 slots by letter; the compact list holds those with an identifier,
//   in letter order. The per-process compilation (audio tracks, CD-Text, data tree)
//   lives here too.
// - The table lock is re-entrant for its owning thread. The only long wait under it,
//   the disc stabilisation of up to 20 s, gives the lock up while it sleeps, so other
//   callers are not held for the whole time; a second refresh of the same unit waits
//   for the first.
// - Drive blocking: three counted levels per unit with a record stack (newest last);
//   an operation guard holds level 1 for each engine operation on a unit. The first
//   write lock keeps the machine awake; with LockSameHost, drives on one host adapter
//   are locked together.
// - Every wait goes through the injected clock, so tests run the long waits at once.

#include "disc-writer/CImageFolder.h"
#include "disc-writer/CPrimoBinder.h"
#include "disc-writer/CPrimoUnit.h"
#include "platform/keepawake/IKeepAwake.h"
#include "platform/Result.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A mutex that its owner may take again, and give up entirely around a sleep.
class CTableLock final {
public:
    void lock();
    void unlock();
    // Sleeps ms on clock with the lock given up, when this thread holds it.
    void SleepUnlocked(platform::Clock& clock, uint32_t ms);

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    unsigned m_depth = 0;
};

struct CAudioTrack {
    std::string path;
    uint32_t preGap = 0;
};

// One CD-Text list: lines each ended by CR LF.
struct CCdTextList {
    static constexpr size_t kCapacity = 2000;
    std::string text;
    uint32_t lines = 0;
};

struct CCdTextBlock {
    CCdTextList lists[3]; // title, performer, composer
};

inline constexpr uint32_t kCodePageEuropean = 0xFF000000u;
inline constexpr uint32_t kCodePageJapanese = 0xFF000080u;

// The table's drives and what their operations share: the engine's state, the units
// in 26 slots by letter and the compact list of those with an identifier (in letter
// order), the LockSameHost flag, the application name the drives are blocked under,
// the re-entry flags of an operation's start and end, and the keep-awake state.
struct CUnitSet {
    bool engineStarted = false;
    uint32_t release = 0;
    std::array<std::unique_ptr<CPrimoUnit>, 26> slots;
    std::vector<CPrimoUnit*> list;
    bool lockSameHost = false;
    std::string appName;
    bool startReentry = false;
    bool endReentry = false;
    uint32_t keepAwakeCount = 0;
    uint32_t screenSaverCount = 0;
    bool screenSaverWasActive = false; // at the first write
};

class CUnitTable final : public CPrimoBinder {
public:
    CUnitTable(std::unique_ptr<primo::IPrimoEngine> engine, platform::Clock& clock, platform::IKeepAwake& keepAwake);
    ~CUnitTable() override;

    // Builds the application name, starts the engine and makes the release-dependent
    // choices. sink receives every log write (may be empty). japaneseLocale stands for
    // the thread locale's primary language. Raises CCommonException.
    void Setup(bool lockSameHost, std::function<void(std::string_view)> sink, bool japaneseLocale);
    // Aborts what runs, releases all locks, clears the compilation and ends the engine
    // when this table started it. Called once before destruction; idempotent.
    void Shutdown() noexcept;

    [[nodiscard]] CTableLock& Lock() noexcept { return m_lock; }
    [[nodiscard]] bool EngineStarted() const noexcept { return m_units.engineStarted; }
    [[nodiscard]] uint32_t EngineRelease() const noexcept { return m_units.release; }
    [[nodiscard]] const std::string& AppName() const noexcept { return m_units.appName; }

    [[nodiscard]] size_t Count() const noexcept { return m_units.list.size(); }
    [[nodiscard]] CPrimoUnit* UnitByIndex(size_t index) const noexcept;
    // A key below 256 is a drive letter character, any other a unit identifier.
    [[nodiscard]] CPrimoUnit* UnitByKey(uint32_t key) const noexcept;
    [[nodiscard]] bool Busy() const noexcept;

    void RefreshUnits(uint32_t mask, bool mediaOnly, bool removed);
    void RefreshDiscIfOld(CPrimoUnit& unit);
    void RefreshDisc(CPrimoUnit& unit, bool wait);
    void ForgetDisc(CPrimoUnit& unit) noexcept;
    // The unit's engine handle, taken on first need; raises on failure.
    uint32_t Handle(CPrimoUnit& unit);
    // Raises the engine failure for result (E_FAIL where the result reads as success).
    [[noreturn]] static void RaiseEngine(uint32_t result);

    // Drive blocking.
    [[nodiscard]] bool LockCall(CPrimoUnit& unit, bool forWrite);
    void UnlockCall(CPrimoUnit& unit, bool half);
    void ReleaseRecord(CPrimoUnit& unit, size_t record);
    bool ReleaseAll(CPrimoUnit& unit) noexcept;

    // Unit operations.
    void StatusStep(CPrimoUnit& unit, uint32_t flags, uint32_t* current, uint32_t* total);
    void TableCloseOut(const CPrimoUnit& unit) noexcept;
    void AbortAndClose(CPrimoUnit& unit);
    void CloseUnitCompilation(CPrimoUnit& unit);
    void ClearCompilation() noexcept;

    // The per-process compilation.
    ECompilation compilation = ECompilation::None;
    std::vector<CAudioTrack> audioTracks;
    std::vector<uint32_t> codePages;
    std::vector<CCdTextBlock> cdText; // one per code page, same order
    CImageFolder tree;
    HRESULT lastLockError = S_OK;

    [[nodiscard]] const CUnitSet& Units() const noexcept { return m_units; }

protected:
    void Write(std::string_view text) override;

private:
    void RefreshUnit(CPrimoUnit& unit);
    static void CapUsbSpeeds(CPrimoUnit& unit);
    void ClearSlot(int index) noexcept;
    bool LevelCall(int level, CPrimoUnit& unit, bool lock);
    bool TakeLevels(CPrimoUnit& unit, bool forWrite, CLockRecord& record);
    bool ReleaseLevels(CPrimoUnit& unit, bool half, CLockRecord& record);
    uint32_t ActivityStart(CPrimoUnit& unit, bool forWrite);
    void ActivityEnd(CPrimoUnit& unit, bool gaveUpLevel3);
    void LowerKeepAwake();
    std::vector<CPrimoUnit*> SameHost(const CPrimoUnit& unit) const;

    platform::IKeepAwake& m_keepAwake;
    CTableLock m_lock;
    CUnitSet m_units;
    std::function<void(std::string_view)> m_sink;
    bool m_setUp = false;
    bool m_blockLibraries = false; // older releases block through LockUnlockCd / XpWriteBlock
    int m_derivationLevel = 0;
};

// Holds level 1 on a unit for one engine operation (its failure does not stop the
// operation).
class CUnitOpGuard final {
public:
    CUnitOpGuard(CUnitTable& table, CPrimoUnit& unit);
    ~CUnitOpGuard();
    CUnitOpGuard(const CUnitOpGuard&) = delete;
    CUnitOpGuard& operator=(const CUnitOpGuard&) = delete;

private:
    CUnitTable& m_table;
    CPrimoUnit& m_unit;
    bool m_taken = false;
    size_t m_record = 0;
};
