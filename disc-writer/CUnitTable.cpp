/*
 * Keeps up to 26 optical drives, one slot per letter, and carries out the engine work on them
 * under a single recursive lock. Setup starts the engine and must come first; RefreshUnits then
 * fills the slots and rebuilds the list that lookups use, and Shutdown undoes it all in reverse.
 * Disc data is cached per unit and read again once it is a second old. Engine calls on a drive are
 * bracketed by counted locks in three levels, which CUnitOpGuard takes and gives back for a scope.
 * Results travel through the unit's lastResult, so the order in which steps write it matters.
 */
#include "disc-writer/CUnitTable.h"

#include "disc-writer/CCommonException.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace primo;

namespace {

// The running program's name from its command line, without folder, extension,
// blanks and quotes, followed by the process id.
std::string BuildAppName()
{
    std::string arg0;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // Arguments in this file are separated by zero bytes, so reading up to the first one gives the
    // program path. If the file cannot be opened the name stays empty and the process id alone
    // tells programs apart.
    std::getline(in, arg0, '\0');
    std::string name;
    for (char c : arg0)
        if (c != ' ' && c != '"')
            name += c;
    // The folder goes before the extension, so a dot in a folder name cannot cut the path short. A
    // leading dot is kept, since removing from it would leave nothing.
    if (const size_t slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
        name.erase(dot);
    char buffer[300];
    // For /opt/burn.bin and process 4660 this gives "burn (00001234)". At most 270 characters plus
    // 11 for the id fit the buffer.
    std::snprintf(buffer, sizeof buffer, "%s (%8.8X)", name.substr(0, 270).c_str(),
                  static_cast<unsigned>(getpid()));
    std::string out = buffer;
    // The id part takes 11 characters, so a name of 248 passes with 259 in all and one of 249
    // throws, which ends Setup before the engine is started.
    if (out.size() >= 260)
        throw CCommonException(E_UNEXPECTED);
    return out;
}

// Stands in for PrimoSDK_UnitInfo2 when the engine does not export it. An unknown type gives an
// empty list, and RefreshUnit then reads the drive in full on each refresh, because an empty list
// counts there as not yet read.
std::vector<uint32_t> TypesOfUnitType(uint32_t type)
{
    switch (type) {
    case 513: return {513};
    case 514: return {513, 514};
    case 515: return {513, 514, 515};
    case 516: return {513, 514, 517, 516, 533};
    case 517: return {513, 517};
    case 518: return {513, 514, 515, 517, 516, 519, 528, 521, 518, 533, 532};
    case 519: return {513, 514, 515, 517, 516, 519};
    case 521: return {513, 514, 515, 517, 516, 519, 528, 521, 533, 532};
    case 529: return {513, 529};
    case 530: return {513, 514, 529, 530};
    case 531: return {513, 514, 515, 529, 530, 531};
    default: return {};
    }
}

// Copies up to the first end mark or the limit, whichever comes first: 4, 8, END_MARK, 16 becomes
// 4, 8.
std::vector<uint32_t> WithoutEndMark(const std::vector<uint32_t>& in, size_t limit)
{
    std::vector<uint32_t> out;
    for (uint32_t v : in) {
        if (v == END_MARK || out.size() >= limit)
            break;
        out.push_back(v);
    }
    return out;
}

} // namespace

void CTableLock::lock()
{
    // A thread stores no id but its own, so a match means that the caller already holds the mutex.
    // Locking it again would deadlock, so just the depth goes up.
    if (m_owner.load() == std::this_thread::get_id()) {
        ++m_depth;
        return;
    }
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id());
    m_depth = 1;
}

void CTableLock::unlock()
{
    if (--m_depth == 0) {
        // The owner is cleared while the mutex is still held; afterwards it could wipe out the id
        // of the next holder.
        m_owner.store(std::thread::id{});
        m_mutex.unlock();
    }
}

