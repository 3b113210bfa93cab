#pragma once
// The description of an audio CD to write: the disc's texts and speed and its tracks
// in order, each with its WAVE file and its length in 2352-byte CD sectors. The
// burning job reads it to assemble the disc; the status thread spreads the writer's
// position over the tracks for progress. Not locked: one job owns it at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CTwCsCdrAudioTrack final {
public:
    static constexpr int64_t kCdSectorBytes = 2352;

    // An empty title or performer is kept as one blank.
    void SetTitle(std::string title);
    void SetPerformer(std::string performer);
    void SetText(std::string text) { m_text = std::move(text); }
    void SetPreGap(uint32_t preGap) noexcept { m_preGap = preGap; }
    void SetValue(int32_t value) noexcept { m_value = value; }
    void SetFlag(bool flag) noexcept { m_flag = flag; }
    void SetValueList(std::vector<int32_t> values) { m_values = std::move(values); }
    void SetWrittenSectors(uint32_t sectors) noexcept { m_writtenSectors = sectors; }
    // Stores the path and the sector count of the file; false (path emptied again)
    // when the file cannot be measured or its count does not fit 32 bits.
    [[nodiscard]] bool SetSourcePath(const std::string& path);

    [[nodiscard]] const std::string& SourcePath() const noexcept { return m_sourcePath; }
    [[nodiscard]] const std::string& Title() const noexcept { return m_title; }
    [[nodiscard]] const std::string& Performer() const noexcept { return m_performer; }
    [[nodiscard]] const std::string& Text() const noexcept { return m_text; }
    [[nodiscard]] uint32_t PreGap() const noexcept { return m_preGap; }
    [[nodiscard]] int32_t Value() const noexcept { return m_value; }
    [[nodiscard]] bool Flag() const noexcept { return m_flag; }
    [[nodiscard]] bool SecondFlag() const noexcept { return m_secondFlag; }
    [[nodiscard]] uint32_t Sectors() const noexcept { return m_sectors; }
    [[nodiscard]] uint32_t WrittenSectors() const noexcept { return m_writtenSectors; }
    [[nodiscard]] const std::vector<int32_t>& ValueList() const noexcept { return m_values; }

    // The sectors of a file: floor((s - 45) / 2352) + 1 of its sound bytes s, where a
    // RIFF WAVE file counts as 44 + its data chunk and any other file by its size.
    // -1 when the file cannot be measured.
    [[nodiscard]] static int64_t SectorsOfFile(const std::string& path);

private:
    std::string m_sourcePath;
    std::string m_title = " ";
    std::string m_performer = " ";
    std::string m_text;
    uint32_t m_preGap = 0;
    int32_t m_value = 0;
    bool m_flag = false;
    bool m_secondFlag = true;
    uint32_t m_sectors = 0;
    uint32_t m_writtenSectors = 0;
    std::vector<int32_t> m_values;
};

class CTwCsCdrAudioDisc final {
public:
    void SetTitle(std::string title);
    void SetPerformer(std::string performer);
    void SetText(std::string text) { m_text = std::move(text); }
    // -1 when the drive does not offer the speed asked for.
    void SetWriteSpeed(int32_t speed) noexcept { m_writeSpeed = speed; }
    void SetWriteMethod(int32_t method) noexcept { m_writeMethod = method; }

    [[nodiscard]] const std::string& Title() const noexcept { return m_title; }
    [[nodiscard]] const std::string& Performer() const noexcept { return m_performer; }
    [[nodiscard]] const std::string& Text() const noexcept { return m_text; }
    [[nodiscard]] int32_t WriteSpeed() const noexcept { return m_writeSpeed; }
    [[nodiscard]] int32_t WriteMethod() const noexcept { return m_writeMethod; }

    // Takes the track over; answers its index.
    size_t AddTrack(std::unique_ptr<CTwCsCdrAudioTrack> track);
    [[nodiscard]] size_t TrackCount() const noexcept { return m_tracks.size(); }
    // Null past the end.
    [[nodiscard]] CTwCsCdrAudioTrack* TrackAt(size_t index) const noexcept;

    [[nodiscard]] uint64_t TotalSectors() const noexcept;
    [[nodiscard]] uint64_t WrittenSectors() const noexcept;
    // Spreads sectors written so far over the tracks; answers the index of the track
    // being written (the track count when all are done).
    uint32_t SplitWrittenSectors(uint32_t sectors);

private:
    std::string m_title = " ";
    std::string m_performer = " ";
    std::string m_text;
    int32_t m_writeSpeed = 0;
    int32_t m_writeMethod = 0;
    std::vector<std::unique_ptr<CTwCsCdrAudioTrack>> m_tracks;
};
