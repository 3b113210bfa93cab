#pragma once
// What the shell needs of a project object: its name, mode, format, folder and file
// name, the new-project mark, loading from and saving to a project file, and the
// play list's item count. The model's project object implements it; tests use a fake.

#include "platform/Result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct LDAudioFormat {
    int channels = 2;
    int bits = 24;
    int rate = 44100;
    bool operator==(const LDAudioFormat&) const = default;
};

class ILDProject {
public:
    virtual ~ILDProject() = default;
    [[nodiscard]] virtual std::string GetName() const = 0;
    virtual void SetName(const std::string& name) = 0;
    // 1 PCM, 2 DSD.
    [[nodiscard]] virtual int GetMode() const = 0;
    virtual void SetMode(int mode) = 0;
    [[nodiscard]] virtual LDAudioFormat GetAudioFormat() const = 0;
    virtual void SetAudioFormat(const LDAudioFormat& format) = 0;
    // The project folder, without a trailing '/'.
    [[nodiscard]] virtual std::string GetFolder() const = 0;
    virtual void SetFolder(const std::string& folder) = 0;
    [[nodiscard]] virtual std::string GetFileName() const = 0;
    virtual void SetFileName(const std::string& name) = 0;
    [[nodiscard]] virtual std::string GetSoundFolderName() const = 0;
    virtual void SetSoundFolderName(const std::string& name) = 0;
    [[nodiscard]] virtual int GetNewProjectMark() const = 0;
    virtual void SetNewProjectMark(int mark) = 0;
    // Reads a project file into this project: E_FAIL when the file cannot be loaded,
    // E_UNEXPECTED when its content cannot be read into a project.
    [[nodiscard]] virtual HRESULT Load(const std::string& path) = 0;
    // Why the last Load failed, in words for the user; "" when it did not fail or did not
    // say.
    [[nodiscard]] virtual std::string GetLoadFailure() const { return {}; }
    // Writes the project file (creating missing folders); the old file stays intact
    // when writing fails.
    [[nodiscard]] virtual HRESULT Save(const std::string& path) = 0;
    // Why the last Save failed, in words for the user; "" when it did not fail or did not
    // say.
    [[nodiscard]] virtual std::string GetSaveFailure() const { return {}; }
    // Moves everything in the project folder into `folder` (made when missing), by
    // copying across file systems. 0 or E_FAIL; what moved before a failure stays moved.
    [[nodiscard]] virtual HRESULT MoveFolderTo(const std::string& folder) = 0;
    // The model's sound-file entries now lie in the sound folder below `folder`.
    virtual void SetFilesFolder(const std::string& folder) = 0;
    // Names every sound file by its full path, so that the files are still found where
    // they lie when the project's folder changes without them.
    virtual void PinSoundFiles() = 0;
    // Whether every sound file of the project opens for reading (shows its own message).
    [[nodiscard]] virtual bool CheckSoundFiles() = 0;
    [[nodiscard]] virtual int GetPlayListItemCount() const = 0;
    // Adds one track per named file of the sound folder, over the whole file; the first
    // file gives a PCM project its format. E_FAIL when no file could be added.
    [[nodiscard]] virtual HRESULT AddSoundFileTracks(const std::vector<std::string>& /*names*/) { return E_NOTIMPL; }
};

// Makes empty project objects.
class ILDProjectFactory {
public:
    virtual ~ILDProjectFactory() = default;
    [[nodiscard]] virtual std::unique_ptr<ILDProject> NewProject() = 0;
};