void CTableLock::SleepUnlocked(platform::Clock& clock, uint32_t ms)
{
    if (m_owner.load() != std::this_thread::get_id()) {
        clock.Sleep(ms);
        return;
    }
    // Gives up all nested levels at once, since with one left the mutex would stay locked during
    // the sleep. The depth is kept in a local because other threads use m_depth meanwhile. Callers
    // must check the unit again afterwards, as its state may have changed.
    const unsigned depth = m_depth;
    m_depth = 0;
    m_owner.store(std::thread::id{});
    m_mutex.unlock();
    clock.Sleep(ms);
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id());
    m_depth = depth;
}

CUnitTable::CUnitTable(std::unique_ptr<IPrimoEngine> engine, platform::Clock& clock, platform::IKeepAwake& keepAwake)
    : CPrimoBinder(std::move(engine), clock), m_keepAwake(keepAwake)
{
}

CUnitTable::~CUnitTable()
{
    // Shutdown returns at once if Setup did not finish or an earlier Shutdown already ran, so
    // calling it here as well does no harm.
    Shutdown();
}

void CUnitTable::Write(std::string_view text)
{
    if (m_sink)
        m_sink(text);
}

void CUnitTable::Setup(bool lockSameHost, std::function<void(std::string_view)> sink, bool japaneseLocale)
{
    std::lock_guard guard(m_lock);
    m_units.lockSameHost = lockSameHost;
    m_sink = std::move(sink);
    m_units.appName = BuildAppName();
    // Throwing before m_setUp is set leaves Shutdown with nothing to undo.
    if (!Engine())
        throw CCommonException(E_UNEXPECTED);
    uint32_t release = 0;
    const uint32_t r = PrimoSDK_Init(&release);
    // A failed start does not throw: release stays 0, which selects the library way of blocking
    // drives and derivation level 0, and m_setUp still lets Shutdown clean up.
    m_units.engineStarted = r == INIT_OK_A || r == INIT_OK_B;
    m_units.release = m_units.engineStarted ? release : 0;
    m_setUp = true;
    m_blockLibraries = m_units.release < 0x0101014Au;
    // The level depends on the engine release: 0x01010155 gives 0, 0x01010157 gives 1 and
    // 0x01010158 gives 2. At level 0 RefreshDisc works the medium types out from the disc's format
    // code.
    if (!IsExported("PrimoSDK_DiscInfo2") || m_units.release <= 0x01010155u)
        m_derivationLevel = 0;
    else if (m_units.release <= 0x01010157u)
        m_derivationLevel = 1;
    else
        m_derivationLevel = 2;
    codePages.clear();
    if (japaneseLocale && m_units.release > 0x0101016Eu)
        codePages.push_back(kCodePageJapanese);
    codePages.push_back(kCodePageEuropean);
    // One CD-Text block per code page, so the two vectors must keep the same length and order.
    cdText.assign(codePages.size(), CCdTextBlock{});
}

void CUnitTable::Shutdown() noexcept
{
    std::lock_guard guard(m_lock);
    if (!m_setUp)
        return;
    for (auto& slot : m_units.slots) {
        if (!slot)
            continue;
        // Each unit's failures are swallowed here so that the remaining drives still get unlocked.
        try {
            AbortAndClose(*slot);
        } catch (...) {
        }
        // Has to come before the handle is released: unlocking goes through Handle, which would
        // otherwise fetch a new one.
        ReleaseAll(*slot);
        if (slot->hasHandle) {
            try {
                (void)PrimoSDK_ReleaseHandle(slot->handle);
            } catch (...) {
            }
            slot->hasHandle = false;
        }
    }
    ClearCompilation();
    if (m_units.engineStarted) {
        try {
            (void)PrimoSDK_End();
        } catch (...) {
        }
    }
    m_units.engineStarted = false;
    m_setUp = false;
    // The list points into the slots, so it is emptied before the units are destroyed.
    m_units.list.clear();
    for (auto& slot : m_units.slots)
        slot.reset();
    UnloadAll();
}

CPrimoUnit* CUnitTable::UnitByIndex(size_t index) const noexcept
{
    return index < m_units.list.size() ? m_units.list[index] : nullptr;
}

