/*
 * Lets a test steer project loading and saving through one FakeProjectScript, which the factory
 * owns and lends by reference to each FakeProject it makes. A change to the script therefore also
 * reaches projects that already exist, and the factory must outlive them. Plain setters only store
 * their value for the matching getter, while Load overwrites format and mode from the script and
 * Save touches the disk.
 */
#pragma once
// A project object for tests: plain fields; Save writes a small project file naming
// the effect setting files it is told to, Load answers with a set result.

#include "shell/controllers/ILDProject.h"

#include <filesystem>
#include <fstream>
#include <vector>

struct FakeProjectScript {
    HRESULT loadResult = S_OK;
    HRESULT saveResult = S_OK;
    LDAudioFormat loadedFormat{2, 24, 44100};
    int loadedMode = 1;
    bool soundFilesOk = true;
    std::vector<std::string> settingFiles; // named by the next saves
    // Goes up by one with each NewProject call, so a test can tell whether and how often a project
    // was requested.
    int made = 0;
};

class FakeProject final : public ILDProject {
public:
    explicit FakeProject(FakeProjectScript& script) : m_script(script) {}
    std::string GetName() const override { return m_name; }
    void SetName(const std::string& name) override { m_name = name; }
    int GetMode() const override { return m_mode; }
    void SetMode(int mode) override { m_mode = mode; }
    LDAudioFormat GetAudioFormat() const override { return m_format; }
    void SetAudioFormat(const LDAudioFormat& format) override { m_format = format; }
    std::string GetFolder() const override { return m_folder; }
    void SetFolder(const std::string& folder) override { m_folder = folder; }
    std::string GetFileName() const override { return m_file; }
    void SetFileName(const std::string& name) override { m_file = name; }
    std::string GetSoundFolderName() const override { return m_sound; }
    void SetSoundFolderName(const std::string& name) override { m_sound = name; }
    int GetNewProjectMark() const override { return m_mark; }
    void SetNewProjectMark(int mark) override { m_mark = mark; }
    HRESULT Load(const std::string&) override
    {
        // Format and mode are taken over even when loadResult is a failure code.
        m_format = m_script.loadedFormat;
        m_mode = m_script.loadedMode;
        return m_script.loadResult;
    }
    HRESULT Save(const std::string& path) override
    {
        // Only negative codes stop the save before anything is written; a positive success code
        // such as S_FALSE still writes the files and ends in S_OK.
        if (m_script.saveResult < 0)
            return m_script.saveResult;
        // An ofstream does not create missing folders, so the parent folder has to exist before
        // the file is opened.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path);
        // The title looks like a setting file name but stands outside any settingfile attribute,
        // and no file is created for it.
        out << "<QVLDProject><song><track title=\"Setting-mine.dat\"/>";
        for (const std::string& name : m_script.settingFiles)
            out << "<effect name=\"fx\" settingfile=\"" << name << "\"/>";
        out << "</song></QVLDProject>\n";
        // Names without a slash get a real file beside the project: "fx1.dat" saved with
        // "/p/song.x" creates "/p/fx1.dat". Names with a slash appear in the project text only.
        for (const std::string& name : m_script.settingFiles)
            if (name.find('/') == std::string::npos)
                std::ofstream(std::filesystem::path(path).parent_path() / name) << "settings";
        return out ? S_OK : E_FAIL;
    }
    bool CheckSoundFiles() override { return m_script.soundFilesOk; }
    HRESULT MoveFolderTo(const std::string& folder) override
    {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // Entries are moved one by one into the new folder; m_folder keeps the old path until
        // SetFolder is called.
        for (const auto& entry : std::filesystem::directory_iterator(m_folder, ec))
            std::filesystem::rename(entry.path(), std::filesystem::path(folder) / entry.path().filename(), ec);
        return ec ? E_FAIL : S_OK;
    }
    void SetFilesFolder(const std::string& folder) override { filesFolder = folder; }
    void PinSoundFiles() override { pinned = true; }
    std::string filesFolder;
    bool pinned = false;
    int GetPlayListItemCount() const override { return 0; }

private:
    FakeProjectScript& m_script;
    std::string m_name, m_folder, m_file, m_sound;
    int m_mode = 1;
    int m_mark = 0;
    LDAudioFormat m_format;
};

struct FakeProjectFactory final : ILDProjectFactory {
    FakeProjectScript script;
    std::unique_ptr<ILDProject> NewProject() override
    {
        ++script.made;
        return std::make_unique<FakeProject>(script);
    }
};
