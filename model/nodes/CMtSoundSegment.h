#pragma once
// The element that plays one region of one sound file: file frames from the media start
// onwards placed at song frames [start, end). It carries the element's track
// boundaries, properties, fades and effect, and in record mode writes the blocks that
// the engine hands it into its file, passing them to a track detector when asked.
//
// Threads: the play or record thread of the buffer, the record-time detection thread
// and the whole-segment detection thread; every one is joined before the segment or
// anything it uses is freed. Seek takes the fill lock, so the play thread never reads
// the source while it moves. The boundary list has a lock of its own: a detection
// thread adds (and, when its callback refuses, removes) boundaries while the owner's
// thread reads them. It is held only inside the boundary operations, never while
// calling out, so it cannot take part in a deadlock.

#include "model/helpers/CCriticalSectionWrapper.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/nodes/CMtTrackBoundary.h"
#include "model/nodes/CMtTrackDetector.h"
#include "model/soundfiles/CMtSoundSource.h"

#include <map>
#include <vector>

class CMtSoundSegment final : public CMtSoundElement {
public:
    CMtSoundSegment();
    ~CMtSoundSegment() override;

    HRESULT BeginProcess() override;
    HRESULT EndProcess() override;
    HRESULT Process(CMtSampleData* out, uint32_t frames, uint32_t* done) override;
    // As Process, but adds the frames into out from dstFrame on over the first
    // `channels` channels (the edit track's mix), with no intermediate copy.
    [[nodiscard]] HRESULT MixInto(CMtSampleData& out, uint32_t dstFrame, uint32_t frames, int channels,
                                  uint32_t* done);
    HRESULT FitToSource() override;
    HRESULT FillBuffers() override;
    HRESULT FlushBlock() override;
    HRESULT FlushBuffers() override;
    void Accept(CMtSoundVisitor* visitor) override;
    double GetDuration() override { return m_end - m_start; }

    HRESULT Seek(double position) override;
    bool Contains(double time) override { return m_start <= time && time <= m_end; }
    bool CanAddTrackBoundary(double time, double moving, double rate) override;
    bool Overlaps(double a, double b) override;
    HRESULT MoveTo(double start) override;
    HRESULT MoveBy(double offset) override;
    void SetStart(double start) override { m_start = start; }
    void SetEnd(double end) override { m_end = end; }
    double GetStart() override { return m_start; }
    double GetEnd() override { return m_end; }
    void SetMediaStartAt(int index, double value) override;
    void SetMediaStart(double value) override { m_mediaStart = value; }
    void SetMediaEndAt(int index, double value) override;
    void SetMediaEnd(double value) override { m_mediaEnd = value; }
    double GetMediaStartAt(int index) override { return index == 0 ? m_mediaStart : 0.0; }
    double GetMediaStart() override { return m_mediaStart; }
    double GetMediaEndAt(int index) override { return index == 0 ? m_mediaEnd : 0.0; }
    double GetMediaEnd() override { return m_mediaEnd; }
    int CanJoin(CMtSoundElement* other) override;
    HRESULT DivideAt(double time, std::unique_ptr<CMtSoundElement>* second) override;
    std::unique_ptr<CMtMementoSoundElement> CreateMemento() override;
    HRESULT SetMemento(const CMtMementoSoundElement& memento) override;
    HRESULT Clone(std::unique_ptr<CMtSoundElement>* copy) override;
    HRESULT StartBufferThread() override;
    HRESULT StopBufferThread() override;
    void SetDetectTracks(int detect) override { m_detect = detect; }
    int GetDetectTracks() override { return m_detect; }
    int GetTrackBoundaryCount() override;
    double GetTrackBoundary(int index) override;
    HRESULT SetTrackBoundary(int index, double time) override;
    HRESULT AddTrackBoundary(double time) override;
    HRESULT RemoveTrackBoundaryAt(double time) override;
    HRESULT RemoveTrackBoundary(int index) override;
    HRESULT ClearTrackBoundaries() override;
    HRESULT FindTrackBoundary(double time, int* index) override;
    HRESULT SetCallback(CMtSoundElementCallback* callback) override;
    HRESULT DivideAtTrackBoundaries(std::vector<std::unique_ptr<CMtSoundElement>>& pieces) override;
    CMtSoundSource* GetSoundSourceAt(int index) override { return index == 0 ? m_source.get() : nullptr; }
    CMtSoundSource* GetSoundSource() override { return m_source.get(); }
    HRESULT SetSoundSourceAt(int index, std::unique_ptr<CMtSoundSource> source) override;
    HRESULT SetSoundSource(std::unique_ptr<CMtSoundSource> source) override;
    void SetRecordValueAt(int index, int value) override;
    void SetRecordValue(int value) override { m_recordValue = value; }
    int GetRecordValueAt(int index) override { return index == 0 ? m_recordValue : 0; }
    int GetRecordValue() override { return m_recordValue; }
    HRESULT SetName(std::string_view name) override;
    HRESULT GetName(std::string& name) override;
    double GetPositionFrames() override;
    HRESULT SetProperty(std::string_view name, std::string_view value) override;
    HRESULT FindProperty(std::string_view name, std::string& value) override;
    int GetPropertyCount() override { return static_cast<int>(m_properties.size()); }
    HRESULT GetPropertyAt(int index, std::string& name, std::string& value) override;
    HRESULT GetDetectParams(double* level, double* gap, double* preRoll) override;
    HRESULT SetDetectParams(double level, double gap, double preRoll) override;
    HRESULT SetJoinRamp(int ramp) override;
    int GetMemberCount() override { return 0; }
    HRESULT AddMember(std::unique_ptr<CMtSoundElement> /*element*/) override { return E_FAIL; }
    CMtSoundElement* GetMember(int /*index*/) override { return nullptr; }
    int GetSegmentCount() override { return 1; }
    int GetSourceSampleRate() override { return m_source ? m_source->GetSampleRate() : 0; }
    HRESULT SetSourceTargetRate(int rate) override;

