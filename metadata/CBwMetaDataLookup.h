#pragma once
// The metadata lookup object as the main program knows it: tracks given as stretches
// of WAVE files are looked up by their sound on a worker thread; the caller hears of
// each event through its CBwGracenoteCallBack and reads the results back. Every
// operation answers an HRESULT-style result (0 success) unless said otherwise; the
// callback runs on the thread that raises the event (the worker for events 3, 5, 7).
//
// Event codes: 0 nothing pending; 3 a track's texts are ready; 4 nothing to look up;
// 5 a run started; 7 a run ended; 8 service error (parameter 207: network failure);
// 9, 10 other failures.

#include <cstdint>
#include <string>
#include <vector>

class CBwGracenoteCallBack {
public:
    virtual ~CBwGracenoteCallBack() = default;
    // Asks GetEvent what happened; a negative result during a run stops it after the
    // current entry.
    virtual int32_t OnLookupEvent() = 0;
};

class CBwMetaDataLookup {
public:
    using Texts = std::vector<std::string>;

    virtual ~CBwMetaDataLookup() = default;
    // Null clears the callback and answers E_FAIL; otherwise raises event 0 at once.
    virtual int32_t SetCallback(CBwGracenoteCallBack* callback) = 0;
    virtual int32_t StartLookup() = 0;
    virtual int32_t CancelLookup() = 0;
    virtual int32_t GetEvent(int32_t* code, int32_t* parameter) = 0;
    virtual int32_t GetTrackInfo(int32_t* number, std::string* file, std::string* title, std::string* artist,
                                 std::string* genre, std::string* album) = 0;
    virtual int32_t GetTrackSummary(int32_t* number, std::string* file, std::string* title, std::string* artist) = 0;
    virtual int32_t GetTrackMatches(int32_t* number, std::string* file, int32_t* count, Texts* titles,
                                    Texts* artists, Texts* genres, Texts* albums) = 0;
    virtual int32_t GetTrackCandidates(int32_t number, int32_t* count, Texts* titles, Texts* artists, Texts* genres,
                                       Texts* albums) = 0;
    // start and end are sample frames of the file.
    virtual int32_t AddEntryInfo(int32_t number, const char* file, double start, double end) = 0;
    virtual int32_t GetEntryInfo(int32_t index, int32_t* number, std::string* file, double* start, double* end) = 0;
    virtual int32_t UpdateQueuedCount() = 0;
    virtual int32_t GetQueuedCount(int32_t* count) = 0;
    virtual int32_t GetPendingCount(int32_t* count) = 0;
    virtual int32_t GetRunEntryCount(int32_t* count) = 0;
    virtual int32_t GetTrackCount(int32_t* count) = 0;
    virtual int32_t ReservedA(intptr_t) = 0;
    virtual int32_t ReservedB(intptr_t) = 0;
    virtual int32_t GetLookupState(int32_t* state) = 0;
    virtual int32_t SetLookupState(int32_t state) = 0;
    virtual int32_t CheckConnection() = 0;
    virtual int32_t ResetLookupEvent() = 0;
    virtual int32_t ClearEvent() = 0;
    virtual int32_t IsWorkOffline() = 0;
    virtual int32_t EndBrowserSession() = 0;
    virtual int32_t GoOnline() = 0;
    virtual int32_t ReservedC(intptr_t, intptr_t) = 0;
    virtual int32_t SetLanguageById(int32_t id) = 0;
    virtual int32_t SetLanguageByName(std::string* name) = 0;
    virtual int32_t GetLanguageIds(std::vector<uint32_t>* ids) = 0;
    virtual int32_t GetLanguageNames(Texts* names) = 0;
    virtual int32_t GetLanguageName(std::string* name) = 0;
    virtual int32_t GetDefaultLanguageId(int32_t* id) = 0;
    virtual int32_t ReservedD(intptr_t) = 0;
    virtual int32_t ReservedE() = 0;
    virtual int32_t ReservedF(intptr_t, intptr_t, intptr_t, intptr_t) = 0;
    virtual int32_t ReservedG(intptr_t, intptr_t) = 0;
    virtual int32_t ReservedH(intptr_t) = 0;
    virtual int32_t ReservedI(intptr_t) = 0;
    virtual int32_t ReservedJ(intptr_t) = 0;
    virtual int32_t ReservedK(intptr_t) = 0;
    virtual int32_t ReservedL(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) = 0;
    virtual int32_t ReservedM(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) = 0;
    virtual int32_t ReservedN(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                              intptr_t, intptr_t) = 0;
    virtual int32_t ReservedO() = 0;
    // The count itself, not a result.
    virtual int32_t GetUnmatchedCount() = 0;
    virtual int32_t Initialize(void* mainWindow) = 0;
    virtual int32_t Shutdown() = 0;
    virtual void ClearUnmatchedCount() = 0;
    virtual void AddUnmatched() = 0;
    virtual int32_t SetUIParent(void* window) = 0;
};