CPrimoUnit* CUnitTable::UnitByKey(uint32_t key) const noexcept
{
    for (CPrimoUnit* u : m_units.list) {
        // For an id of 0x01000044 both 0x44 and 0x01000044 find the unit.
        if (key < 256 ? (u->id & 0xFF) == key : u->id == key)
            return u;
    }
    return nullptr;
}

bool CUnitTable::Busy() const noexcept
{
    if (compilation != ECompilation::None)
        return true;
    const auto& list = m_units.list;
    return std::any_of(list.begin(), list.end(), [](const CPrimoUnit* u) { return u->running != EUnitOp::Idle; });
}

[[noreturn]] void CUnitTable::RaiseEngine(uint32_t result)
{
    // A failure whose stored result is 0 must not read as success anywhere.
    throw CCommonException(result == OK ? E_FAIL : EngineFailure(result));
}

uint32_t CUnitTable::Handle(CPrimoUnit& unit)
{
    // The handle is fetched on first use and kept until the slot is cleared or the table shuts
    // down. A failure is stored in lastResult and thrown, so any method that asks for a handle can
    // throw.
    if (!unit.hasHandle) {
        uint32_t h = 0;
        const uint32_t r = PrimoSDK_GetHandle(&h);
        if (r != OK) {
            unit.lastResult = r;
            RaiseEngine(r);
        }
        unit.handle = h;
        unit.hasHandle = true;
    }
    unit.handleStamp = Clock().NowMs();
    return unit.handle;
}

void CUnitTable::ClearSlot(int index) noexcept
{
    auto& slot = m_units.slots[static_cast<size_t>(index)];
    if (!slot)
        return;
    if (slot->hasHandle) {
        try {
            (void)PrimoSDK_ReleaseHandle(slot->handle);
        } catch (...) {
        }
    }
    slot.reset();
}

void CUnitTable::RefreshUnits(uint32_t mask, bool mediaOnly, bool removed)
{
    std::lock_guard guard(m_lock);
    // A refresh may destroy units, so it is skipped while one is running an operation or a
    // compilation is open; the old list stays in use.
    if (Busy())
        return;
    const uint32_t present = mediaOnly ? 0 : Engine() ? Engine()->DriveMask() : 0;
    for (int i = 0; i < 26; ++i) {
        const uint32_t bit = 1u << i;
        if (mask && !(mask & bit))
            continue;
        CPrimoUnit* u = m_units.slots[static_cast<size_t>(i)].get();
        // A unit with lock records is left alone even if its drive has gone, because those who
        // locked it still have to unlock it.
        const bool examine = !u || u->id == 0 || (u->running == EUnitOp::Idle && u->records.empty());
        if (!examine)
            continue;
        if (!mediaOnly) {
            if (present & bit) {
                if (!u) {
                    m_units.slots[static_cast<size_t>(i)] = std::make_unique<CPrimoUnit>(i);
                    u = m_units.slots[static_cast<size_t>(i)].get();
                }
                RefreshUnit(*u);
            } else {
                ClearSlot(i);
                u = nullptr;
            }
        }
        // Needs a mask that names the drive. A disc not read yet is recorded as absent, which
        // spares the drive a read for the next second.
        if (removed && mask && u && u->id && u->mustRefresh)
            ForgetDisc(*u);
    }
    // Rebuilt from the slots because the old pointers may belong to cleared ones. A unit whose
    // refresh failed has id 0: it keeps its slot for the next try but lookups no longer find it.
    m_units.list.clear();
    for (auto& slot : m_units.slots)
        if (slot && slot->id)
            m_units.list.push_back(slot.get());
}

