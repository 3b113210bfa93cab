#pragma once
// The node that the play/record engine reads: its play thread mixes every edit track
// through the bus into its blocks, applies the smoothed master volume and clips. It
// owns the edit tracks, the output tracks and the bus.
//
// Threads: the play thread mixes under the song lock (and the bus lock per track);
// Seek and SetMasterGain take the song lock. The track lists change only while the
// song is not playing.

#include "model/buffers/CMtSmoothedGain.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtMementoSong.h"
#include "model/nodes/CMtOutputTrack.h"

#include <array>

class CMtSong final : public CMtSoundProcessTarget {
public:
    // A new output track must leave at least this many frames in the first part.
    static constexpr double kMinDivide = 1000.0;

    CMtSong();
    ~CMtSong() override;

    HRESULT Initialize(int channels, int blockCount, uint32_t blockFrames) override;
    HRESULT BeginProcess() override;
    HRESULT EndProcess() override;
    HRESULT Process(CMtSampleData* out, uint32_t frames, uint32_t* done) override;
    HRESULT FillBuffers() override;
    void Accept(CMtSoundVisitor* visitor) override;
    double GetDuration() override { return 0.0; }
    [[nodiscard]] HRESULT Seek(double songFrame);
    HRESULT SetChannelCount(int channels) override;

    [[nodiscard]] HRESULT AddEditTrack(int* index, int channels, int blockCount, uint32_t blockFrames);
    [[nodiscard]] HRESULT DetachEditTrack(int index, std::unique_ptr<CMtEditTrack>* track, bool shift);
    void AppendEditTrack(std::unique_ptr<CMtEditTrack> track);
    [[nodiscard]] int GetEditTrackCount() const noexcept { return static_cast<int>(m_editTracks.size()); }
    [[nodiscard]] CMtEditTrack* GetEditTrack(int index) const noexcept;
    void SortEditTracks();
    [[nodiscard]] double GetSongLength() const;
    void SetEndLimit(double limit) noexcept { m_endLimit = limit; }
    [[nodiscard]] HRESULT SetMasterGain(double gain, int channel);
    [[nodiscard]] HRESULT SetSoundKind(int kind) noexcept;
    [[nodiscard]] int GetSoundKind() const noexcept { return m_soundKind; }
    [[nodiscard]] CMtBus* GetBus() const noexcept { return m_bus.get(); }
    void SetBus(std::unique_ptr<CMtBus> bus);
    [[nodiscard]] HRESULT FindElementTrack(const CMtSoundElement* element, int* trackIndex, int* elementIndex) const;
    [[nodiscard]] int GetSourceSampleRateOfFirstElement() const;

    // Output tracks.
    [[nodiscard]] int GetOutputTrackCount() const noexcept { return static_cast<int>(m_outputTracks.size()); }
    [[nodiscard]] CMtOutputTrack* GetOutputTrack(int index) const noexcept;
    [[nodiscard]] HRESULT FindOutputTrack(double time, int* index) const;
    [[nodiscard]] HRESULT DivideOutputTrack(double time, int* newIndex);
    [[nodiscard]] HRESULT JoinOutputTrack(double time);
    [[nodiscard]] HRESULT SetOutputTrackText(int index, std::string_view name, std::string_view value);
    [[nodiscard]] HRESULT AppendOutputTrack(double end, int channels);
    void ClearOutputTracks() noexcept { m_outputTracks.clear(); }
    [[nodiscard]] HRESULT DeleteOutputRange(double start, double end, bool withElements);
    [[nodiscard]] HRESULT MoveOutputTracks(const int* indices, int count, int insertAt);
    void RenumberOutputTracks(int first, int last);
    [[nodiscard]] HRESULT MakeOutputTracksFromBoundaries(int editTrackIndex, double a, double b);
    [[nodiscard]] HRESULT MakeOutputTracksFromElements(int editTrackIndex);
    [[nodiscard]] std::unique_ptr<CMtMementoSong> CreateMemento() const;
    [[nodiscard]] HRESULT SetMemento(const CMtMementoSong& memento);

    // Puts every master smoother at its target: a render into a file starts at the master
    // volume, where playback rises from silence.
    void SettleMasterVolume();

private:
    void ResetSmoothers();

    int m_soundKind = 1;
    CMtSampleData m_work;
    CMtSampleData m_busOut;
    std::vector<std::unique_ptr<CMtEditTrack>> m_editTracks;
    std::vector<std::unique_ptr<CMtOutputTrack>> m_outputTracks;
    double m_songLength = 0.0;
    CCriticalSectionWrapper m_songLock;
    double m_endLimit = 0.0;
    std::array<CMtSmoothedGain, 6> m_smoothers{};
    std::unique_ptr<CMtBus> m_bus;
    int m_workChannels = 6;
    double m_mixPosition = 0.0;
};
