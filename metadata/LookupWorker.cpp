// The worker of one lookup run: fingerprint each entry's stretch, ask the service, and
// store the matching discs' texts into the entry and the current result.
#include "metadata/CBwWaveQelMetaData.h"
#include "metadata/CBwWaveSegmentReader.h"
#include "metadata/LookupLocks.h"
#include "metadata/QelLog.h"

#include <algorithm>
#include <cerrno>

namespace qel {

// Results are built by appending, so without this the discs of one entry would stay in front of
// those of the next. The lock is needed because the callback may be reading.
void CBwWaveQelMetaData::ClearResult()
{
    const std::lock_guard lock(m_resultLock);
    m_result = {};
}

std::shared_ptr<IKitGenreList> CBwWaveQelMetaData::GetCachedGenreList(const std::shared_ptr<IKitControl>& control)
{
    // Fetched on first use and then kept. A failed fetch leaves the cache empty, so the next match
    // tries again.
    if (!m_genres && control) {
        std::shared_ptr<IKitGenreList> list;
        if (control->GetGenreList(list) == 0)
            m_genres = std::move(list);
    }
    return m_genres;
}

// Fills in what the disc knows and leaves the other strings as passed in. A null disc changes
// nothing, and a disc with track number 0 yields only the album.
void CBwWaveQelMetaData::FillTrackStrings(const std::shared_ptr<IKitDisc>& disc,
                                          const std::shared_ptr<IKitControl>& control, std::string& title,
                                          std::string& artist, std::string& genre, std::string& album)
{
    if (!disc)
        return;
    album = disc->Title();
    const int32_t number = disc->TrackNum();
    if (number == 0)
        return;
    const std::shared_ptr<IKitTrack> track = disc->GetTrack(number);
    if (!track)
        return;
    artist = track->Artist();
    // Artist and genre id fall back to the disc's when the track has none of its own; the title
    // has no such fallback.
    if (artist.empty())
        artist = disc->Artist();
    title = track->Title();
    std::string genreId = track->GenreId();
    if (genreId.empty())
        genreId = disc->GenreId();
    const std::shared_ptr<IKitGenreList> genres = GetCachedGenreList(control);
    if (genres && !genreId.empty()) {
        std::string name;
        if (genres->GetGenreName(genreId, name) == 0)
            genre = name;
    }
}

// Adds one element to each of the four lists, so the same index means the same disc in all of
// them. A null disc adds a row of empty strings, which is how an entry without a match still gets
// a result.
void CBwWaveQelMetaData::AppendMatch(CBwLookupEntry& entry, const std::shared_ptr<IKitDisc>& disc,
                                     const std::shared_ptr<IKitControl>& control)
{
    std::string title, artist, genre, album;
    FillTrackStrings(disc, control, title, artist, genre, album);
    entry.titles.push_back(title);
    entry.artists.push_back(artist);
    entry.genres.push_back(genre);
    entry.albumTitles.push_back(album);
    // Taken only after the kit calls above, so a reader of the result does not wait for them.
    const std::lock_guard lock(m_resultLock);
    m_result.number = entry.number;
    m_result.file = entry.file;
    m_result.titles.push_back(title);
    m_result.artists.push_back(artist);
    m_result.genres.push_back(genre);
    m_result.albumTitles.push_back(album);
}

void CBwWaveQelMetaData::AppendMatches(CBwLookupEntry& entry, const IKitDiscs& discs,
                                       const std::shared_ptr<IKitControl>& control)
{
    const int32_t count = discs.Count();
    // The kit numbers discs from 1. A missing disc adds no row, so three discs with the second one
    // missing give two rows.
    for (int32_t i = 1; i <= count; ++i)
        if (std::shared_ptr<IKitDisc> disc = discs.GetDisc(i))
            AppendMatch(entry, disc, control);
}

// Runs one list of entries from waiting for its turn to its closing event. RunEntries may return
// early at many points, so everything a run must do at its end is done here.
void CBwWaveQelMetaData::LookupThreadProc(std::shared_ptr<CBwLookupEntryList> run, uint64_t turn,
                                          std::atomic<bool>& ended)
{
    // Copied before the wait, so that the kit objects stay alive for this run even if the object
    // lets go of its own while the run is queued.
    std::shared_ptr<IKitControl> control = m_control;
    std::shared_ptr<IKitMusicIdManager> manager = m_manager;
    std::shared_ptr<IKitFingerprinter> fingerprinter = m_fingerprinter;
    // Runs of every object take turns in the order they were started.
    WaitRunTurn(turn);
    // Gives up the turn on every way out, after all the steps below. A turn that was never ended
    // would block every later run in the process.
    struct TurnEnd {
        uint64_t turn;
        ~TurnEnd() { EndRunTurn(turn); }
    } const end{turn};
    // A number for telling runs apart in the log, made from the list's address and masked so that
    // it is not negative.
    const int thread = static_cast<int>(reinterpret_cast<intptr_t>(run.get()) & 0x7FFFFFFF);
    WriteWaveInfoLog("_BwGracenote: [%d]Thread開始\n", thread);
    // An exception leaving a thread function would end the process. Caught here, it only cuts the
    // run short, and the closing steps still follow.
    try {
        ClearUnmatchedCount();
        (void)UpdateQueuedCount();
        (void)Raise(5, 0);
        RunEntries(*run, manager, control, fingerprinter);
    } catch (...) {
        WriteWaveInfoLog("_BwGracenote: Exection Error = %d\n", errno);
    }

    // The end of every run, however it ended: results, run list, count and event 7.
    {
        const std::lock_guard lock(m_resultLock);
        if (!m_results)
            m_results = std::make_unique<std::vector<CBwLookupEntry>>();
        *m_results = m_currentRun.load() ? run->entries : std::vector<CBwLookupEntry>();
    }
    {
        const std::lock_guard lock(ListLock());
        if (m_runs)
            std::erase(*m_runs, run);
    }
    // Cleared only after the copy above, which depends on it. Event 7 comes last, when results and
    // run list are already settled.
    m_currentRun = nullptr;
    (void)UpdateQueuedCount();
    (void)Raise(7, 0);
    WriteWaveInfoLog("_BwGracenote: [%d]Thread終了\n", thread);
    ended = true; // the thread only returns from here on: StartLookup may join it
}

void CBwWaveQelMetaData::RunEntries(CBwLookupEntryList& run, std::shared_ptr<IKitMusicIdManager> manager,
                                    std::shared_ptr<IKitControl> control,
                                    std::shared_ptr<IKitFingerprinter> fingerprinter)
{
    {
        // The run may have left the list while it waited for its turn. The check and the setting
        // of m_currentRun share one lock, so the list cannot change between them.
        const std::lock_guard lock(ListLock());
        const bool listed = m_runs && std::find_if(m_runs->begin(), m_runs->end(), [&](const auto& r) {
                                          return r.get() == &run;
                                      }) != m_runs->end();
        if (!listed) {
            WriteWaveInfoLog("_BwMoodLigic: 現在Threadで取得する曲データが発見されません。\n");
            return;
        }
        m_currentRun = &run;
    }
    if (run.entries.empty()) {
        WriteWaveInfoLog("_BwGracenote: 取得する曲データが一曲もセットされていません。\n");
        return;
    }
    ClearResult();
    // A connection failure further down asks for state 0. While it lasts, runs end here without
    // fingerprinting anything.
    if (m_lookupState == 0) {
        WriteWaveInfoLog("_BwGracenote: 以前にNetworkの接続に失敗しました。\n");
        return;
    }
    for (size_t i = 0; i < run.entries.size(); ++i) {
        CBwLookupEntry& entry = run.entries[i];
        ClearResult();
        // The flag is looked at between entries only, so an entry already under way is finished
        // first.
        if (run.stop)
            return;
        WriteWaveInfoLog("_BWGracenote：曲情報セット（%d, %s, %f, %f)\n", entry.number, entry.file.c_str(), entry.start,
                         entry.end);
        // Created when first needed and reused for the rest of the run. It stays with this run and
        // is not stored in the object.
        if (!fingerprinter) {
            if (!manager || manager->CreateFingerprinter(fingerprinter) != 0 || !fingerprinter)
                return;
        }
        std::string fingerprint;
        CBwFingerprintJob job(entry.file, entry.start, entry.end);
        const int extracted = job.Run(*fingerprinter, fingerprint);
        const WaveFormat& format = job.Format();
        int32_t result = 0;
        // Handled like a track the service does not know: counted as unmatched, one blank row, and
        // event 3 with parameter 0. The reason for the failure is not passed on.
        if (extracted != kFingerprintOk) {
            WriteWaveInfoLog("_BWGracenote：GetFileFingerprint failed\n");
            AddUnmatched();
            WriteWaveInfoLog("_BwGracenote: %d, LookupFile(%s) found no matches\n", entry.number, entry.file.c_str());
            ClearResult();
            AppendMatch(entry, nullptr, control);
            result = Raise(3, 0);
        } else {
            int32_t match = kMatchNone;
            // The length of the whole stretch, not of the 15 seconds read: frames 0 to 10584000 at
            // 44100 Hz give 240 seconds. Successful extraction guarantees a rate above 0.
            const double seconds = (std::max(entry.end, 0.0) - std::max(entry.start, 0.0)) / format.sampleRate;
            const int32_t hr = manager->LookupFile(fingerprint, seconds, kLookupModeWaveform, match);
            std::shared_ptr<IKitDisc> exact;
            if (hr != 0) {
                // A transport failure would hit the following entries too, so the run ends here,
                // without event 3 for this entry. Any other error is reported with 1000 and the
                // loop goes on.
                if (MapKitError(hr) == 207) {
                    AppendMatch(entry, nullptr, control);
                    WriteWaveInfoLog("_BwMoodLigic: Newtwork接続に失敗\n");
                    (void)SetLookupState(0);
                    return;
                }
                AppendMatch(entry, nullptr, control);
                WriteWaveInfoLog("_BwGracenote: %d, ErrNo[%d], [%s]Lookupに失敗\n", entry.number, 1000, entry.file.c_str());
                result = Raise(3, 1000);
            } else {
                if (match == kMatchExact) {
                    if (control)
                        (void)control->GetMatchedDisc(exact);
                    AppendMatch(entry, exact, control);
                } else if (match == kMatchMultiple || match == kMatchMultiExact) {
                    std::shared_ptr<IKitDiscs> discs;
                    if (control && control->GetMatchedDiscs(discs) == 0 && discs) {
                        AppendMatches(entry, *discs, control);
                    } else {
                        WriteWaveInfoLog("_BwGracenote: Error getting matched discs\n");
                        // Turns the failed list into a plain miss. The test below is a separate if
                        // for this reason, so that it also catches this case.
                        match = kMatchNone;
                    }
                }
                if (match == kMatchNone) {
                    AddUnmatched();
                    WriteWaveInfoLog("_BwGracenote: %d, LookupFile(%s) found no matches\n", entry.number,
                                     entry.file.c_str());
                    ClearResult();
                    AppendMatch(entry, nullptr, control);
                    result = Raise(3, 0);
                } else {
                    // These texts serve only the log line. With several matches exact is null, so
                    // they are blank there although the entry has its rows.
                    std::string title, artist, genre, album;
                    FillTrackStrings(exact, control, title, artist, genre, album);
                    WriteWaveInfoLog("_BWGracenote：曲情報取得結果（%d, %s, %s, %s, %s, %s)\n", entry.number,
                                     entry.file.c_str(), title.c_str(), artist.c_str(), genre.c_str(), album.c_str());
                    result = Raise(3, 0);
                }
            }
        }
        // A negative result from raising the event ends the run and leaves the remaining entries
        // untouched.
        if (result < 0)
            return;
    }
}

} // namespace qel