void CUnitTable::RefreshUnit(CPrimoUnit& u)
{
    // A new or failed unit is asked for by letter, 0x44 for index 3, until the engine fills in the
    // full id.
    if (u.id == 0)
        u.id = static_cast<uint32_t>('A' + u.Index());
    const uint32_t oldId = u.id;
    const std::string oldDescription = u.description;
    CUnitOpGuard guard(*this, u);
    uint32_t id = u.id, type = 0, ready = 0;
    std::string description;
    const uint32_t r = PrimoSDK_UnitInfo(Handle(u), &id, &type, &description, &ready);
    u.lastResult = r;
    if (r != OK) {
        u.id = 0;
        return;
    }
    u.id = id;
    u.description = description.substr(0, 127);
    u.type = type;
    if (!ready)
        ForgetDisc(u);
    // Same drive as last time, so its medium types and speeds are kept and two engine calls are
    // saved.
    if (u.id == oldId && u.description == oldDescription && !u.mediumTypes.empty())
        return;
    if (IsExported("PrimoSDK_UnitInfo2")) {
        std::vector<uint32_t> types;
        uint32_t cls = 0;
        const uint32_t r2 = PrimoSDK_UnitInfo2(u.handle, u.id, &types, &cls);
        u.lastResult = r2;
        if (r2 != OK) {
            u.id = 0;
            return;
        }
        u.mediumTypes = WithoutEndMark(types, 256);
        u.unitClass = cls;
    } else {
        u.mediumTypes = TypesOfUnitType(u.type);
    }
    SpeedTable cd, dvd;
    uint32_t caps = 0;
    const uint32_t r3 = PrimoSDK_UnitSpeeds(u.handle, u.id, &cd, &dvd, &caps);
    u.lastResult = r3;
    if (r3 != OK) {
        u.id = 0;
        return;
    }
    // CD lists go to places 0 to 2 and DVD lists to 3 to 5, so the DVD write list, dvd.lists[1],
    // ends up in speeds[4].
    for (int i = 0; i < 3; ++i) {
        u.speeds[i] = WithoutEndMark(cd.lists[i], 256);
        u.speeds[3 + i] = WithoutEndMark(dvd.lists[i], 256);
    }
    u.capabilities = caps;
    u.underrunProtection = (caps & 1) != 0;
    if (u.type == DVDROM && u.speeds[0].empty())
        u.speeds[0] = {1};
    // Comes last so that the limit applies to the final lists.
    if (Engine() && Engine()->IsOnUsb(static_cast<char>('A' + u.Index())))
        CapUsbSpeeds(u);
}

// A drive on USB keeps only speeds of at most 8x in each list; a list left empty
// gets 8x alone.
void CUnitTable::CapUsbSpeeds(CPrimoUnit& u)
{
    constexpr uint32_t kUsbMaxSpeed = 8;
    for (auto& list : u.speeds) {
        std::erase_if(list, [](uint32_t speed) { return speed > kUsbMaxSpeed; });
        if (list.empty())
            list = {kUsbMaxSpeed};
    }
}

void CUnitTable::ForgetDisc(CPrimoUnit& u) noexcept
{
    // Not valid, yet not due for a read either: this is how "no disc" is stored, and the time
    // stamp makes it hold for a second like a real answer.
    u.valid = false;
    u.disc = DiscInfo{};
    u.mediaType = u.physicalType = u.protectedDvd = u.discFlags = 0;
    u.mustRefresh = false;
    u.refreshTime = Clock().NowMs();
}

void CUnitTable::RefreshDiscIfOld(CPrimoUnit& u)
{
    if (!u.mustRefresh && Clock().NowMs() - u.refreshTime < 1000)
        return;
    RefreshDisc(u, true);
    // Both a good read and a missing disc clear mustRefresh, so if it is still set the read
    // failed.
    if (u.mustRefresh)
        RaiseEngine(u.lastResult);
}

