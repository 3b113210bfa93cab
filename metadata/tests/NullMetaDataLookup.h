/*
 * Gives the lookup interface empty bodies: calls return 0 or nothing at all, arguments are
 * ignored, and no state is kept. Calls therefore have no effect on each other and may come in any
 * order. A derived fake replaces the few operations under test, and the rest keep their quiet
 * answers.
 */
#pragma once
// A lookup object that answers every operation with success and does nothing, for fakes
// that override only what their test needs.
#include "metadata/CBwMetaDataLookup.h"

// The override on each operation makes the compiler reject this class when a signature in the
// interface changes, so the two have to be edited together.
class NullMetaDataLookup : public CBwMetaDataLookup {
public:
    // The callback is dropped, so no event arrives after StartLookup either. A test that waits for
    // one has to override both.
    int32_t SetCallback(CBwGracenoteCallBack*) override { return 0; }
    int32_t StartLookup() override { return 0; }
    int32_t CancelLookup() override { return 0; }
    // Success without an output: the pointers are not written, and null is fine. A caller sees
    // whatever its variables held before, so they need a starting value.
    int32_t GetEvent(int32_t*, int32_t*) override { return 0; }
    int32_t GetTrackInfo(int32_t*, std::string*, std::string*, std::string*, std::string*, std::string*) override { return 0; }
    int32_t GetTrackSummary(int32_t*, std::string*, std::string*, std::string*) override { return 0; }
    int32_t GetTrackMatches(int32_t*, std::string*, int32_t*, Texts*, Texts*, Texts*, Texts*) override { return 0; }
    int32_t GetTrackCandidates(int32_t, int32_t*, Texts*, Texts*, Texts*, Texts*) override { return 0; }
    // The entry is not remembered, and the counters below do not report it.
    int32_t AddEntryInfo(int32_t, const char*, double, double) override { return 0; }
    int32_t GetEntryInfo(int32_t, int32_t*, std::string*, double*, double*) override { return 0; }
    int32_t UpdateQueuedCount() override { return 0; }
    int32_t GetQueuedCount(int32_t*) override { return 0; }
    int32_t GetPendingCount(int32_t*) override { return 0; }
    int32_t GetRunEntryCount(int32_t*) override { return 0; }
    int32_t GetTrackCount(int32_t*) override { return 0; }
    int32_t ReservedA(intptr_t) override { return 0; }
    int32_t ReservedB(intptr_t) override { return 0; }
    // A state variable that starts at 1 still reads 1 after this call. Override it when the code
    // under test depends on the state.
    int32_t GetLookupState(int32_t*) override { return 0; }
    int32_t SetLookupState(int32_t) override { return 0; }
    int32_t CheckConnection() override { return 0; }
    int32_t ResetLookupEvent() override { return 0; }
    int32_t ClearEvent() override { return 0; }
    int32_t IsWorkOffline() override { return 0; }
    int32_t EndBrowserSession() override { return 0; }
    int32_t GoOnline() override { return 0; }
    int32_t ReservedC(intptr_t, intptr_t) override { return 0; }
    int32_t SetLanguageById(int32_t) override { return 0; }
    int32_t SetLanguageByName(std::string*) override { return 0; }
    int32_t GetLanguageIds(std::vector<uint32_t>*) override { return 0; }
    int32_t GetLanguageNames(Texts*) override { return 0; }
    int32_t GetLanguageName(std::string*) override { return 0; }
    int32_t GetDefaultLanguageId(int32_t*) override { return 0; }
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
    int32_t ReservedN(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
    int32_t ReservedO() override { return 0; }
    // Here the return value is the count itself, so 0 means no unmatched entries and not just
    // success.
    int32_t GetUnmatchedCount() override { return 0; }
    int32_t Initialize(void*) override { return 0; }
    int32_t Shutdown() override { return 0; }
    void ClearUnmatchedCount() override {}
    void AddUnmatched() override {}
    int32_t SetUIParent(void*) override { return 0; }
};
