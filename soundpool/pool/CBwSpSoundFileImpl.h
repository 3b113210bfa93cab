#pragma once
// One entry of the sound pool's import list and the list itself. An entry keeps four
// records of one sound (source, destination, intermediate, reference), the project-type
// bits copied from the pool, the selected record and the three results the import
// thread writes. It decides whether the file can be imported and whether it must be
// converted, copied or given a reference WAVE, and names the files the import writes.

#include "model/formats/CBwSpSoundFileArray.h"

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Project-type bits of the pool, copied into each entry.
inline constexpr int kBwSpProjectPcm = 1;
inline constexpr int kBwSpProjectDsd = 2;
inline constexpr int kBwSpProjectCopy = 4;
inline constexpr int kBwSpProjectKeepChannels = 8;
inline constexpr int kBwSpProjectReference = 16;

// The format code of a path's extension (compared without case).
[[nodiscard]] int SoundFormatOfPath(const std::string& path);

class CBwSpSoundFileArrayImpl;

class CBwSpSoundFileImpl final : public CBwSpSoundFile {
public:
    struct SRecord {
        std::string file, title, artist, genre;
        int64_t fileSize = 0;
        uint32_t sampleSize = 0;
        int bitRate = 0, channels = 0, bitsPerSample = 0, sampleFrequency = 0;
        double duration = 0.0;
        int soundFormat = 0;
    };

    void SetProjectType(int bits) override { m_projectType = bits; }
    [[nodiscard]] int GetProjectType() const override { return m_projectType; }
    // The selection belongs to the calling thread: the import thread, the pool's writer
    // and the progress updater each select a record of one entry and read it at the
    // same time. A thread selects before it reads (a new thread may take the id of an
    // ended one); one that never selected reads the source record.
    void SetDataType(int kind) override;
    [[nodiscard]] int GetDataType() const override;
    void SetFile(const std::string& path) override;
    [[nodiscard]] std::string GetFile() const override;
    void SetSoundFormat(int format) override;
    [[nodiscard]] int GetSoundFormat() const override;
    void SetBitRate(int bitRate) override;
    [[nodiscard]] int GetBitRate() const override;
    void SetSampleFrequency(int rate) override;
    [[nodiscard]] int GetSampleFrequency() const override;
    void SetDuration(double duration) override;
    [[nodiscard]] double GetDuration() const override;
    void SetChannels(int channels) override;
    [[nodiscard]] int GetChannels() const override;
    void SetBitsPerSample(int bits) override;
    [[nodiscard]] int GetBitsPerSample() const override;
    void SetSampleSize(uint32_t frames) override;
    [[nodiscard]] uint32_t GetSampleSize() const override;
    void SetFileSize(int64_t bytes) override;
    [[nodiscard]] int64_t GetFileSize() const override;
    void SetTitle(const std::string& text) override;
    [[nodiscard]] std::string GetTitle() const override;
    void SetArtist(const std::string& text) override;
    [[nodiscard]] std::string GetArtist() const override;
    void SetGenre(const std::string& text) override;
    [[nodiscard]] std::string GetGenre() const override;
    void DumpSoundFile() const override;
    void SetSourceStatus(int status) override { m_sourceStatus = status; }
    [[nodiscard]] bool IsImportable() const override;
    [[nodiscard]] bool IsNeedConvert() const override;
    void SetConvertResult(int result) override { m_convertResult = result; }
    [[nodiscard]] int GetConvertResult() const override { return m_convertResult; }
    [[nodiscard]] bool IsNeedCopy() const override;
    void SetCopyResult(int result) override { m_copyResult = result; }
    [[nodiscard]] int GetCopyResult() const override { return m_copyResult; }
    [[nodiscard]] bool IsNeedReference() const override;
    void SetReferenceResult(int result) override { m_referenceResult = result; }
    [[nodiscard]] int GetReferenceResult() const override { return m_referenceResult; }

    // Fills the destination, intermediate and reference records for an output folder;
    // names taken by the other entries of `list` count as taken.
    void PrepareTargets(const std::string& folder, const CBwSpSoundFileArrayImpl* list = nullptr);
    // The candidate, or the first free "base(n).ext" (n from 1) among files on disk
    // and names of `list`.
    [[nodiscard]] std::string MakeUniqueFileName(const std::string& candidate,
                                                 const CBwSpSoundFileArrayImpl* list = nullptr,
                                                 const std::string& alsoTaken = {}) const;
    // Reads back what the import wrote and stores the true sample counts: 1 readable, 0 not.
    int RefreshTargetSampleSize();
    // Whether path is one of this entry's target files.
    [[nodiscard]] bool HoldsTarget(const std::string& path) const;
    [[nodiscard]] const SRecord& Record(int kind) const;

private:
    SRecord* Selected();
    [[nodiscard]] const SRecord* Selected() const;

    SRecord m_source, m_destination, m_intermediate, m_reference;
    int m_projectType = kBwSpProjectPcm;
    // The selection of each thread that made one, newest last; a few threads at most.
    mutable std::mutex m_selectionLock;
    std::vector<std::pair<std::thread::id, int>> m_selections;
    int m_sourceStatus = 0;
    int m_convertResult = 0, m_copyResult = 0, m_referenceResult = 0;
};

class CBwSpSoundFileArrayImpl final : public CBwSpSoundFileArray {
public:
    void RemoveAll() override { m_entries.clear(); }
    void RemoveAt(int index) override;
    int Add(std::unique_ptr<CBwSpSoundFile> entry) override;
    [[nodiscard]] CBwSpSoundFile* GetAt(int index) const override;
    bool SetAt(int index, std::unique_ptr<CBwSpSoundFile> entry, std::unique_ptr<CBwSpSoundFile>* old) override;
    bool SetAtGrow(int index, std::unique_ptr<CBwSpSoundFile> entry, std::unique_ptr<CBwSpSoundFile>* old) override;
    bool InsertAt(int index, std::unique_ptr<CBwSpSoundFile> entry) override;
    [[nodiscard]] CBwSpSoundFile* Item(int index) const override { return GetAt(index); }
    [[nodiscard]] std::unique_ptr<CBwSpSoundFile>* ElementAt(int index) override;
    [[nodiscard]] int GetSize() const override { return static_cast<int>(m_entries.size()); }
    void SetSize(int size, int growth = -1) override;
    void Sort(bool ascending) override;

    // Whether an entry already names path as one of its targets.
    [[nodiscard]] bool IsTargetTaken(const std::string& path, const CBwSpSoundFile* except) const;

private:
    [[nodiscard]] bool Valid(int index) const { return index >= 0 && index < GetSize(); }
    std::vector<std::unique_ptr<CBwSpSoundFile>> m_entries;
};
