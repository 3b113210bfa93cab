#pragma once
// The model's abstract handle on one sound file. Segments, the XML code and the
// engines hold sound files through this interface; CBWSoundFile is its implementation.
// Frames are counted in the file's own rate unless an operation says otherwise. A
// sound source is used by one thread at a time.

#include "model/nodes/CMtMementoSoundSource.h"
#include "platform/Result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CMtSampleData;
class CBWSoundDirectory;

class CMtSoundSource {
public:
    virtual ~CMtSoundSource() = default;

    // Opens the file for reading (a DSD file is only described and stays closed).
    [[nodiscard]] virtual HRESULT Open() = 0;
    // Creates the file for writing; the argument is ignored.
    [[nodiscard]] virtual HRESULT Create(int unused) = 0;
    [[nodiscard]] virtual HRESULT Close() = 0;
    [[nodiscard]] virtual HRESULT Seek(double frame) = 0;
    // The current frame (in the target rate when converting); E_FAIL as a number when closed.
    [[nodiscard]] virtual double GetPosition() = 0;
    // Reads up to `frames` frames (target rate when converting) into the target, whose
    // channel count must be the file's.
    [[nodiscard]] virtual HRESULT Read(CMtSampleData& target, uint32_t frames, uint32_t* done) = 0;
    // Appends `frames` frames of the source to a file being written.
    [[nodiscard]] virtual HRESULT Write(CMtSampleData& source, uint32_t frames, uint32_t* written) = 0;

    [[nodiscard]] virtual int GetBitsPerSample() const = 0;
    [[nodiscard]] virtual int GetSampleRate() const = 0;
    [[nodiscard]] virtual int GetTargetSampleRate() const = 0;
    [[nodiscard]] virtual int GetChannelCount() const = 0;
    // Seconds: frame count / sample rate (0 for rate 0).
    [[nodiscard]] virtual double GetLength() const = 0;
    // Frames, in the target rate when converting.
    [[nodiscard]] virtual double GetLengthFrames() const = 0;
    virtual void SetBitsPerSample(int bits) = 0;
    virtual void SetSampleRate(int rate) = 0;
    // 0 or the file's rate: no conversion. Drops the rate converter.
    virtual void SetTargetSampleRate(int rate) = 0;
    virtual int SetChannelCount(int channels) = 0;

    // A new sound file describing the same file (re-homed into `directory` when asked
    // and this one names a path of its own).
    [[nodiscard]] virtual HRESULT Duplicate(std::unique_ptr<CMtSoundSource>& out, bool rehome,
                                            CBWSoundDirectory* directory) = 0;
    [[nodiscard]] virtual HRESULT SetFileName(std::string_view name) = 0;
    [[nodiscard]] virtual HRESULT SetReferenceName(std::string_view name) = 0;
    [[nodiscard]] virtual HRESULT GetPlayFileName(std::string& out) const = 0;
    [[nodiscard]] virtual HRESULT MakeUniqueName() = 0;
    [[nodiscard]] virtual HRESULT DeleteFromDisk() = 0;
    // Deletes the reference file (a take's PCM companion) and forgets it; S_OK when
    // there is none.
    virtual HRESULT DeleteReferenceFile() { return S_OK; }
    // Frames written since Create.
    [[nodiscard]] virtual double GetFrameCount() const = 0;
    // Whether the file is open; *writing (when given) receives the writing flag.
    [[nodiscard]] virtual bool IsOpen(int* writing) const = 0;
    virtual bool SetUseReference(bool use) = 0;
    [[nodiscard]] virtual bool GetUseReference() const = 0;

    // Undo: what an edit can change in the source (for a sound file its name and sound
    // directory). CreateMemento gives null when the memento cannot be made; SetMemento
    // answers E_INVALIDARG for a memento of another kind of source.
    [[nodiscard]] virtual std::unique_ptr<CMtMementoSoundSource> CreateMemento() = 0;
    [[nodiscard]] virtual HRESULT SetMemento(const CMtMementoSoundSource& memento) = 0;
};
