/*
 * Sets the contract for an element on an edit track, on top of the buffering and effect processing
 * it inherits: placement, media range, track boundaries, sources, properties and members. A single
 * segment and a group answer through the same calls, so code that walks a track need not tell them
 * apart. The state lives in the concrete classes, and objects that change owner travel as
 * std::unique_ptr.
 */
#pragma once
// An element of an edit track: a segment of one sound file or a group of segments.
// Positions and lengths are song frames; "At" operations take a member index (0 is the
// element itself or, for a group, its first member).

#include "model/nodes/CMtMementoSoundProcessTarget.h"
#include "model/nodes/CMtSoundProcessTarget.h"
#include "model/soundfiles/CMtSoundSource.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A forward declaration is enough because only a pointer is passed here; code that calls the
// callback needs its full header.
class CMtSoundElementCallback;

// Even the plain getters are non-const, so an element held through a const reference cannot be
// asked for its start or end.
class CMtSoundElement : public CMtSoundProcessTarget {
public:
    using CMtSoundProcessTarget::CMtSoundProcessTarget;

    [[nodiscard]] virtual HRESULT Seek(double position) = 0;
    [[nodiscard]] virtual bool Contains(double time) = 0;
    [[nodiscard]] virtual bool CanAddTrackBoundary(double time, double moving, double rate) = 0;
    [[nodiscard]] virtual bool Overlaps(double a, double b) = 0;
    [[nodiscard]] virtual HRESULT MoveTo(double start) = 0;
    [[nodiscard]] virtual HRESULT MoveBy(double offset) = 0;
    // Returns nothing, so unlike MoveTo and MoveBy a caller cannot learn from the call itself
    // whether the value was accepted; read it back with GetStart.
    virtual void SetStart(double start) = 0;
    virtual void SetEnd(double end) = 0;
    [[nodiscard]] virtual double GetStart() = 0;
    [[nodiscard]] virtual double GetEnd() = 0;
    virtual void SetMediaStartAt(int index, double value) = 0;
    virtual void SetMediaStart(double value) = 0;
    virtual void SetMediaEndAt(int index, double value) = 0;
    virtual void SetMediaEnd(double value) = 0;
    [[nodiscard]] virtual double GetMediaStartAt(int index) = 0;
    [[nodiscard]] virtual double GetMediaStart() = 0;
    [[nodiscard]] virtual double GetMediaEndAt(int index) = 0;
    [[nodiscard]] virtual double GetMediaEnd() = 0;
    // The one operation here with a default body: a derived class that does not override it
    // answers 0.
    [[nodiscard]] virtual int QueryReserved(int /*unused*/) { return 0; }
    [[nodiscard]] virtual int CanJoin(CMtSoundElement* other) = 0;
    // The split-off piece comes back through second, owned by the caller; check the result before
    // using it.
    [[nodiscard]] virtual HRESULT DivideAt(double time, std::unique_ptr<CMtSoundElement>* second) = 0;
    [[nodiscard]] virtual std::unique_ptr<CMtMementoSoundElement> CreateMemento() = 0;
    [[nodiscard]] virtual HRESULT SetMemento(const CMtMementoSoundElement& memento) = 0;
    [[nodiscard]] virtual HRESULT Clone(std::unique_ptr<CMtSoundElement>* copy) = 0;
    // Takes no argument and so does not override the private StartBufferThread(bool) of
    // CMtSoundBuffer; it is a separate entry point that each concrete element implements.
    [[nodiscard]] virtual HRESULT StartBufferThread() = 0;
    [[nodiscard]] virtual HRESULT StopBufferThread() = 0;
    virtual void SetDetectTracks(int detect) = 0;
    [[nodiscard]] virtual int GetDetectTracks() = 0;
    [[nodiscard]] virtual int GetTrackBoundaryCount() = 0;
    [[nodiscard]] virtual double GetTrackBoundary(int index) = 0;
    [[nodiscard]] virtual HRESULT SetTrackBoundary(int index, double time) = 0;
    [[nodiscard]] virtual HRESULT AddTrackBoundary(double time) = 0;
    [[nodiscard]] virtual HRESULT RemoveTrackBoundaryAt(double time) = 0;
    [[nodiscard]] virtual HRESULT RemoveTrackBoundary(int index) = 0;
    [[nodiscard]] virtual HRESULT ClearTrackBoundaries() = 0;
    [[nodiscard]] virtual HRESULT FindTrackBoundary(double time, int* index) = 0;
    // A raw pointer hands over no ownership, so whoever sets the callback also manages its
    // lifetime.
    [[nodiscard]] virtual HRESULT SetCallback(CMtSoundElementCallback* callback) = 0;
    [[nodiscard]] virtual HRESULT DivideAtTrackBoundaries(std::vector<std::unique_ptr<CMtSoundElement>>& pieces) = 0;
    [[nodiscard]] virtual CMtSoundSource* GetSoundSourceAt(int index) = 0;
    [[nodiscard]] virtual CMtSoundSource* GetSoundSource() = 0;
    // The source is taken by value: once moved in, the caller's pointer is empty even if the call
    // fails.
    [[nodiscard]] virtual HRESULT SetSoundSourceAt(int index, std::unique_ptr<CMtSoundSource> source) = 0;
    [[nodiscard]] virtual HRESULT SetSoundSource(std::unique_ptr<CMtSoundSource> source) = 0;
    virtual void SetRecordValueAt(int index, int value) = 0;
    virtual void SetRecordValue(int value) = 0;
    [[nodiscard]] virtual int GetRecordValueAt(int index) = 0;
    [[nodiscard]] virtual int GetRecordValue() = 0;
    // Names hold at most 255 characters; longer ones are cut.
    [[nodiscard]] virtual HRESULT SetName(std::string_view name) = 0;
    // This is separate from GetClassName, which returns the string held by the buffer base.
    [[nodiscard]] virtual HRESULT GetName(std::string& name) = 0;
    [[nodiscard]] virtual double GetPositionFrames() = 0;
    [[nodiscard]] virtual HRESULT SetProperty(std::string_view name, std::string_view value) = 0;
    [[nodiscard]] virtual HRESULT FindProperty(std::string_view name, std::string& value) = 0;
    [[nodiscard]] virtual int GetPropertyCount() = 0;
    [[nodiscard]] virtual HRESULT GetPropertyAt(int index, std::string& name, std::string& value) = 0;
    [[nodiscard]] virtual HRESULT GetDetectParams(double* level, double* gap, double* preRoll) = 0;
    // All three arguments are doubles, so the compiler cannot catch a swap; keep the order level,
    // gap, preRoll, the same as in GetDetectParams.
    [[nodiscard]] virtual HRESULT SetDetectParams(double level, double gap, double preRoll) = 0;
    [[nodiscard]] virtual HRESULT SetJoinRamp(int ramp) = 0;
    [[nodiscard]] virtual int GetMemberCount() = 0;
    // As with SetSoundSource, the caller gives up the element on the call, whatever the result.
    [[nodiscard]] virtual HRESULT AddMember(std::unique_ptr<CMtSoundElement> element) = 0;
    [[nodiscard]] virtual CMtSoundElement* GetMember(int index) = 0;
    [[nodiscard]] virtual int GetSegmentCount() = 0;
    [[nodiscard]] virtual int GetSourceSampleRate() = 0;
    [[nodiscard]] virtual HRESULT SetSourceTargetRate(int rate) = 0;

    static constexpr size_t kMaxName = 255;
};
