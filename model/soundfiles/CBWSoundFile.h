#pragma once
// A sound file of the model: a PCM WAVE file read or written frame by frame (with
// rate conversion on reading when a target rate is set), or a DSF/DSDIFF file that is
// only described (format and length; the DSD engine reads its audio).
//
// Names are UTF-8 with '/' as separator: a bare name is relative to the sound
// directory, a name with a '/' is a path of its own. While "use reference" is on,
// opening, reading and describing work on the PCM reference file instead.
//
// WAVE sizes are 32 bits: Write refuses data that would take the file past the
// largest size a header can state (or a lower limit set by the recorder), so the
// header written on Close never lies. While writing, the header is patched every few
// seconds of data and after a failed write, so a take cut off by a crash or a full
// disk stays readable. One thread at a time; nothing is locked.

#include "model/buffers/CMtSampleData.h"
#include "model/soundfiles/CFileWrapper.h"
#include "model/soundfiles/CMdFsConv.h"
#include "model/soundfiles/CMtSoundSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBWPeakFile;
class CBWPeakFileCallback;

// Write would take the file past its size limit (nothing of the block was written).
inline constexpr HRESULT E_SOUNDFILE_TOO_LARGE = static_cast<HRESULT>(0x800700DFu);

// A PCM companion of a sound file with the format recorded for it.
struct SoundFileReference {
    std::string name; // full path, at most 259 characters
    int16_t channels = 0;
    uint32_t sampleRate = 0;
    int16_t bits = 0;
};

class CBWSoundFile final : public CMtSoundSource {
public:
    static constexpr size_t kMaxName = 518;
    static constexpr size_t kMaxReferenceName = 259;
    // Seconds of sound data between two header patches while writing: a take cut off by
    // a crash holds at most this much past the sizes its header gives, which every other
    // program reads by.
    static constexpr int kPatchSeconds = 1;

    // directory: the folder bare names are relative to; not owned, may be null.
    explicit CBWSoundFile(CBWSoundDirectory* directory) noexcept;
    ~CBWSoundFile() override;
    CBWSoundFile(const CBWSoundFile&) = delete;
    CBWSoundFile& operator=(const CBWSoundFile&) = delete;

    HRESULT Open() override;
    HRESULT Create(int unused) override;
    // Writes the final header and closes. E_FAIL when any write of the take failed (the
    // file then holds what was written before the failure) or nothing was written.
    HRESULT Close() override;
    HRESULT Seek(double frame) override;
    double GetPosition() override;
    HRESULT Read(CMtSampleData& target, uint32_t frames, uint32_t* done) override;
    HRESULT Write(CMtSampleData& source, uint32_t frames, uint32_t* written) override;

    int GetBitsPerSample() const override { return m_bits; }
    int GetSampleRate() const override { return m_sampleRate; }
    int GetTargetSampleRate() const override { return m_targetRate; }
    int GetChannelCount() const override { return m_channels; }
    double GetLength() const override;
    double GetLengthFrames() const override;
    void SetBitsPerSample(int bits) override { m_bits = bits; }
    void SetSampleRate(int rate) override { m_sampleRate = rate; }
    void SetTargetSampleRate(int rate) override;
    int SetChannelCount(int channels) override { return m_channels = channels; }

    HRESULT Duplicate(std::unique_ptr<CMtSoundSource>& out, bool rehome, CBWSoundDirectory* directory) override;
    // E_INVALIDARG for a name longer than kMaxName; the same name in other letter case
    // keeps the old spelling.
    HRESULT SetFileName(std::string_view name) override;
    HRESULT SetReferenceName(std::string_view name) override;
    HRESULT GetPlayFileName(std::string& out) const override;
    HRESULT MakeUniqueName() override;
    HRESULT DeleteFromDisk() override;
    HRESULT DeleteReferenceFile() override;
    double GetFrameCount() const override;
    bool IsOpen(int* writing) const override;
    bool SetUseReference(bool use) override;
    bool GetUseReference() const override { return m_useReference; }
    // A CBWMementoSoundFile with the name and the sound directory.
    std::unique_ptr<CMtMementoSoundSource> CreateMemento() override;
    HRESULT SetMemento(const CMtMementoSoundSource& memento) override;

    // The reference file while "use reference" is on; else the name, prefixed by the
    // sound directory's path when the name is bare.
    void GetFullPath(std::string& out) const;
    [[nodiscard]] std::string GetFullPath() const;
    void SetReference(const SoundFileReference& reference);
    [[nodiscard]] const SoundFileReference& GetReference() const noexcept { return m_reference; }
    [[nodiscard]] const std::string& GetName() const noexcept { return m_name; }
    [[nodiscard]] CBWSoundDirectory* GetSoundDirectory() const noexcept { return m_directory; }
    [[nodiscard]] uint32_t GetSampleFormat() const noexcept { return m_format; }
    [[nodiscard]] int64_t GetDataOffset() const noexcept { return m_dataOffset; }
    [[nodiscard]] double GetFileSize() const noexcept { return m_fileSize; }
    // The peak file of this sound file from the process-wide cache (made from the
    // reference file when there is one); leaves the sound file closed the first time.
    CBWPeakFile* GetPeakFile();
    // Starts building the peak file when it is not built yet. Always 0.
    HRESULT RequestPeaks(CBWPeakFileCallback* callback);
    // Lowers the largest data size Write accepts (the recorder's own limit); values
    // above what a WAVE header can state are cut to it.
    void SetMaxDataBytes(uint64_t bytes) noexcept;

private:
    HRESULT OpenDsd(const std::string& path);
    HRESULT WriteHeader(uint32_t dataSize);
    // Writes the header for the bytes written so far and returns to the file's end.
    HRESULT PatchHeader();
    // Reads up to `bytes` whole frames at the file pointer, never past the data end.
    HRESULT ReadBytes(uint64_t bytes, uint32_t* gotBytes);
    HRESULT ReadConverting(CMtSampleData& target, uint32_t frames, uint32_t* done);
    // Converts the input in the transfer buffer and appends it to the pending frames;
    // `last` drains the filter.
    HRESULT ConvertInput(uint32_t bytesRead, bool last);
    void RestartConversionCount(double sourceFrame) noexcept;
    [[nodiscard]] bool Converting() const noexcept { return m_targetRate != 0 && m_targetRate != m_sampleRate; }

    CFileWrapper m_file;
    std::string m_name;
    double m_fileSize = 0;
    int m_bits = 0;
    int m_sampleRate = 0;
    int m_targetRate = 0;
    int m_channels = 0;
    double m_frameCount = 0;
    int64_t m_dataOffset = 0;
    int m_bytesPerSample = 0;
    uint32_t m_format = 0;
    int m_writing = 0;
    double m_bytesWritten = 0;
    double m_patchedBytes = 0;
    bool m_writeFailed = false; // a data or header write of this take failed
    std::vector<uint8_t> m_transfer;
    CBWSoundDirectory* m_directory;
    double m_dataEnd = 0;
    std::unique_ptr<CMdFsConv> m_converter;
    std::unique_ptr<CMtSampleData> m_conversionBuffer;
    std::vector<float> m_converted;
    // Converted frames that did not fit the last read's target, handed out first.
    std::vector<float> m_pending;
    // Converting reads: the output frame the converter started at (0 at open, the
    // target frame of a seek) and the frames it has produced since, kept within the
    // length GetLengthFrames states.
    double m_convertStart = 0;
    double m_convertProduced = 0;
    SoundFileReference m_reference;
    bool m_useReference = false;
    uint64_t m_maxDataBytes;
};
