// The lookup object: its queues, events and accessors, and the binding of the kit with
// its connection and language operations. The worker is in LookupWorker.cpp.
#include "metadata/CBwWaveQelMetaData.h"

#include "metadata/LookupLocks.h"
#include "metadata/QelLog.h"
#include "metadata/QelNetwork.h"
#include "model/helpers/CBWRegistry.h"
#include "platform/Result.h"
#include "platform/module/Module.h"

#include <cerrno>
#include <condition_variable>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace qel {
namespace {

CBWRegistry AppSettings()
{
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    return settings;
}

// The decimal number at the start of a text; 0 for text that is no number.
int32_t LeadingNumber(const std::string& text)
{
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Output pointers are optional throughout the accessors: a null one is skipped, so callers ask
// only for what they need.
template <class T> void CopyOut(T* out, const T& value)
{
    if (out)
        *out = value;
}

// With an empty list the caller's string keeps its old content; it is not cleared.
void CopyFirst(std::string* out, const std::vector<std::string>& list)
{
    if (out && !list.empty())
        *out = list.front();
}

} // namespace

namespace {

// A ticket queue that lets runs work one after another. "next" is the turn handed out next and
// "serving" the one that may run now; turns below "serving" are finished.
struct RunTurns {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t next = 0, serving = 0;
    std::set<uint64_t> ended; // turns ended before their predecessors
};

// One queue for the whole process, so runs of different lookup objects also wait for each other.
RunTurns& Turns()
{
    static RunTurns turns;
    return turns;
}

} // namespace

// Each turn taken must be ended with EndRunTurn, even if its run never started; otherwise all
// later turns wait forever.
uint64_t TakeRunTurn()
{
    const std::lock_guard hold(Turns().lock);
    return Turns().next++;
}

void WaitRunTurn(uint64_t turn)
{
    RunTurns& t = Turns();
    std::unique_lock hold(t.lock);
    // Tests for equality, so a turn that has already been ended would never be served. The
    // predicate also covers spurious wakeups and wakeups meant for another turn.
    t.changed.wait(hold, [&] { return t.serving == turn; });
}

// A turn may end before its predecessors. With serving at 3, ending 4 only stores it; ending 3
// then removes 3 and 4 and moves serving to 5.
void EndRunTurn(uint64_t turn)
{
    RunTurns& t = Turns();
    {
        const std::lock_guard hold(t.lock);
        t.ended.insert(turn);
        while (t.ended.erase(t.serving) > 0)
            ++t.serving;
    }
    // Wakes all waiters because each waits for a different number; waking just one could pick the
    // wrong thread.
    t.changed.notify_all();
}

// Guards the run lists of all lookup objects. It is not recursive, so code holding it must not
// call a method that takes it again.
std::mutex& ListLock()
{
    static std::mutex lock;
    return lock;
}

bool ParseKitVersion(const std::string& text, const char* prefix, int (&parts)[4])
{
    const std::string format = std::string(prefix) + " %d.%d.%d.%d";
    return std::sscanf(text.c_str(), format.c_str(), &parts[0], &parts[1], &parts[2], &parts[3]) == 4;
}

bool IsVersionAtLeast(const int (&version)[4], const int (&minimum)[4])
{
    for (int i = 0; i < 4; ++i)
        if (version[i] != minimum[i])
            return version[i] > minimum[i];
    return true;
}

int32_t MapKitError(int32_t hr)
{
    // These codes have the top bit set and are negative as int32_t, so the range is compared
    // unsigned. 0x82FA0007 to 0x82FA000A give 207, the network failure of event 8.
    const auto code = static_cast<uint32_t>(hr);
    return code >= 0x82FA0007u && code <= 0x82FA000Au ? 207 : 1000;
}

int32_t ReadProxySettings(ProxySetting& proxy)
{
    proxy = {};
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"};
    std::string text;
    for (const char* name : names)
        if (const char* value = std::getenv(name); value && *value) {
            text = value;
            break;
        }
    if (text.empty())
        return E_FAIL;
    // The scheme has to go first, since the search for a slash below would otherwise stop at its
    // "//".
    if (const size_t scheme = text.find("://"); scheme != std::string::npos)
        text.erase(0, scheme + 3);
    if (const size_t at = text.rfind('@'); at != std::string::npos)
        text.erase(0, at + 1); // credentials are never passed on
    if (const size_t slash = text.find('/'); slash != std::string::npos)
        text.erase(slash);
    proxy.on = true;
    // Searched only after the credentials are gone, because "user:pw" holds a colon too. Text
    // without a colon is read as a port: "8080" gives port 8080 and an empty host.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        proxy.port = LeadingNumber(text);
    } else {
        proxy.host = text.substr(0, colon);
        proxy.port = LeadingNumber(text.substr(colon + 1));
    }
    return S_OK;
}

