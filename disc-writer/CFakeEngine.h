/*
 * Implements IPrimoEngine in memory, so code above that interface can be driven through chosen
 * answers. A test fills the public fields first, then runs the code under test and reads back what
 * was recorded. Overrides that have nothing to hand back pass just their entry name to Next, which
 * gives the result code; the ones with output pointers are there to serve the scripted drive and
 * status data. Because the state is public and shared by all entries, one instance holds the whole
 * scenario, and a change made between calls affects later answers.
 */
#pragma once
// A scripted engine for tests of Burnwick's logic. Tests set up drives by letter, queue
// answers per entry (a queued result is used once, then the entry answers 0), queue disc
// information answers (the last one repeats) and running-status answers, and read the
// list of entries called. Nothing touches a real drive.

#include "disc-writer/PrimoEngine.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace primo {

struct FakeDrive {
    // The key in the drives map is the letter alone, so a test that changes a key has to keep the
    // low byte here in step with it.
    uint32_t id = 0; // the engine's identifier: low byte the letter, top byte the adapter
    uint32_t type = CDR;
    std::string description = "VENDOR PRODUCT 1.00";
    uint32_t ready = 1;
    uint32_t unitClass = 0;
    // CPrimoBinder's log names bit 1 BURN-Proof and bit 2 CD Text, so the default drive claims
    // both.
    uint32_t capabilities = 1 | 2;
    // The three lists are in the order in which the binder logs them: -ROM, -R, -RW. By default
    // that means 4, 8, 16 for the first, 4, 8 for the second and 4 for the third.
    SpeedTable cd{{{4, 8, 16}, {4, 8}, {4}}};
    SpeedTable dvd;
    std::vector<uint32_t> mediumTypes{CDROM, CDR};
    std::deque<DiscInfo> discs{DiscInfo{BLANK, FORMAT_B1, 0, 0, 0, 359849}};
    uint32_t mediaType = CDR, physicalType = CDR, protectedDvd = 0, discFlags = 0;
    struct Track {
        // Gaps, starts and lengths are in sectors. Audio plays 75 sectors a second, so the default
        // gap of 150 is two seconds.
        uint32_t session = 1, type = 0, preGap = 150, start = 0, length = 0;
    };
    std::vector<Track> tracks;
    // In hundredths of single speed, unlike the tables above: 400 here is the same speed as 4 in
    // cd.
    std::vector<uint32_t> discSpeeds{400, 800, 1600};
    bool usb = false;
};

// One step of a running operation. To script progress, queue entries whose result is RUNNING with
// a rising current, then one with OK.
struct FakeStatus {
    uint32_t result = OK;
    uint32_t current = 0;
    uint32_t total = 0;
};

class CFakeEngine final : public IPrimoEngine {
public:
    uint32_t initResult = INIT_OK_B;
    uint32_t release = Release(1, 1, 400);
    // The transparent comparator lets Exports look up a string_view without building a
    // std::string.
    std::set<std::string, std::less<>> missing;
    std::map<std::string, std::deque<uint32_t>, std::less<>> results;
    std::map<char, FakeDrive> drives; // by letter 'A'..'Z'
    std::deque<FakeStatus> statuses;  // answers of RunningStatus; empty answers 0
    std::vector<std::string> calls;   // "Entry" per call, in order
    // These two entries return bool and have no result code to queue, so a plain flag stands for
    // each.
    bool lockUnlockCdResult = true;
    bool xpWriteBlockResult = true;
    // What the compilations received, for checks.
    std::vector<std::string> audioTracks;
    std::vector<std::string> cdText;
    std::vector<std::string> imageItems;
    uint32_t writeAudioFlags = 0; // the flags of the last WriteAudio
    uint32_t writeSpeed = 0;      // the speed of the last WriteAudio or WriteImage

    [[nodiscard]] size_t CallCount(std::string_view entry) const;
    // The first use of a name creates its queue. The name has to match the string given to Next,
    // prefix included, such as "PrimoSDK_End".
    void Queue(const std::string& entry, uint32_t result) { results[entry].push_back(result); }

