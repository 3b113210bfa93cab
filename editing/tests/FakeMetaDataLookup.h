/*
 * Plays back lookup results that a test has queued in advance. StartLookup takes one queued run
 * for all entries added since the last accepted start; its thread copies each event into the
 * current-event slot and then calls the callback, which reads the slot back through the getters.
 * One mutex guards the queued runs, the entries, the pending count, the callback and the current
 * event. The thread list is outside that lock, so StartLookup and JoinAll must not run at the same
 * time. A start is refused unless an entry is pending and a run is queued.
 */
#pragma once
// A lookup object for tests: every StartLookup runs the next scripted run on a thread
// of its own, raising its events one after another through the callback, as the
// library's worker does. Every other operation answers neutrally.

#include "metadata/CBwMetaDataLookup.h"

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeMetaDataLookup final : public CBwMetaDataLookup {
public:
    struct Event {
        int32_t code = 0;
        int32_t parameter = 0;
        int32_t number = -1; // the track whose result is current
        std::string title, artist, genre;
        int32_t candidates = 1; // for event 7: the candidate count of `number`
    };
    // What AddEntryInfo was given. The file name is an owned copy, so the caller's text need not
    // outlive the call.
    struct Entry {
        int32_t number;
        std::string file;
        double start, end;
    };

    // Joining here is required: destroying a joinable std::thread ends the process, and a running
    // thread still uses the members through `this`.
    ~FakeMetaDataLookup() override { JoinAll(); }

    // Runs are taken first in, first out. An empty run counts as a run: StartLookup accepts it and
    // its thread ends without raising an event.
    void Script(std::vector<Event> run)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_runs.push_back(std::move(run));
    }
    // Returns a copy taken under the lock. The list is never cleared, so entries of earlier runs
    // stay in it.
    std::vector<Entry> Entries()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // Waits without holding m_mutex, because the running thread needs that mutex for every event
    // and its callback needs it in the getters. It must not be called from inside the callback,
    // since a thread cannot join itself.
    void JoinAll()
    {
        for (std::thread& t : m_threads)
            if (t.joinable())
                t.join();
        m_threads.clear();
    }

    // A null callback is stored as well, although the answer is E_FAIL, so a run in progress stops
    // calling out from its next event on. A call already under way is not waited for; JoinAll does
    // that.
    int32_t SetCallback(CBwGracenoteCallBack* callback) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_callback = callback;
        return callback != nullptr ? 0 : E_FAIL;
    }
    int32_t StartLookup() override
    {
        std::vector<Event> run;
        {
            // The lock covers only the claim of the run. It has to be released before JoinAll, or
            // an earlier thread waiting for it would never finish.
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pending == 0 || m_runs.empty())
                return E_FAIL;
            // The whole pending count goes to this run: three added entries and one start leave 0,
            // and a second start fails until another entry is added.
            m_pending = 0;
            run = std::move(m_runs.front());
            m_runs.pop_front();
        }
        // Runs follow one another, as the library's run lock makes them.
        JoinAll();
        // The events are captured by copy, because the local vector is gone once StartLookup
        // returns while the thread still walks through it.
        m_threads.emplace_back([this, run] {
            for (const Event& e : run) {
                CBwGracenoteCallBack* callback = nullptr;
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    // The event becomes current before the callback is called, so GetEvent and the
                    // track getters answer for it. The lock ends before the call, since those
                    // getters take the same mutex.
                    m_current = e;
                    callback = m_callback;
                }
                if (callback != nullptr)
                    (void)callback->OnLookupEvent();
            }
        });
        return 0;
    }
    // Reports success but stops nothing; a run in progress still raises its remaining events.
    int32_t CancelLookup() override { return 0; }
    // Reading does not consume the event, so repeated calls give the same answer until the next
    // event replaces it.
    int32_t GetEvent(int32_t* code, int32_t* parameter) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        *code = m_current.code;
        *parameter = m_current.parameter;
        return 0;
    }
    int32_t GetTrackInfo(int32_t* number, std::string* file, std::string* title, std::string* artist,
                         std::string* genre, std::string* album) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        *number = m_current.number;
        *file = "";
        *title = m_current.title;
        *artist = m_current.artist;
        *genre = m_current.genre;
        *album = "";
        return 0;
    }
    int32_t GetTrackSummary(int32_t* number, std::string* file, std::string* title, std::string* artist) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        *number = m_current.number;
        *file = "";
        *title = m_current.title;
        *artist = m_current.artist;
        return 0;
    }
    // Answers 0 without writing to its output arguments, so the caller's values stay as they were.
    int32_t GetTrackMatches(int32_t*, std::string*, int32_t*, Texts*, Texts*, Texts*, Texts*) override { return 0; }
    // The number asked for only goes into the titles and is not compared with the current event.
    // Asking for 3 while the current event has 2 candidates gives "c3.0" and "c3.1".
    int32_t GetTrackCandidates(int32_t number, int32_t* count, Texts* titles, Texts* artists, Texts* genres,
                               Texts* albums) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        *count = m_current.candidates;
        // Entries are appended without clearing the lists, and the four lists grow by the same
        // amount. A count of 0 adds nothing.
        for (int32_t i = 0; i < *count; ++i) {
            titles->push_back("c" + std::to_string(number) + "." + std::to_string(i));
            artists->push_back("");
            genres->push_back("");
            albums->push_back("");
        }
        return 0;
    }
    // The file pointer must not be null, because a std::string is built from it. Repeated numbers
    // are kept as separate entries and each raises the pending count.
    int32_t AddEntryInfo(int32_t number, const char* file, double start, double end) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(Entry{number, file, start, end});
        ++m_pending;
        return 0;
    }
    int32_t GetEntryInfo(int32_t, int32_t*, std::string*, double*, double*) override { return E_FAIL; }
    int32_t UpdateQueuedCount() override { return 0; }
    int32_t GetQueuedCount(int32_t* count) override
    {
        *count = 0;
        return 0;
    }
    int32_t GetPendingCount(int32_t* count) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        *count = m_pending;
        return 0;
    }
    int32_t GetRunEntryCount(int32_t*) override { return E_FAIL; }
    int32_t GetTrackCount(int32_t*) override { return E_FAIL; }
    int32_t ReservedA(intptr_t) override { return E_NOTIMPL; }
    int32_t ReservedB(intptr_t) override { return E_NOTIMPL; }
    // Stays at 1 whatever SetLookupState was given.
    int32_t GetLookupState(int32_t* state) override
    {
        *state = 1;
        return 0;
    }
    int32_t SetLookupState(int32_t) override { return 0; }
    int32_t CheckConnection() override { return 0; }
    int32_t ResetLookupEvent() override { return 0; }
    int32_t ClearEvent() override { return 0; }
    int32_t IsWorkOffline() override { return E_FAIL; }
    int32_t EndBrowserSession() override { return 0; }
    int32_t GoOnline() override { return 0; }
    int32_t ReservedC(intptr_t, intptr_t) override { return 0; }
    int32_t SetLanguageById(int32_t) override { return 0; }
    int32_t SetLanguageByName(std::string*) override { return 0; }
    int32_t GetLanguageIds(std::vector<uint32_t>*) override { return 0; }
    int32_t GetLanguageNames(Texts*) override { return 0; }
    int32_t GetLanguageName(std::string*) override { return 0; }
    int32_t GetDefaultLanguageId(int32_t* id) override
    {
        *id = 1;
        return 0;
    }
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
    int32_t ReservedN(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                      intptr_t) override
    {
        return 0;
    }
    int32_t ReservedO() override { return E_FAIL; }
    int32_t GetUnmatchedCount() override { return 0; }
    int32_t Initialize(void*) override { return 0; }
    int32_t Shutdown() override { return 0; }
    void ClearUnmatchedCount() override {}
    void AddUnmatched() override {}
    int32_t SetUIParent(void*) override { return 0; }

private:
    // Not recursive, so no method may call another locking method while it holds it.
    std::mutex m_mutex;
    CBwGracenoteCallBack* m_callback = nullptr;
    std::deque<std::vector<Event>> m_runs;
    std::vector<Entry> m_entries;
    int32_t m_pending = 0;
    // Holds default values until the first event, and keeps the last event after its run has
    // ended.
    Event m_current;
    // Holds one thread at most, because StartLookup joins and clears the list before it adds the
    // next.
    std::vector<std::thread> m_threads;
};
