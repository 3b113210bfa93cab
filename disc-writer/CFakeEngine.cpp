/*
 * Plays a disc engine from scripted data, with no hardware behind it. Calls note their entry name
 * in `calls`, and Next hands out the result queued for that name. Queries then find the drive and
 * copy its prepared fields out, while image, audio and CD-Text calls keep their arguments for the
 * caller to compare. Progress comes from a separate queue of statuses.
 */
#include "disc-writer/CFakeEngine.h"

#include <algorithm>

namespace primo {

size_t CFakeEngine::CallCount(std::string_view entry) const
{
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), entry));
}

// Records the call even when it is scripted to fail. Results are used up in order and then fall
// back to OK: a queue of NOTREADY and BADPARAM makes the third call succeed.
uint32_t CFakeEngine::Next(const char* entry)
{
    calls.emplace_back(entry);
    auto it = results.find(std::string_view(entry));
    if (it == results.end() || it->second.empty())
        return OK;
    const uint32_t r = it->second.front();
    it->second.pop_front();
    return r;
}

// A unit may be given as the drive's id or as its letter's character code, so 68 finds drive 'D'.
// The first match wins, so an id equal to another drive's letter code can hide that drive. Null
// when nothing matches.
FakeDrive* CFakeEngine::Drive(uint32_t unit)
{
    for (auto& [letter, drive] : drives)
        if (drive.id == unit || static_cast<uint32_t>(static_cast<uint8_t>(letter)) == unit)
            return &drive;
    return nullptr;
}

uint32_t CFakeEngine::DriveMask()
{
    uint32_t mask = 0;
    for (const auto& [letter, drive] : drives)
        mask |= 1u << (letter - 'A');
    return mask;
}

bool CFakeEngine::IsOnUsb(char letter)
{
    const auto it = drives.find(letter);
    return it != drives.end() && it->second.usb;
}

uint32_t CFakeEngine::Init(uint32_t* rel)
{
    // Goes round Next: the result is always initResult, and one queued under this name has no
    // effect. The release number is set even when that result is a failure.
    calls.emplace_back("PrimoSDK_Init");
    if (rel)
        *rel = release;
    return initResult;
}

uint32_t CFakeEngine::GetHandle(uint32_t* handle)
{
    const uint32_t r = Next("PrimoSDK_GetHandle");
    // A handle number is used up only on success, so scripted failures leave no gaps.
    if (r == OK && handle)
        *handle = m_nextHandle++;
    return r;
}

uint32_t CFakeEngine::UnitInfo(uint32_t, uint32_t* unit, uint32_t* type, std::string* description, uint32_t* ready)
{
    const uint32_t r = Next("PrimoSDK_UnitInfo");
    // The unit is input and output: a letter code that goes in comes back as the drive's id. A
    // null pointer finds no drive and ends in BADUNIT, but a scripted failure takes precedence
    // over that.
    FakeDrive* d = unit ? Drive(*unit) : nullptr;
    if (r != OK)
        return r;
    if (!d)
        return BADUNIT;
    *unit = d->id;
    if (type)
        *type = d->type;
    if (description)
        *description = d->description;
    if (ready)
        *ready = d->ready;
    return OK;
}

uint32_t CFakeEngine::UnitInfo2(uint32_t, uint32_t unit, std::vector<uint32_t>* types, uint32_t* unitClass)
{
    const uint32_t r = Next("PrimoSDK_UnitInfo2");
    FakeDrive* d = Drive(unit);
    if (r != OK)
        return r;
    if (!d)
        return BADUNIT;
    if (types) {
        *types = d->mediumTypes;
        // The end mark is added to the caller's copy only, so the drive's own list stays without
        // one and repeated calls give the same answer.
        types->push_back(END_MARK);
    }
    if (unitClass)
        *unitClass = d->unitClass;
    return OK;
}

uint32_t CFakeEngine::UnitSpeeds(uint32_t, uint32_t unit, SpeedTable* cd, SpeedTable* dvd, uint32_t* capabilities)
{
    const uint32_t r = Next("PrimoSDK_UnitSpeeds");
    FakeDrive* d = Drive(unit);
    if (r != OK)
        return r;
    if (!d)
        return BADUNIT;
    if (cd)
        *cd = d->cd;
    if (dvd)
        *dvd = d->dvd;
    if (capabilities)
        *capabilities = d->capabilities;
    return OK;
}