    // Exports everything unless a test names it in missing. CPrimoBinder then throws before it
    // reaches the entry.
    bool Exports(std::string_view entry) const noexcept override { return !missing.contains(entry); }
    uint32_t DriveMask() override;
    bool IsOnUsb(char letter) override;
    uint32_t Init(uint32_t* release) override;
    uint32_t End() override { return Next("PrimoSDK_End"); }
    uint32_t GetHandle(uint32_t* handle) override;
    uint32_t ReleaseHandle(uint32_t) override { return Next("PrimoSDK_ReleaseHandle"); }
    uint32_t UnitInfo(uint32_t, uint32_t* unit, uint32_t* type, std::string* description, uint32_t* ready) override;
    uint32_t UnitInfo2(uint32_t, uint32_t unit, std::vector<uint32_t>* types, uint32_t* unitClass) override;
    uint32_t UnitSpeeds(uint32_t, uint32_t unit, SpeedTable* cd, SpeedTable* dvd, uint32_t* capabilities) override;
    uint32_t UnitReady(uint32_t, uint32_t unit, uint32_t* ready) override;
    uint32_t UnitStatus(uint32_t, uint32_t, uint32_t* command, uint32_t* sense, uint32_t* asc,
                        uint32_t* ascq) override;
    // Next receives neither unit nor flags, so a tray move leaves FakeDrive::ready as it was; a
    // test changes that itself.
    uint32_t MoveMedium(uint32_t, uint32_t, uint32_t) override { return Next("PrimoSDK_MoveMedium"); }
    uint32_t UnitAIN(uint32_t, uint32_t, uint32_t) override { return Next("PrimoSDK_UnitAIN"); }
    uint32_t UnitLock(uint32_t, uint32_t, uint32_t) override { return Next("PrimoSDK_UnitLock"); }
    uint32_t UnitVxBlock(uint32_t, uint32_t, uint32_t, const std::string&) override
    {
        return Next("PrimoSDK_UnitVxBlock");
    }
    uint32_t Command(uint32_t, uint32_t, std::span<const uint8_t>, std::span<uint8_t> data, uint32_t, uint32_t,
                     uint32_t* sense, uint32_t* asc, uint32_t* ascq) override;
    // The type needs its namespace here because the method of the same name hides it inside the
    // class.
    uint32_t DiscInfo(uint32_t, uint32_t unit, primo::DiscInfo* info) override;
    uint32_t DiscInfo2(uint32_t, uint32_t unit, uint32_t* mediaType, uint32_t* protectedDvd, uint32_t* flags,
                       uint32_t* physicalType) override;
    uint32_t TrackInfo(uint32_t, uint32_t unit, uint32_t track, uint32_t* session, uint32_t* type, uint32_t* preGap,
                       uint32_t* start, uint32_t* length) override;
    uint32_t GetDiscSpeed(uint32_t, uint32_t, uint32_t requested, uint32_t* gotten) override;
    uint32_t GetDiscSpeedList(uint32_t, uint32_t unit, uint32_t maxCount, std::vector<uint32_t>* speeds) override;
    // Erasing does not alter the drive's discs queue. A test that expects a blank disc afterwards
    // queues that answer too.
    uint32_t EraseMedium(uint32_t, uint32_t, uint32_t) override { return Next("PrimoSDK_EraseMedium"); }
    uint32_t ExtractAudioTrack(uint32_t, uint32_t, uint32_t, const std::string&, uint32_t* size) override;
    uint32_t NewImage(uint32_t, const std::vector<uint32_t>&, const std::string&, uint32_t, uint32_t, uint32_t,
                      const std::string&) override;
    uint32_t AddFolder(uint32_t, const std::string& discPath) override;
    uint32_t AddFile(uint32_t, const std::string& discPath, const std::string& sourcePath) override;
    uint32_t WriteImage(uint32_t, uint32_t, uint32_t, uint32_t* size) override;
    uint32_t CloseImage(uint32_t) override { return Next("PrimoSDK_CloseImage"); }
    uint32_t WriteGI(uint32_t, const std::vector<uint32_t>&, const std::string&, uint32_t, uint32_t) override
    {
        return Next("PrimoSDK_WriteGI");
    }
    uint32_t ReadGI(uint32_t, const std::vector<uint32_t>&, const std::string&, uint32_t) override
    {
        return Next("PrimoSDK_ReadGI");
    }
    uint32_t RunningStatus(uint32_t, uint32_t flags, uint32_t* current, uint32_t* total) override;
    uint32_t NewAudio(uint32_t, const std::vector<uint32_t>&) override;
    uint32_t AddAudioTrack(uint32_t, const std::string& path, uint32_t preGap, uint32_t* size) override;
    uint32_t AddCDText(uint32_t, uint32_t, const std::string& titles, const std::string& performers,
                       const std::string& composers) override;
    // The parameters are references to arrays of exactly three strings; the binder logs them as
    // title, performer and composer.
    uint32_t AddCDTextEJ(uint32_t, uint32_t, const std::string (&european)[3],
                         const std::string (&japanese)[3]) override;
    uint32_t WriteAudio(uint32_t, uint32_t flags, uint32_t speed) override
    {
        // Stored before Next is asked, so the arguments can be checked even when a failure was
        // queued.
        writeAudioFlags = flags;
        writeSpeed = speed;
        return Next("PrimoSDK_WriteAudio");
    }
    uint32_t CloseAudio(uint32_t) override { return Next("PrimoSDK_CloseAudio"); }
    bool LockUnlockCd(bool, char, const std::string&) override;
    bool XpWriteBlock(bool, char, const std::string&) override;

private:
    uint32_t Next(const char* entry);
    FakeDrive* Drive(uint32_t unit);
    uint32_t m_nextHandle = 0x100;
};

} // namespace primo