const std::vector<Language>& Languages()
{
    static const std::vector<Language> table = {
        {1, "English", "en"},  {2, "Japanese", "ja"},   {3, "German", "de"}, {4, "French", "fr"},
        {5, "Spanish", "es"},  {6, "Italian", "it"},    {7, "Dutch", "nl"},  {8, "Portuguese", "pt"},
        {9, "Chinese", "zh"},  {10, "Korean", "ko"},    {11, "Swedish", "sv"},
    };
    return table;
}

// ---- lifetime ----

CBwWaveQelMetaData::CBwWaveQelMetaData()
{
    ReadWaveInfoLogPath();
}

// Joins even if Initialize was never called, because the worker threads hold a pointer to this
// object and destroying a joinable std::thread ends the process.
CBwWaveQelMetaData::~CBwWaveQelMetaData()
{
    // Every transfer has a time limit, so every worker ends.
    JoinWorkers();
    if (m_initialized)
        (void)Shutdown();
}

// Without endedOnly this blocks until all workers are done. With it, only threads that have set
// their ended flag are joined, so a run still at work is not waited for.
void CBwWaveQelMetaData::JoinWorkers(bool endedOnly)
{
    std::erase_if(m_workers, [&](Worker& worker) {
        if (endedOnly && !worker.ended->load())
            return false;
        if (worker.thread.joinable())
            worker.thread.join();
        return true;
    });
}

namespace {

// The entries of all runs in the list (the caller holds the list lock).
int32_t EntriesOf(const CBwLookupRunList& runs)
{
    int32_t sum = 0;
    for (const auto& run : runs)
        sum += static_cast<int32_t>(run->entries.size());
    return sum;
}

} // namespace

// ---- events ----

int32_t CBwWaveQelMetaData::Raise(int32_t code, int32_t parameter)
{
    // Code and parameter are stored before the callback runs, because the callback reads them
    // through GetEvent. The callback's result is passed back, so that a run can stop on a negative
    // one; without a callback it is 0.
    m_eventCode = code;
    m_eventParameter = parameter;
    CBwGracenoteCallBack* callback = m_callback;
    return callback ? callback->OnLookupEvent() : 0;
}

int32_t CBwWaveQelMetaData::SetCallback(CBwGracenoteCallBack* callback)
{
    ReadWaveInfoLogPath();
    m_callback = nullptr;
    if (!callback)
        return E_FAIL;
    m_callback = callback;
    (void)Raise(0, 0);
    return 0;
}

int32_t CBwWaveQelMetaData::GetEvent(int32_t* code, int32_t* parameter)
{
    CopyOut(code, m_eventCode.load());
    CopyOut(parameter, m_eventParameter.load());
    return 0;
}

int32_t CBwWaveQelMetaData::ResetLookupEvent()
{
    (void)Raise(0, 0);
    return 0;
}

int32_t CBwWaveQelMetaData::ClearEvent()
{
    (void)Raise(0, 0);
    return 0;
}

// ---- queue and runs ----

