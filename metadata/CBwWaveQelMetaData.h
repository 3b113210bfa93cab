#pragma once
// The metadata lookup object of the lookup library: queued tracks are looked up run by
// run, each run on a worker thread of its own; runs of every object of the process take
// turns in the order they were started, so at most one talks to the service at a time.

#include "metadata/CBwMetaDataLookup.h"
#include "metadata/QelKit.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel {

// One track to look up, with one element per matching disc in each of the four lists.
struct CBwLookupEntry {
    int32_t number = -1;
    std::string file;
    double start = 0, end = 0;
    std::vector<std::string> titles, artists, genres, albumTitles;
};

// The entries of one run, the worker that processes them and its stop flag.
struct CBwLookupEntryList {
    std::vector<CBwLookupEntry> entries;
    std::thread::id owner;
    std::atomic<bool> stop{false};
};

// One entry list per started run that has not finished.
using CBwLookupRunList = std::vector<std::shared_ptr<CBwLookupEntryList>>;

// The version rule of the kit's components: "<prefix> a.b.c.d" at least `minimum`.
[[nodiscard]] bool ParseKitVersion(const std::string& text, const char* prefix, int (&parts)[4]);
[[nodiscard]] bool IsVersionAtLeast(const int (&version)[4], const int (&minimum)[4]);
// 207 for the kit's transport failures, 1000 for every other code.
[[nodiscard]] int32_t MapKitError(int32_t hr);

struct ProxySetting {
    bool on = false;
    std::string host;
    int32_t port = 0;
};
// The proxy from https_proxy (else http_proxy): host before the colon, port after it, a
// scheme prefix and a trailing path dropped. E_FAIL (proxy off) when neither is set.
[[nodiscard]] int32_t ReadProxySettings(ProxySetting& proxy);

// The languages the lookup service is asked in; id 1 is English.
struct Language {
    int32_t id;
    const char* name;
    const char* tag; // sent as Accept-Language
};
[[nodiscard]] const std::vector<Language>& Languages();

class CBwWaveQelMetaData final : public CBwMetaDataLookup {
public:
    CBwWaveQelMetaData();
    ~CBwWaveQelMetaData() override;
    CBwWaveQelMetaData(const CBwWaveQelMetaData&) = delete;
    CBwWaveQelMetaData& operator=(const CBwWaveQelMetaData&) = delete;