void CUnitTable::RefreshDisc(CPrimoUnit& u, bool wait)
{
    // The reading below gives up the table's lock while it sleeps, so another thread can arrive
    // here in the middle of it and has to wait its turn.
    while (u.refreshing)
        m_lock.SleepUnlocked(Clock(), 200);
    if (u.id == 0) {
        ForgetDisc(u);
        return;
    }
    CUnitOpGuard guard(*this, u);
    // LockCall stores OK on success, so NOTREADY here means that the guard could not take the
    // drive.
    if (u.lastResult == NOTREADY) {
        ForgetDisc(u);
        return;
    }
    u.mustRefresh = true;
    // Lowers the flag on every way out, exceptions included; if it stayed up, the next caller
    // would wait in the loop above forever.
    struct Refreshing {
        CPrimoUnit& u;
        explicit Refreshing(CPrimoUnit& unit) : u(unit) { u.refreshing = true; }
        ~Refreshing() { u.refreshing = false; }
    } refreshing(u);

    for (int attempt = 0;; ++attempt) {
        uint32_t ready = 0;
        const uint32_t r = PrimoSDK_UnitReady(Handle(u), u.id, &ready);
        u.lastResult = r;
        if (r == OK)
            break;
        if (r != NOTREADY)
            return;
        // Three tries with 200 ms between them when waiting, one otherwise; after that a drive
        // that is not ready counts as empty. Other errors return above with mustRefresh still set.
        if (!wait || attempt == 2) {
            ForgetDisc(u);
            return;
        }
        m_lock.SleepUnlocked(Clock(), 200);
    }

    const uint64_t start = Clock().NowMs();
    DiscInfo answers[3];
    int successes = 0, failures = 0;
    bool any = false;
    DiscInfo latest;
    for (;;) {
        // Sleeping before each question spaces the answers out, so a settled result takes at least
        // 600 ms.
        m_lock.SleepUnlocked(Clock(), 200);
        if (u.id == 0) { // the drive went while the lock was given up
            ForgetDisc(u);
            return;
        }
        DiscInfo info;
        const uint32_t r = PrimoSDK_DiscInfo(Handle(u), u.id, &info);
        u.lastResult = r;
        if (r != OK) {
            // Three failures in a row mean no disc. A single one restarts the count, so three
            // successes can only be the three newest answers.
            successes = 0;
            if (++failures == 3) {
                ForgetDisc(u);
                return;
            }
        } else {
            failures = 0;
            answers[0] = answers[1];
            answers[1] = answers[2];
            answers[2] = info;
            ++successes;
            latest = info;
            any = true;
            // A blank disc with no free space is not accepted as settled, and asking goes on until
            // the 20 second limit.
            const bool blankWithoutSpace = info.kind == BLANK && info.free == 0;
            if (successes >= 3 && answers[0] == answers[1] && answers[1] == answers[2] && !blankWithoutSpace)
                break;
        }
        // At the limit the newest good answer is used even if the answers never agreed.
        if (Clock().NowMs() - start >= 20000)
            break;
    }
    if (any)
        u.disc = latest;

    if (IsExported("PrimoSDK_DiscInfo2")) {
        uint32_t mediaType = 0, protectedDvd = 0, flags = 0, physical = 0;
        const uint32_t r = PrimoSDK_DiscInfo2(u.handle, u.id, &mediaType, &protectedDvd, &flags, &physical);
        if (r != OK) {
            u.lastResult = r;
            return;
        }
        u.mediaType = mediaType;
        u.protectedDvd = protectedDvd;
        u.discFlags = flags;
        u.physicalType = physical;
    }
    if (m_derivationLevel == 0) {
        const uint32_t cls = u.disc.format & 0xF0;
        const bool gold = u.disc.kind == COMPLIANTGOLD || u.disc.kind == BLANK;
        if (cls == 0xA0 || cls == 0xB0 || cls == 0xD0 || cls == 0xE0) {
            u.mediaType = u.disc.erasable ? CDRW : gold ? CDR : CDROM;
            // The sum is made in 64 bits so that it cannot wrap. A blank, not erasable disc with 0
            // used and 500000 free is CDR in both fields; with 700000 free its physical type
            // becomes DDCDR.
            if (static_cast<uint64_t>(u.disc.used) + u.disc.free < 600000)
                u.physicalType = u.mediaType;
            else
                u.physicalType = u.disc.erasable ? DDCDRW : gold ? DDCDR : DDCDROM;
        } else if (cls == 0xF0) {
            u.mediaType = u.disc.erasable ? DVDRW : gold ? DVDR : DVDROM;
            u.physicalType = u.mediaType;
        }
        // These codes all lie in the 0xF0 class and override what the erasable flag and kind just
        // gave.
        if (u.disc.format == 241)
            u.mediaType = u.physicalType = DVDROM;
        else if (u.disc.format == 243 || u.disc.format == 248)
            u.mediaType = u.physicalType = DVDR;
        else if (u.disc.format == 250)
            u.mediaType = u.physicalType = DVDRAM;
    }
    if (u.mustRefresh && u.lastResult == OK) {
        u.valid = true;
        u.mustRefresh = false;
        u.refreshTime = Clock().NowMs();
    }
}

