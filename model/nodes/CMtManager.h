#pragma once
// The root of one project's sound model: owns the song, creates tracks and elements with
// the project's buffer and thread settings, holds the recording segment, passes rates
// and effect modes down the tree, and keeps the registry of sound files the project made.
//
// Every operation catches what the model below it throws: HRESULT operations answer
// E_UNEXPECTED (a thrown HRESULT is returned as it is), getters a neutral value. The
// manager holds no lock of its own.

#include "model/nodes/CMtFileEntry.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/nodes/CMtSoundSegmentGroup.h"

#include <memory>
#include <string>
#include <vector>

class CMtManager {
public:
    CMtManager() = default;
    virtual ~CMtManager();
    CMtManager(const CMtManager&) = delete;
    CMtManager& operator=(const CMtManager&) = delete;

    [[nodiscard]] HRESULT Create(int channels, int blockCount, uint32_t blockFrames, int playPriority,
                                 int recordPriority);
    void DeleteSong();
    void ReleaseCurrentSegment();

    [[nodiscard]] HRESULT SetBufferSize(int blockCount, uint32_t blockFrames);
    [[nodiscard]] HRESULT GetBufferSize(int* blockCount, uint32_t* blockFrames) const;
    [[nodiscard]] HRESULT SetSongChannelCount(int channels);
    [[nodiscard]] HRESULT SetElementBufferSize(int blockCount, uint32_t blockFrames);
    [[nodiscard]] HRESULT SetSegmentBufferSize(int blockCount, uint32_t blockFrames);
    [[nodiscard]] HRESULT BeginSongProcess();
    [[nodiscard]] HRESULT EndSongProcess();
    [[nodiscard]] HRESULT BeginSegmentProcess();
    [[nodiscard]] HRESULT EndSegmentProcess();
    [[nodiscard]] HRESULT ProcessSong(CMtSampleData* out, uint32_t frames, uint32_t* done);
    [[nodiscard]] HRESULT WriteSegment(CMtSampleData* in, uint32_t frames, uint32_t* done);
    [[nodiscard]] HRESULT SeekSong(double songFrame);
    [[nodiscard]] double GetSongPosition() const;
    [[nodiscard]] double GetSongLength() const;
    [[nodiscard]] HRESULT SetSongEndLimit(double limit);
    [[nodiscard]] std::unique_ptr<CMtMementoSong> CreateSongMemento() const;
    [[nodiscard]] HRESULT SetSongMemento(const CMtMementoSong& memento);
    void Accept(CMtSoundVisitor* visitor);

    [[nodiscard]] HRESULT AddEditTrack(int* index, int channels, int blockCount, uint32_t blockFrames);
    [[nodiscard]] HRESULT DeleteEditTrack(int index);
    [[nodiscard]] HRESULT DetachEditTrack(int index, std::unique_ptr<CMtEditTrack>* track, bool shift);
    [[nodiscard]] HRESULT AppendEditTrack(std::unique_ptr<CMtEditTrack> track);
    [[nodiscard]] int GetEditTrackCount() const;
    [[nodiscard]] CMtEditTrack* GetEditTrack(int index) const;
    [[nodiscard]] HRESULT SortEditTracks();
    [[nodiscard]] HRESULT DivideEditTrack(int index, CMtSoundElement* element);
    [[nodiscard]] HRESULT AddElement(int trackIndex, std::unique_ptr<CMtSoundElement> element);
    [[nodiscard]] HRESULT RemoveElement(int trackIndex, CMtSoundElement* element, bool shift,
                                        std::unique_ptr<CMtSoundElement>* out = nullptr);
    [[nodiscard]] int GetElementCount(int trackIndex) const;
    [[nodiscard]] CMtSoundElement* GetElement(int trackIndex, int elementIndex) const;
    [[nodiscard]] HRESULT FindElement(double start, double end, int* trackIndex, int* elementIndex,
                                      CMtSoundElement** element) const;
    [[nodiscard]] HRESULT SortEditTrack(int index);
    [[nodiscard]] HRESULT HasTrackBoundaries(const int* indices, int count, int* result) const;
    [[nodiscard]] int GetSourceSampleRate();
    [[nodiscard]] HRESULT SetSampleRate(int rate);
    [[nodiscard]] HRESULT SetEffectMode(int targets, int trackIndex, int elementIndex, int mode);
    // The pass the PCM renderer runs before its first output block: every effect stage it
    // reaches processes one copy of `block`, so that the stages have made their room for its
    // length. Flag 1: the song's stages and its bus in both directions (2 to 6, then 6 to 2,
    // then the routing it had). Flag 2: the edit tracks' stages; flag 4: their sound
    // elements' (edit track or element -1: all of them). The result of the last stage run,
    // 0 when none ran; E_FAIL without a song; E_UNEXPECTED when something throws.
    [[nodiscard]] HRESULT PrepareEffectBuffers(int flags, int editTrackIndex, int elementIndex,
                                               const CMtSampleData& block) noexcept;
    // The mode the last SetEffectMode gave (-1 until then: every effect on).
    [[nodiscard]] int GetEffectMode() const noexcept { return m_effectMode; }
    [[nodiscard]] HRESULT SetSongOutputGain(float gain);
    [[nodiscard]] double GetSongGain() const;
    [[nodiscard]] CMtSong* GetSong() const noexcept { return m_song.get(); }