    int32_t SetCallback(CBwGracenoteCallBack* callback) override;
    int32_t StartLookup() override;
    int32_t CancelLookup() override;
    int32_t GetEvent(int32_t* code, int32_t* parameter) override;
    int32_t GetTrackInfo(int32_t* number, std::string* file, std::string* title, std::string* artist,
                         std::string* genre, std::string* album) override;
    int32_t GetTrackSummary(int32_t* number, std::string* file, std::string* title, std::string* artist) override;
    int32_t GetTrackMatches(int32_t* number, std::string* file, int32_t* count, Texts* titles, Texts* artists,
                            Texts* genres, Texts* albums) override;
    int32_t GetTrackCandidates(int32_t number, int32_t* count, Texts* titles, Texts* artists, Texts* genres,
                               Texts* albums) override;
    int32_t AddEntryInfo(int32_t number, const char* file, double start, double end) override;
    int32_t GetEntryInfo(int32_t index, int32_t* number, std::string* file, double* start, double* end) override;
    int32_t UpdateQueuedCount() override;
    int32_t GetQueuedCount(int32_t* count) override;
    int32_t GetPendingCount(int32_t* count) override;
    int32_t GetRunEntryCount(int32_t* count) override;
    int32_t GetTrackCount(int32_t* count) override;
    int32_t ReservedA(intptr_t) override;
    int32_t ReservedB(intptr_t) override;
    int32_t GetLookupState(int32_t* state) override;
    int32_t SetLookupState(int32_t state) override;
    int32_t CheckConnection() override;
    int32_t ResetLookupEvent() override;
    int32_t ClearEvent() override;
    int32_t IsWorkOffline() override;
    int32_t EndBrowserSession() override;
    int32_t GoOnline() override;
    int32_t ReservedC(intptr_t, intptr_t) override { return 0; }
    int32_t SetLanguageById(int32_t id) override;
    int32_t SetLanguageByName(std::string* name) override;
    int32_t GetLanguageIds(std::vector<uint32_t>* ids) override;
    int32_t GetLanguageNames(Texts* names) override;
    int32_t GetLanguageName(std::string* name) override;
    int32_t GetDefaultLanguageId(int32_t* id) override;
    int32_t ReservedD(intptr_t) override { return 0; }
    int32_t ReservedE() override { return 0; }
    int32_t ReservedF(intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
    int32_t ReservedG(intptr_t, intptr_t) override { return 0; }
    int32_t ReservedH(intptr_t) override { return 0; }
    int32_t ReservedI(intptr_t) override { return 0; }
    int32_t ReservedJ(intptr_t) override { return 0; }
    int32_t ReservedK(intptr_t) override { return 0; }
    int32_t ReservedL(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
    int32_t ReservedM(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
    int32_t ReservedN(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                      intptr_t, intptr_t) override
    {
        return 0;
    }
    int32_t ReservedO() override;
    int32_t GetUnmatchedCount() override { return m_unmatched.load(); }
    int32_t Initialize(void* mainWindow) override;
    int32_t Shutdown() override;
    void ClearUnmatchedCount() override { m_unmatched = 0; }
    void AddUnmatched() override { ++m_unmatched; }
    int32_t SetUIParent(void* window) override;

private:
    struct Result {
        int32_t number = 0;
        std::string file;
        std::vector<std::string> titles, artists, albumTitles, genres;
    };

    int32_t Raise(int32_t code, int32_t parameter);
    int32_t BindControl();
    int32_t ApplyProxySettings();
    void PrepareConnection(bool goOnline);
    void WriteKitOptions(KitOptions& options);

    // The worker of one run.
    void LookupThreadProc(std::shared_ptr<CBwLookupEntryList> run, uint64_t turn, std::atomic<bool>& ended);
    void RunEntries(CBwLookupEntryList& run, std::shared_ptr<IKitMusicIdManager> manager,
                    std::shared_ptr<IKitControl> control, std::shared_ptr<IKitFingerprinter> fingerprinter);
    // The worker passes its own reference to the control: Shutdown may drop the object's.
    void AppendMatch(CBwLookupEntry& entry, const std::shared_ptr<IKitDisc>& disc,
                     const std::shared_ptr<IKitControl>& control);
    void AppendMatches(CBwLookupEntry& entry, const IKitDiscs& discs, const std::shared_ptr<IKitControl>& control);
    void FillTrackStrings(const std::shared_ptr<IKitDisc>& disc, const std::shared_ptr<IKitControl>& control,
                          std::string& title, std::string& artist, std::string& genre, std::string& album);
    std::shared_ptr<IKitGenreList> GetCachedGenreList(const std::shared_ptr<IKitControl>& control);
    void ClearResult();
    // Joins every worker (all, or only those whose run has ended).
    void JoinWorkers(bool endedOnly = false);

    std::atomic<CBwGracenoteCallBack*> m_callback{nullptr};
    std::unique_ptr<std::vector<CBwLookupEntry>> m_pending;
    std::atomic<int32_t> m_eventCode{0}, m_eventParameter{0};
    std::atomic<int32_t> m_queued{0};
    std::atomic<int32_t> m_lookupState{1};
    std::atomic<int32_t> m_unmatched{0};
    // The current result and the result list: written by the worker, read by the callback.
    std::mutex m_resultLock;
    Result m_result;
    // Runs started and not finished; the worker threads, joined by the destructor.
    std::unique_ptr<CBwLookupRunList> m_runs;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Worker> m_workers;
    std::atomic<CBwLookupEntryList*> m_currentRun{nullptr};
    std::unique_ptr<std::vector<CBwLookupEntry>> m_results;

    // Kit state.
    std::shared_ptr<IKitControl> m_control;
    std::shared_ptr<IKitMusicIdManager> m_manager;
    std::shared_ptr<IKitFingerprinter> m_fingerprinter;
    std::shared_ptr<IKitGenreList> m_genres; // the worker's cache, one run at a time
    void* m_mainWindow = nullptr;
    bool m_initialized = false;
};

} // namespace qel
