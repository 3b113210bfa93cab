#pragma once
// The play list of a project: its tracks ("sections": inclusive ranges of song
// positions with name, artist and genre), the discs that group consecutive tracks,
// and the list's own title texts; and the transport that plays the project's song
// track by track. Indices are 0-based; operations on a bad index change nothing.
//
// Threads: Process and ProcessRecording run on the output engine's thread, the rest
// on the UI thread. The engine only reads section times, and only when it gets the
// section lock without waiting; the UI thread takes that lock to change the section
// array, so a block that meets an edit simply skips following the tracks once.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/nodes/CMtSoundElementCallback.h"
#include "model/play/CBwDiscList.h"
#include "model/play/CBwPlayController.h"
#include "model/play/CBwSection.h"
#include "model/play/CBwSectionList.h"
#include "platform/Result.h"

class CBWMtPlayListVisitor;
class CMtSoundElement;

class CBwPlayList : public CBwPlayController, public CMtSoundElementCallback {
public:
    CBwPlayList();
    virtual ~CBwPlayList();
    CBwPlayList(const CBwPlayList&) = delete;
    CBwPlayList& operator=(const CBwPlayList&) = delete;

    void Accept(CBWMtPlayListVisitor& visitor);

    // --- Transport (the controller's operations) ---
    HRESULT GetCurrentPosition(int& index, double& offset) override;
    HRESULT Locate(double position) override;
    HRESULT GetPosition(double& position) override;
    HRESULT GetLength(double& length) override;
    HRESULT Process(CMtSampleData* data, uint32_t frames, uint32_t& done) override;
    HRESULT ProcessRecording(CMtSampleData* data, uint32_t frames, uint32_t& done) override;
    HRESULT SetBufferFrames(uint32_t frames) override;
    HRESULT SetSampleRate(int rate) override;
    HRESULT Reserved1(std::string& text) override;
    HRESULT Reserved2(std::string& text) override;
    HRESULT Reserved3(intptr_t) override { return S_OK; }
    HRESULT Reserved4(intptr_t) override { return S_OK; }
    HRESULT Reserved5(intptr_t) override { return S_OK; }
    HRESULT Reserved6(intptr_t) override { return S_OK; }
    HRESULT GetRateText(std::string& text) override;
    HRESULT PlayItem(int index, double offset) override;
    HRESULT Reserved7() override { return S_OK; }
    HRESULT Reserved8() override { return S_OK; }
    HRESULT Previous() override;
    HRESULT First() override;
    HRESULT Next() override;
    HRESULT Last() override;
    HRESULT Play() override;
    HRESULT Stop() override;
    HRESULT Reserved9(intptr_t, intptr_t, intptr_t) override { return S_OK; }
    HRESULT Reserved10(intptr_t) override { return S_OK; }
    HRESULT Reserved11(int&) override { return S_OK; }
    HRESULT Reserved12(intptr_t) override { return S_OK; }
    HRESULT BeginRecording() override;
    HRESULT EndRecording() override;
    HRESULT NotifyStopped() override;
    HRESULT NotifyStarted() override;
    [[nodiscard]] int32_t GetItemTag(int index) const override { return GetSectionValue(index); }
    void SetItemTag(int index, int32_t value) override { SetSectionValue(index, value); }
    [[nodiscard]] bool IsPlaying() const noexcept { return m_playing.load(); }
    [[nodiscard]] bool IsRecording() const noexcept { return m_recording.load(); }

    // --- Recording takes ---
    // A new ".wav" sound file of the sound directory in the recording format with
    // `channels` channels, and a segment for it that no edit track holds yet, placed
    // after the song. Sets the active flag. E_INVALIDARG for a null out.
    [[nodiscard]] HRESULT CreateSoundFileForTrack(CMtSoundElement** element, int channels);
    // A take that recorded nothing is removed from the model (and its edit track when
    // that is left empty) and deleted. The caller's pointer is always cleared.
    void ReleaseSoundElement(CMtSoundElement*& element);

    // Track detection of a take: every boundary is accepted.
    HRESULT OnStartDetectTrackBoundaries(double) override { return S_OK; }
    HRESULT OnDetectTrackBoundary(int, double, double) override { return S_OK; }
    HRESULT OnEndDetectTrackBoundaries(double) override { return S_OK; }
    HRESULT OnProgressTrackBoundaries(double, double) override { return S_OK; }