uint32_t CFakeEngine::UnitReady(uint32_t, uint32_t unit, uint32_t* ready)
{
    const uint32_t r = Next("PrimoSDK_UnitReady");
    FakeDrive* d = Drive(unit);
    if (r != OK)
        return r;
    if (!d)
        return BADUNIT;
    // The flag is written before the result is chosen, so a caller that gets NOTREADY from an
    // unready drive still has its value.
    if (ready)
        *ready = d->ready;
    return d->ready ? OK : NOTREADY;
}

uint32_t CFakeEngine::UnitStatus(uint32_t, uint32_t, uint32_t* command, uint32_t* sense, uint32_t* asc,
                                 uint32_t* ascq)
{
    const uint32_t r = Next("PrimoSDK_UnitStatus");
    // Zeroes the outputs first and sets the command after; the other order would wipe it. The unit
    // is not looked up, so an unknown one is not refused.
    for (uint32_t* p : {command, sense, asc, ascq})
        if (p)
            *p = 0;
    if (command)
        *command = 0x2A;
    return r;
}

uint32_t CFakeEngine::Command(uint32_t, uint32_t, std::span<const uint8_t>, std::span<uint8_t> data, uint32_t,
                              uint32_t, uint32_t* sense, uint32_t* asc, uint32_t* ascq)
{
    const uint32_t r = Next("PrimoSDK_Command");
    // Fills the whole buffer with one pattern, whatever the result, so a caller can tell that the
    // data reached it. The outputs are written on a scripted failure too.
    std::fill(data.begin(), data.end(), uint8_t{0xAB});
    for (uint32_t* p : {sense, asc, ascq})
        if (p)
            *p = 0;
    return r;
}

uint32_t CFakeEngine::DiscInfo(uint32_t, uint32_t unit, primo::DiscInfo* info)
{
    const uint32_t r = Next("PrimoSDK_DiscInfo");
    FakeDrive* d = Drive(unit);
    if (r != OK)
        return r;
    // An unknown drive and a drive without discs both give NOTREADY here, not BADUNIT.
    if (!d || d->discs.empty())
        return NOTREADY;
    if (info)
        *info = d->discs.front();
    // Steps through the discs one call at a time but keeps the last: with two queued, the first
    // call reports the first and all later calls the second. The step is taken even when info is
    // null.
    if (d->discs.size() > 1)
        d->discs.pop_front();
    return OK;
}

uint32_t CFakeEngine::DiscInfo2(uint32_t, uint32_t unit, uint32_t* mediaType, uint32_t* protectedDvd,
                                uint32_t* flags, uint32_t* physicalType)
{
    const uint32_t r = Next("PrimoSDK_DiscInfo2");
    FakeDrive* d = Drive(unit);
    if (r != OK)
        return r;
    if (!d)
        return BADUNIT;
    if (mediaType)
        *mediaType = d->mediaType;
    if (protectedDvd)
        *protectedDvd = d->protectedDvd;
    if (flags)
        *flags = d->discFlags;
    if (physicalType)
        *physicalType = d->physicalType;
    return OK;
}

uint32_t CFakeEngine::TrackInfo(uint32_t, uint32_t unit, uint32_t track, uint32_t* session, uint32_t* type,
                                uint32_t* preGap, uint32_t* start, uint32_t* length)
{
    const uint32_t r = Next("PrimoSDK_TrackInfo");
    FakeDrive* d = Drive(unit);
    if (r != OK)
        return r;
    // Tracks count from 1, so track 1 is element 0; the zero test keeps the index below from
    // wrapping. An unknown drive gives BADPARAM as well.
    if (!d || track == 0 || track > d->tracks.size())
        return BADPARAM;
    const FakeDrive::Track& t = d->tracks[track - 1];
    if (session)
        *session = t.session;
    if (type)
        *type = t.type;
    if (preGap)
        *preGap = t.preGap;
    if (start)
        *start = t.start;
    if (length)
        *length = t.length;
    return OK;
}

uint32_t CFakeEngine::GetDiscSpeed(uint32_t, uint32_t, uint32_t requested, uint32_t* gotten)
{
    const uint32_t r = Next("PrimoSDK_GetDiscSpeed");
    // A request for the maximum gets a fixed speed, and other requests come back unchanged. The
    // drive's own speed list is not consulted.
    if (r == OK && gotten)
        *gotten = requested == SPEED_MAX ? 1600 : requested;
    return r;
}

