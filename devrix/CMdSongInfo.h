#pragma once
// The device's view of what is output: the track list from the project's play list, the
// selected discs (disc targets) or the album (file targets), and the output file names.
// It records every file and folder it creates for an output, so that cleaning up after
// a failed or stopped run removes only what this output made, never a folder that
// held something else.
//
// Paths are UTF-8 with '/' as separator; a folder kept here ends in '/'.

#include "devrix/CMdDevice.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CLDProject;

struct CMdTrackRecord {
    std::string title, artist, genre;
    double start = 0, end = 0, length = 0;
    int32_t seconds = 0;
    int32_t channels = 0, bits = 0, rate = 0;
    std::string fileName;
};

struct CMdDiscRecord {
    std::string title, artist, genre, folder;
    int32_t imageReady = 0;
    int32_t first = 0, last = 0;
};

class CMdSongInfo {
public:
    static constexpr size_t kTitleCharacters = 64;

    void SetFlags(int32_t flags) noexcept { m_flags = flags; }
    [[nodiscard]] int32_t GetFlags() const noexcept { return m_flags; }
    [[nodiscard]] bool IsDisc() const noexcept;
    void SetProject(CLDProject* project) noexcept { m_project = project; }
    [[nodiscard]] CLDProject* GetProject() const noexcept { return m_project; }

    // Folders: the disc base folder is the work folder plus the cleaned project title.
    HRESULT SetWorkFolder(const std::string& folder);
    HRESULT SetOutputFolder(const std::string& folder);
    [[nodiscard]] const std::string& GetDiscBaseFolder() const noexcept { return m_discBase; }
    [[nodiscard]] const std::string& GetAlbumFolder() const noexcept { return m_album.folder; }
    // The folder that holds this run's output (disc base or album folder).
    [[nodiscard]] const std::string& GetOutputRoot() const noexcept;

    HRESULT SetupTrackList();
    HRESULT SetupOutputDiscList();
    HRESULT SetupOutputAlbum();
    // Sets up the disc list (disc targets) or the album.
    HRESULT Setup();
    void Clear();

    [[nodiscard]] std::string GetProjectTitle() const;
    [[nodiscard]] std::string GetAlbumName() const;
    [[nodiscard]] std::string GetAlbumArtist() const;
    [[nodiscard]] std::string GetAlbumGenre() const;
    [[nodiscard]] int32_t GetTrackCount() const;
    [[nodiscard]] const CMdTrackRecord* GetTrack(int32_t i) const;
    [[nodiscard]] std::string GetTrackTitle(int32_t i) const;
    [[nodiscard]] std::string GetTrackArtist(int32_t i) const;
    [[nodiscard]] std::string GetTrackGenre(int32_t i) const;
    [[nodiscard]] int32_t GetTrackSeconds(int32_t i) const;
    // The output file of track i, built (and its folders made) on the first request.
    HRESULT GetTrackFileName(int32_t i, std::string* path);
    [[nodiscard]] bool TrackFilePresent(int32_t i) const;
    [[nodiscard]] int32_t GetFirstTrack() const;

    // The project's format; a DSD project answers 2, 64 and 44100.
    void GetOutputFormat(int32_t* channels, int32_t* bits, int32_t* rate) const;
    [[nodiscard]] int32_t GetRendererKind() const;
    void SetOutputSoundQuality(int32_t channels, int32_t bits, int32_t rate) noexcept;
    void GetOutputSoundQuality(int32_t* channels, int32_t* bits, int32_t* rate);
    void ClearOutputSoundQuality() noexcept { m_channels = m_bits = m_rate = 0; }

    // Bytes of one track at the output quality, of the current disc or album, of disc n.
    [[nodiscard]] uint64_t GetTrackBytes(const CMdTrackRecord& track);
    [[nodiscard]] uint64_t GetTotalBytes();
    [[nodiscard]] uint64_t GetDiscBytes(int32_t disc);
    [[nodiscard]] uint64_t GetBytesOfDiscsBefore();
    [[nodiscard]] uint64_t GetBytesOfDiscsAfter();
    // Bytes of all selected discs (disc targets) or the album.
    [[nodiscard]] uint64_t GetOverallBytes();
    // The bytes before `position` within the current disc or album, and its total;
    // both 0 outside it.
    void GetBytesBefore(double position, uint64_t* done, uint64_t* total);

    void SetCurrentDisc(int32_t disc) noexcept { m_currentDisc = disc; }
    [[nodiscard]] int32_t GetCurrentDisc() const noexcept { return m_currentDisc; }
    void GetDiscPosition(int32_t* index, int32_t* after) const;
    [[nodiscard]] int32_t GetSelectedDiscCount() const noexcept { return static_cast<int32_t>(m_selected.size()); }
    void SetImageReady(int32_t ready);
    [[nodiscard]] int32_t GetImageReady() const;

    // Whether a track of `frames` at `rate` is too short for a disc: its length rounds
    // to less than 5 seconds. The one rule of the back end and the output step.
    [[nodiscard]] static bool IsTooShortForDisc(double frames, double rate) noexcept;
    // 1 when a track of the current disc rounds to less than 5 seconds (disc targets).
    [[nodiscard]] int32_t HasShortTrack() const;
    // 1 when a track's file would pass the 32-bit size of its header (file targets).
    [[nodiscard]] int32_t HasLongFile();
    // The size of the WAVE header the output files get.
    [[nodiscard]] uint32_t WaveHeaderBytes();

    // Records a file the renderer created for this output.
    void RecordCreatedFile(const std::string& path);
    // Removes what this output created: its files, then its folders that hold nothing
    // else. Links are never followed. Answers the files it removed, in the order made.
    std::vector<std::string> DeleteWorkFiles();
    // Keeps what was made: a later failure no longer removes it.
    void ForgetCreated() noexcept
    {
        m_createdFiles.clear();
        m_createdFolders.clear();
    }
    [[nodiscard]] const std::vector<std::string>& GetCreatedFiles() const noexcept { return m_createdFiles; }

    // Name rules, public for the device's folders and for tests.
    // The name part of a title: "Unknown" when empty, trailing blanks removed, at most
    // 64 characters (63 and "~"), never a split UTF-8 sequence, the nine characters
    // that a file name cannot hold replaced by "_".
    [[nodiscard]] static std::string MakeNamePart(const std::string& title);
    // A cleaned folder name; empty when only dots and blanks remain.
    [[nodiscard]] static std::string CleanFolderName(const std::string& text);

private:
    [[nodiscard]] const CMdDiscRecord* CurrentDisc() const;
    [[nodiscard]] CMdDiscRecord* CurrentDisc();
    [[nodiscard]] int32_t TrackIndex(int32_t i) const;
    // Creates the folder and its missing parents, recording each one made.
    bool MakeFolder(const std::string& folder, bool record = true);

    int32_t m_flags = MD_TARGET_UNKNOW;
    CLDProject* m_project = nullptr;
    int32_t m_channels = 0, m_bits = 0, m_rate = 0;
    std::vector<CMdTrackRecord> m_tracks;
    std::map<int32_t, CMdDiscRecord> m_discs;
    std::vector<int32_t> m_selected;
    int32_t m_currentDisc = 0;
    std::string m_workFolder;
    std::string m_discBase;
    struct {
        std::string title, artist, genre, folder;
        bool folderCreated = false;
    } m_album;
    std::vector<std::string> m_createdFiles;
    std::vector<std::string> m_createdFolders;
};
