#pragma once
// The label printing object of libTagsmith.so. The output back end loads the library by
// absolute path, gets an object from CreateInstance and frees it through DestroyInstance.
//
// Calling order: CreateInstance; Initialize (must return 1) and ClearContent before any
// other operation but the setters; IsLabelProgramAvailable to ask; to print the four
// setters, the album texts, AddTrack per track (0 ends the attempt) and
// StartLabelProgram; at shutdown Uninitialize and DestroyInstance. One thread uses an
// object at a time. Texts are UTF-8. No operation throws.
//
// The operations are virtual so that a caller reaches them through the object alone,
// without linking the library.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace labels {
class CTagsmithSettings;
}

// One track as the caller hands it over; AddTrack copies the texts (null reads as empty).
struct TagsmithTrackInfo {
    const char* name;
    const char* artist;
    const char* genre;
    int32_t playTime; // whole seconds
};
static_assert(sizeof(TagsmithTrackInfo) == 32 && alignof(TagsmithTrackInfo) == 8);

class CTagsmith {
public:
    CTagsmith();
    CTagsmith(const CTagsmith&) = delete;
    CTagsmith& operator=(const CTagsmith&) = delete;

    // Makes a new settings object (dropping the cached checks) and the work folder under
    // the user's data folder; 1, or 0 when the settings object cannot be made.
    virtual int Initialize() noexcept;
    // ClearContent, then drops the settings object.
    virtual void Uninitialize() noexcept;

    // Each stores the text, makes it the current value for the whole process and
    // returns the stored text (valid until the next call of the same setter on this
    // object); null changes nothing and returns null.
    virtual const char* SetWorkFolderName(const char* path) noexcept;
    virtual const char* SetExportFolderName(const char* name) noexcept;
    virtual const char* SetFileNameFormat(const char* format) noexcept;
    virtual const char* SetLabelProgramName(const char* fileName) noexcept;

    // 1 when the label program was found, the export folder is ready and the installed
    // program accepts this library's content version; the answer and each check's
    // result are kept until the next Initialize.
    virtual int IsLabelProgramAvailable() noexcept;

    virtual void ClearContent() noexcept;
    virtual void SetAlbumName(const char* text) noexcept;
    virtual void SetAlbumArtist(const char* text) noexcept;
    virtual void SetAlbumGenre(const char* text) noexcept;
    // Appends a copy; 0 when it cannot be stored (or the entry is null), else 1.
    virtual int AddTrack(const TagsmithTrackInfo* track) noexcept;

    // Writes the content file into the export folder and starts the label program with
    // "/content" and the file's path; returns at once, 1 on success, else 0.
    virtual int StartLabelProgram() noexcept;

    virtual ~CTagsmith();

private:
    struct Track {
        std::string name;
        std::string artist;
        std::string genre;
        int32_t playTime = 0;
    };

    bool CheckAvailability();

    std::string m_workFolderName;
    std::string m_exportFolderName;
    std::string m_fileNameFormat;
    std::string m_labelProgramName;
    std::string m_albumName;
    std::string m_albumArtist;
    std::string m_albumGenre;
    std::vector<Track> m_tracks;
    std::unique_ptr<labels::CTagsmithSettings> m_settings;
};

extern "C" {
// A new object with empty names and content and no settings; null on failure.
CTagsmith* CreateInstance();
// Destroys an object from CreateInstance; null does nothing.
void DestroyInstance(void* object);
}