// ---- drive blocking ----

bool CUnitTable::LevelCall(int level, CPrimoUnit& u, bool lock)
{
    const uint32_t flags = lock ? LOCK : UNLOCK;
    const uint32_t h = Handle(u);
    u.lock.handle = h;
    u.lock.unit = u.id;
    uint32_t r = OK;
    // Level 1 has two ways, chosen in Setup. The library way needs both blocks, so if the second
    // fails the first is taken back; unlocking goes in the opposite order and reports OK whatever
    // the libraries answer.
    if (level == 1) {
        u.lock.appName = m_units.appName;
        if (!m_blockLibraries) {
            r = PrimoSDK_UnitVxBlock(h, u.id, flags, m_units.appName);
        } else {
            const char letter = static_cast<char>(u.id & 0xFF);
            if (lock) {
                if (!LockUnlockCd(true, letter, m_units.appName))
                    r = NOTREADY;
                else if (!XpWriteBlock(true, letter, m_units.appName)) {
                    (void)LockUnlockCd(false, letter, m_units.appName);
                    r = NOTREADY;
                }
            } else {
                (void)XpWriteBlock(false, letter, m_units.appName);
                (void)LockUnlockCd(false, letter, m_units.appName);
            }
        }
    } else if (level == 2) {
        r = PrimoSDK_UnitAIN(h, u.id, flags);
    } else {
        r = PrimoSDK_UnitLock(h, u.id, flags);
    }
    u.lock.lastError = r;
    return r == OK;
}

bool CUnitTable::TakeLevels(CPrimoUnit& u, bool forWrite, CLockRecord& rec)
{
    uint32_t* counts[3] = {&u.lock.blockCount, &u.lock.ainCount, &u.lock.lockCount};
    const int levels = forWrite ? 3 : 1;
    for (int i = 0; i < levels; ++i) {
        // The engine is called just for the first holder of a level; later ones only raise the
        // count. On failure this record's levels are given back, and the error is saved first
        // because those unlock calls overwrite it.
        if (*counts[i] == 0 && !LevelCall(i + 1, u, true)) {
            const uint32_t error = u.lock.lastError;
            ReleaseLevels(u, false, rec);
            u.lock.lastError = error;
            return false;
        }
        ++*counts[i];
        ++rec.level[i];
    }
    return true;
}

bool CUnitTable::ReleaseLevels(CPrimoUnit& u, bool half, CLockRecord& rec)
{
    uint32_t* counts[3] = {&u.lock.blockCount, &u.lock.ainCount, &u.lock.lockCount};
    bool gaveUp3 = false;
    // Levels go back from 3 down to 1, and the engine is called when the last holder leaves. The
    // result tells whether this record gave up level 3, which is what ends a write activity.
    for (int i = 2; i >= 0; --i) {
        if (rec.level[i]) {
            --rec.level[i];
            if (*counts[i] > 0 && --*counts[i] == 0)
                (void)LevelCall(i + 1, u, false);
            if (i == 2)
                gaveUp3 = true;
        }
        if (i == 2 && half)
            break;
    }
    return gaveUp3;
}

std::vector<CPrimoUnit*> CUnitTable::SameHost(const CPrimoUnit& unit) const
{
    std::vector<CPrimoUnit*> out;
    // The top byte decides: 0x01000044 and 0x01000045 share a host, 0x02000046 does not.
    for (CPrimoUnit* other : m_units.list)
        if (other != &unit && (other->id >> 24) == (unit.id >> 24))
            out.push_back(other);
    return out;
}