    // Makes the segment a recording writes into (see the recording segment below).
    [[nodiscard]] HRESULT CreateSegment(int trackIndex, std::unique_ptr<CMtSoundSource> soundFile,
                                        CMtSoundSegment** segment);
    [[nodiscard]] CMtSoundSegment* GetCurrentSegment() const noexcept { return m_currentSegment; }
    // Keeps the element only when it is a segment. The manager owns a segment it is given
    // until an edit track takes it.
    void SetCurrentSegment(std::unique_ptr<CMtSoundElement> element);
    // Hands over the recording segment the manager owns (null when a track holds it).
    [[nodiscard]] std::unique_ptr<CMtSoundSegment> TakeCurrentSegment();

    [[nodiscard]] std::unique_ptr<CMtEditTrack> CreateEditTrack() const;
    [[nodiscard]] std::unique_ptr<CMtSoundSegment> CreateSoundSegment();
    [[nodiscard]] std::unique_ptr<CMtSoundSegmentGroup> CreateSegmentGroup() const;
    [[nodiscard]] std::unique_ptr<CMtOutputTrack> CreateOutputTrack() const;

    // Output tracks, forwarded to the song.
    [[nodiscard]] int GetOutputTrackCount() const;
    [[nodiscard]] HRESULT FindOutputTrack(double time, int* index) const;
    [[nodiscard]] HRESULT DivideOutputTrack(double time, int* newIndex);
    [[nodiscard]] HRESULT JoinOutputTrack(double time);
    [[nodiscard]] HRESULT SetOutputTrackText(int index, std::string_view name, std::string_view value);
    [[nodiscard]] HRESULT AppendOutputTrack(double end, int channels);
    [[nodiscard]] HRESULT DeleteOutputRange(double start, double end, bool withElements);
    [[nodiscard]] HRESULT MoveOutputTracks(const int* indices, int count, int insertAt);
    [[nodiscard]] HRESULT ClearOutputTracks();
    [[nodiscard]] HRESULT MakeOutputTracksFromBoundaries(int editTrackIndex, double a, double b);
    [[nodiscard]] HRESULT MakeOutputTracksFromElements(int editTrackIndex);

    // Sound-file registry.
    void RegisterFile(std::string_view name, const char* folder);
    void RegisterDerivedFile(std::string_view name, const char* folder, std::string_view ownerName);
    void AddFileRef(std::string_view name, uint32_t n);
    void ReleaseFileRef(std::string_view name);
    void SetFileFlags(std::string_view name, uint32_t flags);
    void ToggleFileFlags(std::string_view name, uint32_t flags);
    void MarkUsedFiles();
    void SetFilesFolder(std::string_view folder);
    void ListDeletableFiles(std::vector<std::string>& paths) const;
    [[nodiscard]] const CMtFileEntry* FindFile(std::string_view name) const;

private:
    template <typename F>
    HRESULT Guard(F&& body) const;
    [[nodiscard]] CMtFileEntry* FindEntry(std::string_view name) const;
    [[nodiscard]] CMtFileEntry* RootOf(const CMtFileEntry& entry) const;
    [[nodiscard]] bool TrackHoldsCurrentSegment() const;
    void CleanUpFiles() noexcept;

    std::unique_ptr<CMtSong> m_song;
    int m_sourceRate = 0;
    int m_channels = 2;
    int m_songBlockCount = 0;
    uint32_t m_songBlockFrames = 0;
    int m_elementBlockCount = 0;
    uint32_t m_elementBlockFrames = 0;
    int m_segmentBlockCount = 0;
    uint32_t m_segmentBlockFrames = 0;
    CMtSoundSegment* m_currentSegment = nullptr;
    std::unique_ptr<CMtSoundSegment> m_ownedSegment; // while no edit track holds it
    int m_projectRate = 0;
    int m_effectMode = -1;
    int m_playPriority = 15;
    int m_recordPriority = 2;
    std::vector<std::unique_ptr<CMtFileEntry>> m_files;
};