int32_t CBwWaveQelMetaData::AddEntryInfo(int32_t number, const char* file, double start, double end)
{
    // In state 0 lookups are switched off: the entry is dropped, yet the caller gets success.
    // StartLookup answers E_FAIL in the same state.
    if (m_lookupState == 0)
        return 0;
    try {
        if (!m_pending)
            m_pending = std::make_unique<std::vector<CBwLookupEntry>>();
        CBwLookupEntry entry;
        entry.number = number;
        entry.file = file ? file : "";
        entry.start = start;
        entry.end = end;
        m_pending->push_back(std::move(entry));
        WriteWaveInfoLog("_BWGracenote：AddEntryInfo（%d, %s, %f, %f)\n", number, file ? file : "", start, end);
        return 0;
    } catch (...) {
        (void)Raise(10, errno);
        return E_FAIL;
    }
}

// Turns the pending entries into a run with its own worker thread. The run gets a copy, and the
// pending list is cleared only once the thread exists, so a failed start keeps the entries for
// another try.
int32_t CBwWaveQelMetaData::StartLookup()
{
    if (m_lookupState == 0)
        return E_FAIL;
    if (!m_pending || m_pending->empty()) {
        (void)Raise(4, 0);
        return E_FAIL;
    }
    try {
        const int pending = static_cast<int>(m_pending->size());
        WriteWaveInfoLog("_BWGracenote：Start1（ %d )\n", pending);
        // Shared between the list and the worker's lambda, so the entries outlive their removal
        // from the list.
        auto run = std::make_shared<CBwLookupEntryList>();
        run->entries = *m_pending;
        {
            const std::lock_guard lock(ListLock());
            if (!m_runs)
                m_runs = std::make_unique<CBwLookupRunList>();
            m_runs->push_back(run);
            // The queued count holds the new run's entries from now on, beside those of the
            // runs before it, also while the new run waits for its turn.
            m_queued = EntriesOf(*m_runs);
        }
        // Workers of runs that have ended are joined here, so that an object kept for the
        // whole process holds no finished threads.
        JoinWorkers(true);
        // Taken on the calling thread, not in the worker, so runs are served in the order of the
        // StartLookup calls however the threads are scheduled.
        const uint64_t turn = TakeRunTurn();
        try {
            // The flag lives on the heap, shared with the thread, so its address stays valid when
            // the worker record moves inside the vector.
            auto ended = std::make_shared<std::atomic<bool>>(false);
            std::thread thread([this, run, turn, ended] { LookupThreadProc(run, turn, *ended); });
            m_workers.push_back({std::move(thread), std::move(ended)});
        } catch (...) {
            // No worker will end this turn, so it is ended here; otherwise the runs after it would
            // never be served.
            EndRunTurn(turn);
            const std::lock_guard lock(ListLock());
            std::erase(*m_runs, run);
            (void)Raise(10, errno);
            return E_FAIL;
        }
        WriteWaveInfoLog("_BWGracenote：Thread[%d]生成\n", static_cast<int>(m_workers.size()));
        WriteWaveInfoLog("_BWGracenote：Start2（ %d )\n", pending);
        m_pending->clear();
        return 0;
    } catch (...) {
        (void)Raise(10, errno);
        return E_FAIL;
    }
}

// Only marks the runs, including those still waiting for their turn, and returns without waiting
// for the workers.
int32_t CBwWaveQelMetaData::CancelLookup()
{
    const std::lock_guard lock(ListLock());
    if (m_runs)
        for (const auto& run : *m_runs)
            run->stop = true;
    return 0;
}

// A run list that does not exist yet raises event 4 and fails, while an existing but empty list
// succeeds with a count of 0.
int32_t CBwWaveQelMetaData::UpdateQueuedCount()
{
    bool haveRuns = false;
    {
        const std::lock_guard lock(ListLock());
        if (m_runs) {
            haveRuns = true;
            m_queued = EntriesOf(*m_runs);
        }
    }
    // The event is raised after the lock is released, so the callback may ask for the queued
    // count, which takes the same lock.
    if (!haveRuns) {
        (void)Raise(4, 0);
        return E_FAIL;
    }
    return 0;
}

int32_t CBwWaveQelMetaData::GetQueuedCount(int32_t* count)
{
    {
        const std::lock_guard lock(ListLock());
        // Without any run left the stored count is out of date, so it is set to 0 before it is
        // handed out.
        if (!m_runs || m_runs->empty())
            m_queued = 0;
    }
    CopyOut(count, m_queued.load());
    return 0;
}