    // --- Sections (E_INVALIDARG for an index outside the list unless said otherwise) ---
    [[nodiscard]] HRESULT AddSection(double start, double end);
    void RemoveAllSections() noexcept;
    [[nodiscard]] HRESULT GetSectionTimes(int i, double& start, double& end) const;
    [[nodiscard]] HRESULT GetSectionLength(int i, double& length) const;
    // i = -1 means the current section; E_FAIL when there is none.
    HRESULT GetItemStart(double& start, int i) const override;
    HRESULT GetItemEnd(double& end, int i) const override;
    HRESULT GetItemCount(int& count) const override;
    HRESULT GetItemCountAndRewind(int& count) override;
    // Sum of the section lengths (end - start), truncated.
    HRESULT GetTotalLength(int64_t& length) const override;
    HRESULT GetCurrentIndex(int& index) const override;
    [[nodiscard]] HRESULT SetSectionName(int i, const std::string& text);
    [[nodiscard]] HRESULT SetSectionArtist(int i, const std::string& text);
    [[nodiscard]] HRESULT SetSectionGenre(int i, const std::string& text);
    // Empty for a bad index.
    [[nodiscard]] std::string GetSectionName(int i) const;
    [[nodiscard]] std::string GetSectionArtist(int i) const;
    [[nodiscard]] std::string GetSectionGenre(int i) const;
    [[nodiscard]] int32_t GetSectionValue(int i) const;
    void SetSectionValue(int i, int32_t value);
    // The first section holding `position`; index -1 and E_INVALIDARG when none does.
    [[nodiscard]] HRESULT FindSection(double position, int& index) const;
    [[nodiscard]] HRESULT SplitSectionAt(double position, int& newIndex);
    [[nodiscard]] HRESULT JoinSectionAt(double position);
    [[nodiscard]] HRESULT RemoveSectionsWithin(double start, double end);
    [[nodiscard]] HRESULT MoveSections(const int* indices, int count, int target);
    [[nodiscard]] HRESULT RepackSections(int from, int to);
    // Refits the sections over the model's element that covers [start, end] to that
    // element's track boundaries.
    [[nodiscard]] HRESULT UpdateSectionsFromElement(double start, double end);
    [[nodiscard]] std::unique_ptr<CBwSectionList> CloneSections() const;
    [[nodiscard]] HRESULT RestoreSections(const CBwSectionList& snapshot);
    [[nodiscard]] bool SectionsChanged() const noexcept { return m_sectionsChanged; }

    // The list's own texts; always 0.
    virtual HRESULT SetName(const std::string& text);
    virtual HRESULT GetName(std::string& text) const;
    virtual HRESULT SetArtist(const std::string& text);
    virtual HRESULT GetArtist(std::string& text) const;
    virtual HRESULT SetGenre(const std::string& text);
    virtual HRESULT GetGenre(std::string& text) const;

    // Discs (E_FAIL for a disc that does not exist; -1 means the current disc).
    [[nodiscard]] int GetDiscCount() const noexcept;
    // Index of the new disc, E_FAIL when one starts at that section, -1 for a negative
    // section.
    [[nodiscard]] int AddDisc(int32_t firstSection, const std::string& name, const std::string& artist,
                              const std::string& third, int32_t selected);
    [[nodiscard]] HRESULT SetDiscStart(int disc, int32_t firstSection);
    [[nodiscard]] HRESULT GetDiscName(int disc, std::string& text) const;
    [[nodiscard]] HRESULT GetDiscArtist(int disc, std::string& text) const;
    [[nodiscard]] HRESULT GetDiscSelected(int disc, int32_t& selected) const;
    [[nodiscard]] HRESULT SetDiscName(int disc, const std::string& text);
    [[nodiscard]] HRESULT SetDiscArtist(int disc, const std::string& text);
    [[nodiscard]] HRESULT SetDiscSelected(int disc, int32_t selected);
    void ClearDiscs() noexcept;
    // First and last section of the disc; both -1 when it does not exist.
    [[nodiscard]] HRESULT GetDiscRange(int disc, int32_t& first, int32_t& last) const;
    [[nodiscard]] HRESULT GetDiscInfo(int disc, std::string& name, std::string& artist, std::string& third,
                                      int32_t& selected, int32_t& first, int32_t& last) const;

private:
    [[nodiscard]] bool Valid(int i) const noexcept { return i >= 0 && i < static_cast<int>(m_sections.size()); }
    [[nodiscard]] int Resolve(int i) const noexcept { return i == -1 ? m_current.load() : i; }
    [[nodiscard]] int DiscIndex(int disc) const noexcept;
    // Locate's work; `engine` skips the settling pause and reads sections only when
    // the section lock is free.
    HRESULT LocateAt(double position, bool engine);
    // Follows the play position across sections (engine thread); E_FAIL when it lies
    // beyond the first or last section.
    HRESULT FollowTracks(double position);
    // Seeks the song to a section after a move between tracks and tells the window.
    HRESULT MoveTo(int target, double seekTo, intptr_t playingCode, intptr_t stoppedCode, bool offsetFromStart);
    // Frames to hundredths of a second at `rate`; 0 for a rate of 0.
    [[nodiscard]] static intptr_t Hundredths(double frames, double rate) noexcept;

    std::vector<CBwSection> m_sections;
    mutable std::mutex m_sectionLock; // the UI thread holds it while changing m_sections
    std::atomic<int> m_current{-1};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_recording{false};
    CMtSoundElement* m_take = nullptr; // the segment of the last take made here
    bool m_sectionsChanged = false;
    CBwDiscList m_discs;
    std::string m_name;
    std::string m_artist;
    std::string m_genre;
};
