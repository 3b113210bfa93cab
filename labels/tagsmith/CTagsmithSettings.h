#pragma once
// What the label printing object found out about the machine: the label program, the
// export folder and the content version the installed program accepts. Each result is
// looked up once; a success is kept until the settings object is replaced.
//
// Machine-wide settings read (each value only with the type given):
//   "Software\Quenvar Corporation\Fotheron Studio\Label": "LabelPath" (REG_SZ, the
//     program's absolute path), subkey "ValidTemplate": "ValidVersion1" (REG_DWORD);
//   "Software\Quenvar Corporation\Printvane\Labelvane": "RootPath" (REG_SZ, the
//     program's folder), subkey "ValidTemplate" as above.

#include <filesystem>
#include <optional>
#include <string>

namespace labels {

// The user's data folder ($XDG_DATA_HOME when absolute, else $HOME/.local/share),
// created when missing; empty when there is none.
[[nodiscard]] std::filesystem::path TagsmithUserDataFolder();

// A folder name given with '\' or '/' separators as a relative path; empty when it is
// empty, absolute or climbs with "..".
[[nodiscard]] std::filesystem::path TagsmithRelativeFolder(const std::string& name);

class CTagsmithSettings final {
public:
    // The version of the content file this library writes.
    static constexpr int kContentMajor = 1;
    static constexpr int kContentMinor = 0;

    // Each returns whether its part is ready, running its check only until it succeeds.
    bool LocateProgram(const std::string& programFileName);
    bool PrepareExportFolder(const std::string& workFolderName, const std::string& exportFolderName);
    bool CheckContentVersion();

    [[nodiscard]] const std::filesystem::path& ProgramPath() const noexcept { return m_programPath; }
    [[nodiscard]] const std::filesystem::path& ExportFolder() const noexcept { return m_exportFolder; }
    [[nodiscard]] double ContentVersion() const noexcept { return m_contentVersion; }
    [[nodiscard]] bool Available() const noexcept { return m_available; }
    void SetAvailable(bool available) noexcept { m_available = available; }

private:
    std::filesystem::path m_programPath;
    std::filesystem::path m_exportFolder;
    double m_contentVersion = 0.0;
    bool m_available = false;
};

} // namespace labels