    // Takes the file as source after opening it once; end 0 means the file's length.
    [[nodiscard]] HRESULT SetSoundSourceRange(std::unique_ptr<CMtSoundSource> file, uint32_t start, uint32_t end,
                                              uint32_t mediaStart);
    // A clone without boundaries covering [a, b].
    [[nodiscard]] HRESULT CreatePiece(double a, double b, std::unique_ptr<CMtSoundSegment>* piece);
    void ShiftTrackBoundaries(double offset);
    void DeleteDetector();
    // The frame, counted from the start, that the play thread reads next.
    [[nodiscard]] double GetFillPositionFrames();
    // The record-time detector, null before the first detected block.
    [[nodiscard]] CMtTrackDetector* GetDetector() noexcept { return m_detector.get(); }

private:
    [[nodiscard]] HRESULT CloneSegment(std::unique_ptr<CMtSoundSegment>* copy);
    void SortBoundaries();
    [[nodiscard]] std::vector<CMtTrackBoundary> CopyBoundaries();
    void RecordDetectionBody() noexcept;
    void WholeDetectionBody() noexcept;
    [[nodiscard]] uint32_t RampFrames() const noexcept;
    void CloseSource() noexcept;

    std::unique_ptr<CMtSoundSource> m_source;
    double m_start = 0.0;
    double m_end = 0.0;
    double m_mediaStart = 0.0;
    double m_mediaEnd = 0.0;
    double m_fillPosition = 0.0;
    std::string m_name;
    std::vector<float> m_lastValues;
    int m_rampPending = 1;
    int m_joinRamp = 1;
    std::unique_ptr<CMtTrackDetector> m_detector;
    std::vector<CMtTrackBoundary> m_boundaries; // guarded by m_boundaryLock
    CCriticalSectionWrapper m_boundaryLock;
    CMtSoundElementCallback* m_callback = nullptr;
    int m_detect = 0;
    platform::Thread m_wholeThread;
    platform::Event m_wholeStop{platform::EventReset::Manual, false};
    uint32_t m_detectorState = 0;
    int m_recordValue = 0;
    CCriticalSectionWrapper m_detectorLock;
    std::map<std::string, std::string> m_properties;
    double m_level = 0.025;
    double m_gap = 3.0;
    double m_preRoll = 0.5;
    platform::Thread m_recordDetectThread;
    platform::Event m_recordDetectStop{platform::EventReset::Auto, false};
    platform::Event m_dataReady{platform::EventReset::Auto, false};
    CMtSampleData m_detectBuffer;
};
