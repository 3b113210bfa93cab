#pragma once
// The model's project object behind the shell's project interface: names, mode, format
// and folders go to CLDProject; loading and saving go through the project file reader
// and writer with the plug-in host identity of the settings. UI thread.

#include "model/project/CLDProject.h"
#include "shell/controllers/ILDProject.h"

class IMtEffectHost;

class CLDModelProject final : public ILDProject {
public:
    // The model is made at once (two channels, the buffer settings); the effect host
    // (not owned, may be null: effect chains are then neither read nor written) comes
    // from the effect chain library.
    explicit CLDModelProject(IMtEffectHost* effectHost = nullptr);

    [[nodiscard]] CLDProject& Model() noexcept { return m_project; }

    std::string GetName() const override { return m_project.GetName(); }
    void SetName(const std::string& name) override { m_project.SetName(name); }
    int GetMode() const override { return m_project.GetMode(); }
    void SetMode(int mode) override { m_project.SetMode(mode); }
    LDAudioFormat GetAudioFormat() const override;
    void SetAudioFormat(const LDAudioFormat& format) override;
    std::string GetFolder() const override { return m_project.GetFolder(); }
    void SetFolder(const std::string& folder) override { m_project.SetFolder(folder); }
    std::string GetFileName() const override { return m_project.GetFileName(); }
    void SetFileName(const std::string& name) override { m_project.SetFileName(name); }
    std::string GetSoundFolderName() const override { return m_project.GetSoundFolderName(); }
    void SetSoundFolderName(const std::string& name) override { m_project.SetSoundFolderName(name); }
    int GetNewProjectMark() const override { return m_project.GetNewProjectMark(); }
    void SetNewProjectMark(int mark) override { m_project.SetNewProjectMark(mark); }
    // Takes the file's folder and name (and the settings' sound folder name when none is
    // set) before reading, so that the sound files are found below the file.
    // Plug-ins of the file that cannot be made here are told to the user, unless the
    // file is read only to be listed or converted.
    // A project whose header or segments do not fit the sound files it names (a range
    // past a file's end, another channel count or word length) is not read as if it
    // did: E_UNEXPECTED. A file that cannot be opened is left to CheckSoundFiles.
    // GetLoadFailure says why a load failed.
    HRESULT Load(const std::string& path) override;
    std::string GetLoadFailure() const override { return m_loadFailure; }
    // A project read to be listed or converted, not opened: its refused plug-ins (kept as
    // read) are not told, as a folder's listing would ask once for every such file.
    void ReadOnlyForListing() noexcept { m_tellRefused = false; }
    // E_ACCESSDENIED when the file's folder cannot be written to. A project saved where
    // it was, whose folder has gone (and its sound files with it), is not written again
    // as if nothing had happened: E_FAIL. GetSaveFailure says why a save failed.
    HRESULT Save(const std::string& path) override;
    std::string GetSaveFailure() const override { return m_saveFailure; }
    // Opens every sound file the song's segments use for reading and closes it again (a
    // bare name lies in the project's sound folder). The first one that is missing or
    // cannot be read is named in message 12023 and gives false.
    bool CheckSoundFiles() override;
    HRESULT MoveFolderTo(const std::string& folder) override { return m_project.MoveFolderTo(folder); }
    void SetFilesFolder(const std::string& folder) override;
    void PinSoundFiles() override;
    int GetPlayListItemCount() const override;
    HRESULT AddSoundFileTracks(const std::vector<std::string>& names) override;

private:
    // Why a segment does not fit the file it names; "" when every one fits.
    std::string ContentMisfit();

    CLDProject m_project;
    IMtEffectHost* m_host;
    bool m_tellRefused = true;
    std::string m_saveFailure;
    std::string m_loadFailure;
    // The folder of the file this project was last read from or written to.
    std::string m_fileFolder;
};

class CLDModelProjectFactory final : public ILDProjectFactory {
public:
    explicit CLDModelProjectFactory(IMtEffectHost* effectHost = nullptr) : m_host(effectHost) {}
    std::unique_ptr<ILDProject> NewProject() override { return std::make_unique<CLDModelProject>(m_host); }

private:
    IMtEffectHost* m_host;
};