int32_t CBwWaveQelMetaData::GetPendingCount(int32_t* count)
{
    // Fails until the first entry has been added. After a successful StartLookup the list still
    // exists, so the answer is 0 rather than an error.
    if (!m_pending)
        return E_FAIL;
    CopyOut(count, static_cast<int32_t>(m_pending->size()));
    return 0;
}

int32_t CBwWaveQelMetaData::GetRunEntryCount(int32_t* count)
{
    const CBwLookupEntryList* run = m_currentRun;
    if (!run)
        return E_FAIL;
    CopyOut(count, static_cast<int32_t>(run->entries.size()));
    return 0;
}

// The index counts from 0 within the current run. With three entries, 0 to 2 succeed, 3 raises
// event 9 and -1 raises event 10.
int32_t CBwWaveQelMetaData::GetEntryInfo(int32_t index, int32_t* number, std::string* file, double* start, double* end)
{
    const CBwLookupEntryList* run = m_currentRun;
    if (!run) {
        (void)Raise(4, 0);
        return E_FAIL;
    }
    // Must come before the cast below, which would turn a negative index into a huge one and
    // report event 9 instead.
    if (index < 0) {
        (void)Raise(10, 0);
        return E_FAIL;
    }
    if (static_cast<size_t>(index) >= run->entries.size()) {
        (void)Raise(9, 0);
        return E_FAIL;
    }
    const CBwLookupEntry& entry = run->entries[static_cast<size_t>(index)];
    CopyOut(number, entry.number);
    CopyOut(file, entry.file);
    CopyOut(start, entry.start);
    CopyOut(end, entry.end);
    return 0;
}

// ---- results ----

int32_t CBwWaveQelMetaData::GetTrackInfo(int32_t* number, std::string* file, std::string* title, std::string* artist,
                                         std::string* genre, std::string* album)
{
    // The lock keeps number, file and texts from the same result while a worker may be replacing
    // it. Only the first match of each text is copied.
    const std::lock_guard lock(m_resultLock);
    CopyOut(number, m_result.number);
    CopyOut(file, m_result.file);
    CopyFirst(title, m_result.titles);
    CopyFirst(artist, m_result.artists);
    CopyFirst(genre, m_result.genres);
    CopyFirst(album, m_result.albumTitles);
    return 0;
}

int32_t CBwWaveQelMetaData::GetTrackSummary(int32_t* number, std::string* file, std::string* title, std::string* artist)
{
    const std::lock_guard lock(m_resultLock);
    CopyOut(number, m_result.number);
    CopyOut(file, m_result.file);
    CopyFirst(title, m_result.titles);
    CopyFirst(artist, m_result.artists);
    return 0;
}

int32_t CBwWaveQelMetaData::GetTrackMatches(int32_t* number, std::string* file, int32_t* count, Texts* titles,
                                            Texts* artists, Texts* genres, Texts* albums)
{
    const std::lock_guard lock(m_resultLock);
    CopyOut(number, m_result.number);
    CopyOut(file, m_result.file);
    // The count is that of the album titles; the other lists are copied whole, at their own
    // lengths.
    CopyOut(count, static_cast<int32_t>(m_result.albumTitles.size()));
    CopyOut(titles, m_result.titles);
    CopyOut(artists, m_result.artists);
    CopyOut(genres, m_result.genres);
    CopyOut(albums, m_result.albumTitles);
    return 0;
}

int32_t CBwWaveQelMetaData::GetTrackCandidates(int32_t number, int32_t* count, Texts* titles, Texts* artists,
                                               Texts* genres, Texts* albums)
{
    const std::lock_guard lock(m_resultLock);
    if (!m_results)
        return E_FAIL;
    // The first entry with the number wins, so a later one with the same number cannot be reached
    // here. A number not found leaves the outputs untouched.
    for (const CBwLookupEntry& entry : *m_results)
        if (entry.number == number) {
            CopyOut(count, static_cast<int32_t>(entry.albumTitles.size()));
            CopyOut(titles, entry.titles);
            CopyOut(artists, entry.artists);
            CopyOut(genres, entry.genres);
            CopyOut(albums, entry.albumTitles);
            return 0;
        }
    return E_FAIL;
}

