#pragma once
// A recording project of the TEAC DV-RA1000 recorder ("Project.prj", "play_list.lst",
// "mark_list.lst" in the project's folder), turned into a project file with one edit
// track per take, track boundaries at the marks and a track for every part between
// marks. The project file is produced as text.

#include <array>
#include <cstdint>
#include <string>

#include "model/formats/CDVRA1000ListFile.h"

class CDVRA1000Project final {
public:
    static constexpr size_t kRecordSize = 1316;
    static constexpr int kPlayEntries = 200;
    static constexpr int kMarkEntries = 100;
    static constexpr size_t kNameOffset = 24;
    static constexpr size_t kRateCodeOffset = 1220;
    static constexpr size_t kWordCodeOffset = 1221;
    static constexpr size_t kFormatCodeOffset = 1222;
    // Frames that each DSD take loses at its start when trimmed.
    static constexpr int64_t kDsdTrimFrames = 119;
    // Tracks a project may hold.
    static constexpr int kMaxTracks = 99;

    CDVRA1000Project();

    // Reads the three files from `parentFolder`/`projectFolder`. False when one is
    // missing, cannot be read or is empty, or when a take names its sound file with
    // anything but a bare file name.
    [[nodiscard]] bool Load(const std::string& parentFolder, const std::string& projectFolder);
    // Takes plus marks above the track limit; 0 when they fit.
    [[nodiscard]] int GetExcessCount() const;
    // Writes the project file `fileName` (a bare name) into `targetFolder`, which is
    // made when missing. False when not loaded, the folder or the file name is not
    // usable, the file exists and `overwrite` is clear, or the file cannot be written;
    // a failed write leaves any old file as it was.
    [[nodiscard]] bool WriteProjectXml(const std::string& targetFolder, const std::string& fileName,
                                       bool dsdTrim, bool overwrite) const;

    [[nodiscard]] bool IsLoaded() const noexcept { return m_loaded != 0; }
    [[nodiscard]] bool IsDsd() const noexcept;
    [[nodiscard]] std::string GetProjectName() const;
    [[nodiscard]] const std::string& GetProjectPath() const noexcept { return m_projectPath; }
    [[nodiscard]] const CDVRA1000ListFile& PlayList() const noexcept { return m_playList; }
    [[nodiscard]] const CDVRA1000ListFile& MarkList() const noexcept { return m_markList; }

    // The project file's text, as WriteProjectXml writes it.
    [[nodiscard]] std::string BuildProjectXml(bool dsdTrim) const;

private:
    void SetDefaults();

    int m_loaded = 0;
    std::array<uint8_t, kRecordSize> m_record{};
    CDVRA1000ListFile m_playList{kPlayEntries};
    CDVRA1000ListFile m_markList{kMarkEntries};
    std::string m_projectPath;
};