uint32_t CUnitTable::ActivityStart(CPrimoUnit& u, bool forWrite)
{
    if (m_units.startReentry || !forWrite)
        return OK;
    // Locking the other drives comes back into this method; the flag stops them from locking this
    // unit in turn and from raising the counts again.
    m_units.startReentry = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_units.startReentry};
    if (m_units.keepAwakeCount++ == 0)
        m_keepAwake.SetSystemRequired(true);
    if (m_units.screenSaverCount++ == 0) {
        // Asked for by the first activity alone, since later ones would see the screen saver
        // already switched off.
        m_units.screenSaverWasActive = m_keepAwake.ScreenSaverActive();
        if (m_units.screenSaverWasActive)
            m_keepAwake.SetScreenSaverActive(false);
    }
    if (!m_units.lockSameHost)
        return OK;
    std::vector<CPrimoUnit*> locked;
    for (CPrimoUnit* other : SameHost(u)) {
        if (LockCall(*other, true)) {
            locked.push_back(other);
            continue;
        }
        for (auto it = locked.rbegin(); it != locked.rend(); ++it)
            UnlockCall(**it, false);
        // The counts raised above are given back: a failed start keeps nothing awake.
        LowerKeepAwake();
        return other->lastResult != OK ? other->lastResult : NOTREADY;
    }
    return OK;
}

void CUnitTable::LowerKeepAwake()
{
    if (m_units.screenSaverCount > 0 && --m_units.screenSaverCount == 0) {
        // Switched back on only if it was active at the start and nobody has turned it on since,
        // so a user who had it off keeps it off.
        if (!m_keepAwake.ScreenSaverActive() && m_units.screenSaverWasActive)
            m_keepAwake.SetScreenSaverActive(true);
    }
    if (m_units.keepAwakeCount > 0 && --m_units.keepAwakeCount == 0)
        m_keepAwake.SetSystemRequired(false);
}

void CUnitTable::ActivityEnd(CPrimoUnit& u, bool gaveUpLevel3)
{
    // A half unlock already ends the activity; the full unlock that follows gives up no level 3
    // and so does not end it twice.
    if (m_units.endReentry || !gaveUpLevel3)
        return;
    m_units.endReentry = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_units.endReentry};
    LowerKeepAwake();
    if (!m_units.lockSameHost)
        return;
    std::vector<CPrimoUnit*> others = SameHost(u);
    for (auto it = others.rbegin(); it != others.rend(); ++it)
        UnlockCall(**it, false);
}

bool CUnitTable::LockCall(CPrimoUnit& u, bool forWrite)
{
    const bool nested = m_units.startReentry; // a same-host lock inside another unit's start
    u.records.emplace_back();
    const uint32_t start = ActivityStart(u, forWrite);
    if (start != OK) {
        u.lastResult = start;
        u.records.pop_back();
        return false;
    }
    // A nested lock raised no counts of its own, so on failure it has none to give back.
    const bool started = forWrite && !nested;
    if (TakeLevels(u, forWrite, u.records.back())) {
        u.lastResult = OK;
        return true;
    }
    u.lastResult = u.lock.lastError;
    u.records.pop_back();
    if (started)
        ActivityEnd(u, true);
    return false;
}

void CUnitTable::UnlockCall(CPrimoUnit& u, bool half)
{
    if (u.records.empty()) {
        u.lastResult = static_cast<uint32_t>(E_UNEXPECTED);
        return;
    }
    // A write lock record of 1, 1, 1 becomes 1, 1, 0 after a half unlock and stays on the unit;
    // the next full unlock empties and removes it.
    const bool gaveUp3 = ReleaseLevels(u, half, u.records.back());
    if (u.records.back().Empty())
        u.records.pop_back();
    ActivityEnd(u, gaveUp3);
}

void CUnitTable::ReleaseRecord(CPrimoUnit& u, size_t record)
{
    if (record >= u.records.size())
        return;
    // Works by index rather than on the newest record, because another thread may have locked the
    // unit while the guard's owner slept.
    const bool gaveUp3 = ReleaseLevels(u, false, u.records[record]);
    if (u.records[record].Empty())
        u.records.erase(u.records.begin() + static_cast<std::ptrdiff_t>(record));
    ActivityEnd(u, gaveUp3);
}