int32_t CBwWaveQelMetaData::GetTrackCount(int32_t* count)
{
    const std::lock_guard lock(m_resultLock);
    if (!m_results)
        return E_FAIL;
    CopyOut(count, static_cast<int32_t>(m_results->size()));
    return 0;
}

int32_t CBwWaveQelMetaData::ReservedA(intptr_t) { return E_NOTIMPL; }
int32_t CBwWaveQelMetaData::ReservedB(intptr_t) { return E_NOTIMPL; }
int32_t CBwWaveQelMetaData::ReservedO() { return E_FAIL; }

int32_t CBwWaveQelMetaData::GetLookupState(int32_t* state)
{
    CopyOut(state, m_lookupState.load());
    return 0;
}

int32_t CBwWaveQelMetaData::SetLookupState(int32_t state)
{
    m_lookupState = state;
    return 0;
}

// ---- kit binding ----

int32_t CBwWaveQelMetaData::Initialize(void* mainWindow)
{
    // The window is updated on repeated calls too, although the rest of the binding is then
    // skipped.
    m_mainWindow = mainWindow;
    if (m_initialized)
        return 0;
    // A kit that is missing or refuses to bind is no error here: the object still counts as
    // initialized, and methods that need the control test it themselves.
    if (BindControl() == 0) {
        const KitFactory factory = CurrentKitFactory();
        m_manager = factory.musicId ? factory.musicId() : nullptr;
        if (m_manager && m_manager->Initialize(m_control) == 0) {
            std::string version;
            // This failure returns before the object counts as initialized, so a later call tries
            // the manager again.
            if (const int32_t hr = m_manager->GetVersion(version); hr != 0)
                return hr;
            int parts[4] = {};
            (void)ParseKitVersion(version, "CddbMusicID", parts);
            if (!m_fingerprinter) {
                std::shared_ptr<IKitFingerprinter> made;
                if (m_manager->CreateFingerprinter(made) == 0)
                    m_fingerprinter = std::move(made);
            }
        }
    }
    m_initialized = true;
    return 0;
}

int32_t CBwWaveQelMetaData::BindControl()
{
    if (m_control)
        return 0;
    const KitFactory factory = CurrentKitFactory();
    m_control = factory.control ? factory.control() : nullptr;
    if (!m_control)
        return E_FAIL;
    std::string version;
    if (const int32_t hr = m_control->GetVersion(version); hr != 0)
        return hr;
    int parts[4] = {};
    static constexpr int kMinimum[4] = {2, 1, 0, 6};
    if (!ParseKitVersion(version, "CDDBControl", parts) || !IsVersionAtLeast(parts, kMinimum))
        return E_FAIL;

    // The service's credentials are settings of the installation, never built in.
    const CBWRegistry settings = AppSettings();
    std::string clientId, clientTag;
    (void)settings.ReadStringHKLM("QelClientId", clientId);
    (void)settings.ReadStringHKLM("QelClientTag", clientTag);
    (void)m_control->SetClientInfo(clientId, clientTag, "1", "");

    KitOptions options;
    if (m_control->GetOptions(options) == 0) {
        WriteKitOptions(options);
        std::string folder = platform::ProgramFolder().string();
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        options.localCachePath = folder;
        options.localCacheFlags = kCacheDontCreate;
        // A language already chosen is kept. Otherwise the installation's default id is used, or
        // 1, which is English in the Languages table.
        if (options.language.empty()) {
            int32_t id = 1;
            (void)GetDefaultLanguageId(&id);
            options.language = std::to_string(id);
        }
        (void)m_control->SetOptions(options);
    }
    // Comes last, so that the client data and options are in place when the control starts.
    return m_control->Initialize(m_mainWindow, kCacheDontCreate);
}

