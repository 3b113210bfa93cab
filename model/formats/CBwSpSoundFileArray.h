#pragma once
// The sound pool's import list as its callers see it: an array of file entries, each
// describing up to four records of one sound (the source file, the file the project
// uses, the 24-bit WAVE a DSD conversion passes through, the 16-bit reference WAVE).
// The sound pool implements both interfaces; the model's project builders read the
// list through them and never see the pool itself.

#include <cstdint>
#include <memory>
#include <string>

class CBwSpSoundFile {
public:
    // Records of an entry (SetDataType).
    static constexpr int kDataSource = 1;
    static constexpr int kDataDestination = 2;   // the file the project uses
    static constexpr int kDataIntermediate = 4;
    static constexpr int kDataReference = 8;     // its 44.1 kHz PCM companion

    // Sound formats, by the file name's extension.
    static constexpr int kFormatWave = 1;
    static constexpr int kFormatMp3 = 2;
    static constexpr int kFormatDsf = 4;
    static constexpr int kFormatOther = 8;
    static constexpr int kFormatDsdiff = 16;

    virtual ~CBwSpSoundFile() = default;
    virtual void SetProjectType(int bits) = 0;
    [[nodiscard]] virtual int GetProjectType() const = 0;
    // Selects the record the record operations use (1, 2, 4 or 8); with any other
    // value setters do nothing and getters give 0 or an empty text.
    virtual void SetDataType(int kind) = 0;
    [[nodiscard]] virtual int GetDataType() const = 0;
    // Also sets the record's sound format from the extension.
    virtual void SetFile(const std::string& path) = 0;
    [[nodiscard]] virtual std::string GetFile() const = 0;
    virtual void SetSoundFormat(int format) = 0;
    [[nodiscard]] virtual int GetSoundFormat() const = 0;
    virtual void SetBitRate(int bitRate) = 0;
    [[nodiscard]] virtual int GetBitRate() const = 0;
    virtual void SetSampleFrequency(int rate) = 0;
    [[nodiscard]] virtual int GetSampleFrequency() const = 0;
    // Milliseconds.
    virtual void SetDuration(double duration) = 0;
    [[nodiscard]] virtual double GetDuration() const = 0;
    virtual void SetChannels(int channels) = 0;
    [[nodiscard]] virtual int GetChannels() const = 0;
    virtual void SetBitsPerSample(int bits) = 0;
    [[nodiscard]] virtual int GetBitsPerSample() const = 0;
    // Sample frames.
    virtual void SetSampleSize(uint32_t frames) = 0;
    [[nodiscard]] virtual uint32_t GetSampleSize() const = 0;
    // Bytes of the whole file.
    virtual void SetFileSize(int64_t bytes) = 0;
    [[nodiscard]] virtual int64_t GetFileSize() const = 0;
    // The text setters write every record; the getters read the selected one.
    virtual void SetTitle(const std::string& text) = 0;
    [[nodiscard]] virtual std::string GetTitle() const = 0;
    virtual void SetArtist(const std::string& text) = 0;
    [[nodiscard]] virtual std::string GetArtist() const = 0;
    virtual void SetGenre(const std::string& text) = 0;
    [[nodiscard]] virtual std::string GetGenre() const = 0;
    // Writes the selected record to the trace.
    virtual void DumpSoundFile() const = 0;
    virtual void SetSourceStatus(int status) = 0;
    [[nodiscard]] virtual bool IsImportable() const = 0;
    [[nodiscard]] virtual bool IsNeedConvert() const = 0;
    virtual void SetConvertResult(int result) = 0;
    [[nodiscard]] virtual int GetConvertResult() const = 0;
    [[nodiscard]] virtual bool IsNeedCopy() const = 0;
    virtual void SetCopyResult(int result) = 0;
    [[nodiscard]] virtual int GetCopyResult() const = 0;
    // Whether the entry makes (made) a reference file.
    [[nodiscard]] virtual bool IsNeedReference() const = 0;
    virtual void SetReferenceResult(int result) = 0;
    [[nodiscard]] virtual int GetReferenceResult() const = 0;
};

// The frames of an entry's selected record: its frame count where the pool knows it,
// else from its duration (whole milliseconds for some sources) and rate.
[[nodiscard]] inline double SoundFileFrames(const CBwSpSoundFile& file)
{
    if (file.GetSampleSize() > 0)
        return static_cast<double>(file.GetSampleSize());
    const double frames = file.GetDuration() * file.GetSampleFrequency() / 1000.0;
    return static_cast<double>(static_cast<int64_t>(frames + 0.5));
}

class CBwSpSoundFileArray {
public:
    // Deletes every entry.
    virtual ~CBwSpSoundFileArray() = default;
    virtual void RemoveAll() = 0;
    // Deletes the entry at the index and removes its place; nothing for a bad index.
    virtual void RemoveAt(int index) = 0;
    // Appends; the new index.
    virtual int Add(std::unique_ptr<CBwSpSoundFile> entry) = 0;
    // Null for an index outside the array.
    [[nodiscard]] virtual CBwSpSoundFile* GetAt(int index) const = 0;
    // Replaces the entry and hands the old one back; false for a bad index.
    virtual bool SetAt(int index, std::unique_ptr<CBwSpSoundFile> entry, std::unique_ptr<CBwSpSoundFile>* old) = 0;
    // As SetAt, growing the array with empty places when needed; false for a negative index.
    virtual bool SetAtGrow(int index, std::unique_ptr<CBwSpSoundFile> entry, std::unique_ptr<CBwSpSoundFile>* old) = 0;
    // Inserts one place (an index at the end appends); false for a bad index.
    virtual bool InsertAt(int index, std::unique_ptr<CBwSpSoundFile> entry) = 0;
    [[nodiscard]] virtual CBwSpSoundFile* Item(int index) const = 0;
    // The place itself; null for a bad index.
    [[nodiscard]] virtual std::unique_ptr<CBwSpSoundFile>* ElementAt(int index) = 0;
    [[nodiscard]] virtual int GetSize() const = 0;
    // Places beyond the size are deleted; new places are empty. Growth is a hint.
    virtual void SetSize(int size, int growth = -1) = 0;
    // Sorts by the path of each entry's selected record, stable.
    virtual void Sort(bool ascending) = 0;
};