uint32_t CFakeEngine::GetDiscSpeedList(uint32_t, uint32_t unit, uint32_t maxCount, std::vector<uint32_t>* speeds)
{
    const uint32_t r = Next("PrimoSDK_GetDiscSpeedList");
    FakeDrive* d = Drive(unit);
    if (r != OK)
        return r;
    if (!d)
        return BADUNIT;
    if (speeds) {
        speeds->assign(d->discSpeeds.begin(), d->discSpeeds.end());
        // Cut to the first maxCount entries, with no end mark: five speeds and a limit of three
        // give the first three.
        if (speeds->size() > maxCount)
            speeds->resize(maxCount);
    }
    return OK;
}

uint32_t CFakeEngine::ExtractAudioTrack(uint32_t, uint32_t, uint32_t, const std::string&, uint32_t* size)
{
    const uint32_t r = Next("PrimoSDK_ExtractAudioTrack");
    // The size is a fixed figure; no file is written at the given path.
    if (r == OK && size)
        *size = 1000;
    return r;
}

uint32_t CFakeEngine::NewImage(uint32_t, const std::vector<uint32_t>&, const std::string&, uint32_t, uint32_t,
                               uint32_t, const std::string&)
{
    // Cleared before the result is drawn, so a NewImage scripted to fail also drops the earlier
    // items.
    imageItems.clear();
    return Next("PrimoSDK_NewImage");
}

uint32_t CFakeEngine::AddFolder(uint32_t, const std::string& discPath)
{
    // Noted before the result is drawn, so a refused folder is listed too; AddFile does the same.
    imageItems.push_back("folder " + discPath);
    return Next("PrimoSDK_AddFolder");
}

uint32_t CFakeEngine::AddFile(uint32_t, const std::string& discPath, const std::string& sourcePath)
{
    imageItems.push_back("file " + discPath + " < " + sourcePath);
    return Next("PrimoSDK_AddFile");
}

uint32_t CFakeEngine::WriteImage(uint32_t, uint32_t, uint32_t speed, uint32_t* size)
{
    // Kept even when the write is scripted to fail.
    writeSpeed = speed;
    const uint32_t r = Next("PrimoSDK_WriteImage");
    if (r == OK && size)
        *size = 5000;
    return r;
}

uint32_t CFakeEngine::RunningStatus(uint32_t, uint32_t, uint32_t* current, uint32_t* total)
{
    calls.emplace_back("PrimoSDK_RunningStatus");
    // Statuses are used up one per call. Once the queue is empty, a default-constructed status is
    // returned each time, so a polling loop has to be able to end on that.
    FakeStatus s;
    if (!statuses.empty()) {
        s = statuses.front();
        statuses.pop_front();
    }
    if (current)
        *current = s.current;
    if (total)
        *total = s.total;
    return s.result;
}

uint32_t CFakeEngine::NewAudio(uint32_t, const std::vector<uint32_t>&)
{
    audioTracks.clear();
    cdText.clear();
    return Next("PrimoSDK_NewAudio");
}

uint32_t CFakeEngine::AddAudioTrack(uint32_t, const std::string& path, uint32_t preGap, uint32_t* size)
{
    const uint32_t r = Next("PrimoSDK_AddAudioTrack");
    // Unlike AddFolder and AddFile, this keeps the item only on success. An entry is the path, a
    // space and the pre-gap, such as "/a.wav 150".
    if (r == OK) {
        audioTracks.push_back(path + " " + std::to_string(preGap));
        if (size)
            *size = 750;
    }
    return r;
}

uint32_t CFakeEngine::AddCDText(uint32_t, uint32_t, const std::string& titles, const std::string& performers,
                                const std::string& composers)
{
    // Replaces what an earlier call left, even when this one is scripted to fail.
    cdText = {titles, performers, composers};
    return Next("PrimoSDK_AddCDText");
}

uint32_t CFakeEngine::AddCDTextEJ(uint32_t, uint32_t, const std::string (&european)[3],
                                  const std::string (&japanese)[3])
{
    // Leaves six entries, the three European texts at 0 to 2 and the Japanese ones at 3 to 5,
    // where AddCDText leaves three.
    cdText.assign(std::begin(european), std::end(european));
    cdText.insert(cdText.end(), std::begin(japanese), std::end(japanese));
    return Next("PrimoSDK_AddCDTextEJ");
}

bool CFakeEngine::LockUnlockCd(bool, char, const std::string&)
{
    // Recorded under its bare name, without the prefix the engine entries carry, and answered from
    // a fixed field instead of the result queue.
    calls.emplace_back("LockUnlockCd");
    return lockUnlockCdResult;
}

bool CFakeEngine::XpWriteBlock(bool, char, const std::string&)
{
    calls.emplace_back("XpWriteBlock");
    return xpWriteBlockResult;
}

} // namespace primo