// Writes the proxy fields in both cases, so a proxy that is no longer in the environment is
// removed from the kit's options.
void CBwWaveQelMetaData::WriteKitOptions(KitOptions& options)
{
    ProxySetting proxy;
    if (ReadProxySettings(proxy) == 0 && proxy.on) {
        options.proxyServer = proxy.host;
        options.proxyServerPort = proxy.port;
    } else {
        options.proxyServer.clear();
        options.proxyServerPort = 0;
    }
}

int32_t CBwWaveQelMetaData::ApplyProxySettings()
{
    if (!m_control)
        return E_FAIL;
    // The current options are read first and written back with only the proxy fields changed,
    // which preserves the cache and language settings.
    KitOptions options;
    if (const int32_t hr = m_control->GetOptions(options); hr != 0)
        return hr;
    WriteKitOptions(options);
    (void)m_control->SetOptions(options);
    return 0;
}

void CBwWaveQelMetaData::PrepareConnection(bool goOnline)
{
    (void)ApplyProxySettings();
    // IsWorkOffline answers 0 for "yes, offline", so GoOnline is called just when networking is
    // switched off and the caller wants it on. In the other cases the session is ended.
    if (goOnline && IsWorkOffline() == 0)
        (void)GoOnline();
    else
        (void)EndBrowserSession();
}

// Asks the service for a sign of life and sets the lookup state by the answer. After a failure the
// state is 0, and adding or starting lookups has no effect until a later check succeeds or
// SetLookupState changes it.
int32_t CBwWaveQelMetaData::CheckConnection()
{
    try {
        (void)Raise(0, 0);
        if (!m_control) {
            (void)Raise(10, errno);
            return E_FAIL;
        }
        PrepareConnection(false);
        m_lookupState = 1;
        if (m_control->ServerNoop() != 0) {
            (void)Raise(8, 207);
            m_lookupState = 0;
            return E_FAIL;
        }
        return 0;
    } catch (...) {
        (void)Raise(10, errno);
        return E_FAIL;
    }
}

int32_t CBwWaveQelMetaData::EndBrowserSession()
{
    if (m_control)
        m_control->EndSession();
    return 0;
}

int32_t CBwWaveQelMetaData::GoOnline() { return 0; }

// ---- languages ----

int32_t CBwWaveQelMetaData::GetLanguageIds(std::vector<uint32_t>* ids)
{
    if (!m_control)
        return E_FAIL;
    PrepareConnection(false);
    std::shared_ptr<IKitLanguageList> list;
    if (const int32_t hr = m_control->GetLanguageList(list); hr != 0 || !list) {
        (void)Raise(8, MapKitError(hr));
        return E_FAIL;
    }
    int32_t count = 0;
    (void)list->Count(count);
    // The kit numbers its languages from 1. Entries that cannot be read are left out, and the ids
    // are appended, so what the caller's vector already held stays.
    for (int32_t i = 1; i <= count; ++i) {
        std::string id, name;
        if (list->GetLanguage(i, id, name) == 0 && ids)
            ids->push_back(static_cast<uint32_t>(LeadingNumber(id)));
    }
    return 0;
}

int32_t CBwWaveQelMetaData::GetLanguageNames(Texts* names)
{
    if (!m_control)
        return E_FAIL;
    PrepareConnection(false);
    std::shared_ptr<IKitLanguageList> list;
    if (const int32_t hr = m_control->GetLanguageList(list); hr != 0 || !list) {
        (void)Raise(8, MapKitError(hr));
        return E_FAIL;
    }
    int32_t count = 0;
    (void)list->Count(count);
    for (int32_t i = 1; i <= count; ++i) {
        std::string id, name;
        if (list->GetLanguage(i, id, name) == 0 && names)
            names->push_back(name);
    }
    return 0;
}