bool CUnitTable::ReleaseAll(CPrimoUnit& u) noexcept
{
    const uint64_t start = Clock().NowMs();
    while (!u.records.empty()) {
        if (Clock().NowMs() - start >= 10000)
            return false;
        try {
            UnlockCall(u, false);
        } catch (...) {
            // An unlock that throws may leave its record in place, so it is dropped here to let
            // the loop move on.
            u.records.pop_back();
        }
    }
    return true;
}

CUnitOpGuard::CUnitOpGuard(CUnitTable& table, CPrimoUnit& unit) : m_table(table), m_unit(unit)
{
    // A failed lock does not throw; callers read it from lastResult. An exception can leave an
    // empty record behind, which would make the unit look locked, so it is removed.
    try {
        m_taken = table.LockCall(unit, false);
    } catch (...) {
        if (!unit.records.empty() && unit.records.back().Empty())
            unit.records.pop_back();
        m_taken = false;
    }
    if (m_taken)
        m_record = unit.records.size() - 1;
}

CUnitOpGuard::~CUnitOpGuard()
{
    if (!m_taken)
        return;
    // Nothing may escape a destructor, least of all while another exception is unwinding.
    try {
        m_table.ReleaseRecord(m_unit, m_record);
    } catch (...) {
    }
}

// ---- operations ----

void CUnitTable::CloseUnitCompilation(CPrimoUnit& u)
{
    const ECompilation open = u.compilation;
    // Cleared before the engine call, so a close that fails is not tried a second time.
    u.compilation = ECompilation::None;
    if (open == ECompilation::Audio)
        (void)PrimoSDK_CloseAudio(Handle(u));
    else if (open == ECompilation::Data)
        (void)PrimoSDK_CloseImage(Handle(u));
}

void CUnitTable::StatusStep(CPrimoUnit& u, uint32_t flags, uint32_t* current, uint32_t* total)
{
    // With nothing running, current and total are left unwritten, so callers must set them
    // beforehand.
    if (u.running == EUnitOp::Idle) {
        u.lastResult = OK;
        return;
    }
    CUnitOpGuard guard(*this, u);
    if (u.lastResult == NOTREADY) {
        ForgetDisc(u);
        throw CCommonException(E_UNEXPECTED);
    }
    uint32_t cur = 0, tot = 0;
    const uint32_t r = PrimoSDK_RunningStatus(Handle(u), flags, &cur, &tot);
    u.lastResult = r;
    if (current)
        *current = cur;
    if (total)
        *total = tot;
    if (r == RUNNING)
        return;
    // The engine no longer being busy does not yet mean success: the unit's own status supplies
    // the final result.
    if (r == OK) {
        uint32_t a, b, c, d;
        u.lastResult = PrimoSDK_UnitStatus(u.handle, u.id, &a, &b, &c, &d);
    }
    u.running = EUnitOp::Idle;
    // The operation's result is put back after the close, so that is what the caller sees.
    const uint32_t kept = u.lastResult;
    CloseUnitCompilation(u);
    u.lastResult = kept;
}

void CUnitTable::TableCloseOut(const CPrimoUnit& u) noexcept
{
    // A running write may still need the tracks or the file tree, so they stay until the unit is
    // idle.
    if (u.running == EUnitOp::Idle)
        ClearCompilation();
}

void CUnitTable::ClearCompilation() noexcept
{
    if (compilation == ECompilation::Audio) {
        audioTracks.clear();
        cdText.assign(codePages.size(), CCdTextBlock{});
    } else if (compilation == ECompilation::Data) {
        tree.Clear();
    }
    compilation = ECompilation::None;
}

void CUnitTable::AbortAndClose(CPrimoUnit& u)
{
    if (u.running == EUnitOp::Idle) {
        CloseUnitCompilation(u);
        return;
    }
    // Holding level 1 across the whole wait keeps the count above zero, so the guards inside
    // StatusStep do not unblock and block the drive at every poll.
    CUnitOpGuard guard(*this, u);
    StatusStep(u, ABORT, nullptr, nullptr);
    while (u.lastResult == RUNNING) {
        // A plain sleep, unlike SleepUnlocked, so a caller that holds the table's lock keeps it
        // until the operation has ended.
        Clock().Sleep(500);
        StatusStep(u, GETSTATUS, nullptr, nullptr);
    }
}
