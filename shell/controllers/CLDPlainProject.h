#pragma once
// A project object that keeps only what the shell shows (name, mode, format, folder)
// and stores it in a small project file. The program uses it until the model's full
// project object takes its place behind ILDProject.

#include "shell/controllers/ILDProject.h"

class CLDPlainProject final : public ILDProject {
public:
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
    // E_FAIL for a file that is not an XML document with a "QVLDProject" root.
    HRESULT Load(const std::string& path) override;
    // Writes a temporary file beside the target and renames it over the target.
    HRESULT Save(const std::string& path) override;
    bool CheckSoundFiles() override { return true; }
    HRESULT MoveFolderTo(const std::string& folder) override;
    void SetFilesFolder(const std::string&) override {}
    void PinSoundFiles() override {}
    int GetPlayListItemCount() const override { return 0; }

private:
    std::string m_name, m_folder, m_file, m_sound;
    int m_mode = 1;
    int m_mark = 0;
    LDAudioFormat m_format;
};

class CLDPlainProjectFactory final : public ILDProjectFactory {
public:
    std::unique_ptr<ILDProject> NewProject() override { return std::make_unique<CLDPlainProject>(); }
};