int32_t CBwWaveQelMetaData::SetLanguageByName(std::string* name)
{
    if (!m_control || !name)
        return E_FAIL;
    std::shared_ptr<IKitLanguageList> list;
    if (const int32_t hr = m_control->GetLanguageList(list); hr != 0 || !list) {
        (void)Raise(8, MapKitError(hr));
        return E_FAIL;
    }
    int32_t count = 0;
    int32_t result = list->Count(count);
    for (int32_t i = 1; i <= count; ++i) {
        std::string id, languageName;
        result = list->GetLanguage(i, id, languageName);
        // Names are compared without regard to case, so "german" selects "German".
        if (result != 0 || strcasecmp(languageName.c_str(), name->c_str()) != 0)
            continue;
        KitOptions options;
        if (m_control->GetOptions(options) != 0)
            return E_FAIL;
        options.language = id;
        result = m_control->SetOptions(options);
        // The cached lists in memory are flushed only after the kit has accepted the new language.
        if (result == 0)
            (void)m_control->FlushLocalCache(kCacheFlushMemoryLists);
    }
    return result;
}

// Unlike SetLanguageByName it does not pass on the result of setting the options, and an id the
// list lacks changes nothing and still answers 0.
int32_t CBwWaveQelMetaData::SetLanguageById(int32_t wanted)
{
    if (!m_control)
        return E_FAIL;
    std::shared_ptr<IKitLanguageList> list;
    if (const int32_t hr = m_control->GetLanguageList(list); hr != 0 || !list) {
        (void)Raise(8, MapKitError(hr));
        return E_FAIL;
    }
    int32_t count = 0;
    (void)list->Count(count);
    for (int32_t i = 1; i <= count; ++i) {
        std::string id, name;
        if (list->GetLanguage(i, id, name) != 0 || LeadingNumber(id) != wanted)
            continue;
        KitOptions options;
        if (m_control->GetOptions(options) != 0) {
            (void)Raise(10, errno);
            return E_FAIL;
        }
        options.language = id;
        (void)m_control->SetOptions(options);
    }
    return 0;
}

// Answers 0 with the name, or 1 if a language is set but its name cannot be found. E_FAIL means
// there is no control or no language set; a failure to read the options is passed on.
int32_t CBwWaveQelMetaData::GetLanguageName(std::string* name)
{
    if (!m_control)
        return E_FAIL;
    KitOptions options;
    if (const int32_t hr = m_control->GetOptions(options); hr != 0)
        return hr;
    if (options.language.empty())
        return E_FAIL;
    std::shared_ptr<IKitLanguageList> list;
    if (m_control->GetLanguageList(list) != 0 || !list)
        return 1;
    std::string found;
    if (list->GetLanguageName(options.language, found) != 0) {
        CopyOut(name, std::string());
        return 1;
    }
    CopyOut(name, found);
    return 0;
}

// Without the setting the id is 1. A setting that holds no number gives 0.
int32_t CBwWaveQelMetaData::GetDefaultLanguageId(int32_t* id)
{
    int32_t value = 1;
    std::string text;
    if (AppSettings().ReadStringHKLM("QelDefaultLangId", text))
        value = LeadingNumber(text);
    CopyOut(id, value);
    return 0;
}

// ---- network state and UI ----

int32_t CBwWaveQelMetaData::IsWorkOffline()
{
    // Result style, not a truth value: 0 means offline and E_FAIL means online.
    return IsNetworkingSwitchedOff() ? 0 : E_FAIL;
}

int32_t CBwWaveQelMetaData::SetUIParent(void* window)
{
    if (!window)
        return 0;
    // The kit brings no dialogs of its own here, so there is no UI to bind.
    return E_FAIL;
}

// Releases the kit in reverse order of binding: the manager was initialized with the control, so
// the control goes last. Since BindControl returns early while a control exists, resetting it also
// lets a later Initialize bind afresh.
int32_t CBwWaveQelMetaData::Shutdown()
{
    if (!m_initialized)
        return 0;
    // Workers use the kit: every run ends first (each transfer has a time limit).
    JoinWorkers();
    m_fingerprinter.reset();
    if (m_manager)
        (void)m_manager->Shutdown();
    m_manager.reset();
    m_genres.reset();
    m_control.reset();
    m_initialized = false;
    return 0;
}

} // namespace qel
