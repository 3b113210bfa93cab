#pragma once
// The open project: its names, folders, sound kind and effect bypass, and the objects
// that hold its working state: the sound manager with the song, the sound directory of
// its sound files and the play list, which also drives playback and recording.
//
// Paths are UTF-8 with '/' as separator. UI thread only. The static file operations
// work on whole project folders and need no project.

#include "platform/Result.h"

#include <cstdint>
#include <memory>
#include <string>

class CBWSoundDirectory;
class CBwPlayList;
class CLDProjectVisitor;
class CMtManager;

class CLDProject {
public:
    static constexpr int kModePcm = 1;
    static constexpr int kModeDsd = 2;
    // Flags of DeleteProjectFiles.
    static constexpr int kDeleteContents = 1;
    static constexpr int kDeleteProjectFilesOnly = 2;

    CLDProject();
    // Forgets the peak files of the sound files the project did not keep, then deletes
    // the play list, the sound manager (which removes those sound files from disk) and
    // the sound directory.
    virtual ~CLDProject();
    CLDProject(const CLDProject&) = delete;
    CLDProject& operator=(const CLDProject&) = delete;

    // Makes the sound manager (thread priorities from the settings, 15 when missing) and
    // the play list connected to it and to the sound directory. Always 0 for the first
    // call; E_UNEXPECTED when the project was made already.
    [[nodiscard]] HRESULT Create(int channels, int blockCount, uint32_t blockFrames);
    // Both null until Create.
    [[nodiscard]] CMtManager* GetManager() const noexcept { return m_manager.get(); }
    [[nodiscard]] CBwPlayList* GetPlayer() const noexcept { return m_playList.get(); }
    // Made empty on the first call.
    [[nodiscard]] CBWSoundDirectory* GetSoundDirectory();

    void Accept(CLDProjectVisitor& visitor);

    void SetName(const std::string& name) { m_name = name; }
    [[nodiscard]] const std::string& GetName() const noexcept { return m_name; }
    void SetFileName(const std::string& name) { m_fileName = name; }
    [[nodiscard]] const std::string& GetFileName() const noexcept { return m_fileName; }
    // Also points the sound directory at the sound folder below it.
    void SetFolder(const std::string& folder);
    [[nodiscard]] const std::string& GetFolder() const noexcept { return m_folder; }
    void SetSoundFolderName(const std::string& name) { m_soundFolderName = name; }
    [[nodiscard]] const std::string& GetSoundFolderName() const noexcept { return m_soundFolderName; }
    void SetWorkFolder(const std::string& folder) { m_workFolder = folder; }
    [[nodiscard]] const std::string& GetWorkFolder() const noexcept { return m_workFolder; }
    // Folder and file name.
    [[nodiscard]] std::string GetFilePath() const;
    void SetNewProjectMark(int mark) noexcept { m_newProjectMark = mark; }
    [[nodiscard]] int GetNewProjectMark() const noexcept { return m_newProjectMark; }

    // Ignored in DSD mode; otherwise the play list's format and the song's channel count.
    void SetAudioFormat(int channels, int bits, int rate);
    // The play list's format; all 0 before Create.
    void GetAudioFormat(int& channels, int& bits, int& rate) const;
    // Tells the song its sound kind; DSD mode fixes the format at 2 channels, 64 bits, 44100.
    void SetMode(int mode);
    [[nodiscard]] int GetMode() const noexcept { return m_mode; }
    void SetBypass(int bypass) noexcept { m_bypass = bypass; }
    [[nodiscard]] int GetBypass() const noexcept { return m_bypass; }

    // Deletes in `folder`: with kDeleteProjectFilesOnly its "*.smp" files (any letter
    // case), else with kDeleteContents everything in it, else the folder itself (leaving
    // it first when it is the current directory). E_FAIL when the folder is missing or
    // something could not be deleted; E_INVALIDARG for an empty path or the root.
    [[nodiscard]] static HRESULT DeleteProjectFiles(const std::string& folder, int flags);
    // folder, a '/' unless it ends in one, and name.
    [[nodiscard]] static std::string CombinePath(const std::string& folder, const std::string& name);
    // Moves everything in the project folder into destination (made when missing); when a
    // plain move fails, moves entry by entry with copying (MoveFilesTo). 0 or E_FAIL.
    [[nodiscard]] HRESULT MoveFolderTo(const std::string& destination) const;
    // For every entry of the folder matching the pattern's file-name part (wildcards * and
    // ?, any letter case; "*.*" matches every name): moved into destination, replacing,
    // copied and removed across file systems; when that fails, copied over what is there.
    // False when both fail for an entry; true otherwise, also when nothing matches.
    [[nodiscard]] static bool MoveFilesTo(const std::string& sourcePattern, const std::string& destination);

private:
    // Declared so that the play list goes first and the directory last.
    std::unique_ptr<CBWSoundDirectory> m_soundDirectory;
    std::unique_ptr<CMtManager> m_manager;
    std::unique_ptr<CBwPlayList> m_playList;
    std::string m_soundFolderName;
    std::string m_name;
    std::string m_folder;
    std::string m_fileName;
    std::string m_workFolder;
    int m_newProjectMark = 0;
    int m_bypass = 1;
    int m_mode = kModePcm;
};
