#pragma once
// Enters a run's written album into the music library through the library module
// (libBwMarovane.so): one album in the product's play-list folder, one entry per track.
// Whether registration is possible is asked once and kept, and the album goes into the
// library file that question examined (the player's "DedavireDiru"), whichever file the
// module's own settings name; a library that is not registrable takes nothing.

#include "devrix/CMdConnectors.h"

#include <filesystem>
#include <memory>
#include <string>

class IBwMarovane;
class IBwContainerList;
class IBwTrackList;
class IBwSummaryList;
class IBwFileEntryList;
namespace platform {
class Module;
}

// Loads and unloads the library module and its facade.
class CMdBwMarovane {
public:
    explicit CMdBwMarovane(std::filesystem::path folder);
    virtual ~CMdBwMarovane();
    CMdBwMarovane(const CMdBwMarovane&) = delete;
    CMdBwMarovane& operator=(const CMdBwMarovane&) = delete;

    // Opens the library the module's settings name, or the data file given.
    HRESULT LoadMarovane(const std::string& dataFile = {});
    HRESULT UnloadMarovane();
    [[nodiscard]] bool IsLoaded() const noexcept
    {
        return m_facade != nullptr && m_folders != nullptr && m_tracks != nullptr && m_summary != nullptr &&
               m_files != nullptr;
    }

protected:
    std::filesystem::path m_folder;
    IBwMarovane* m_facade = nullptr; // freed through the module's DestroyBWMVInstance
    IBwContainerList* m_folders = nullptr;
    IBwTrackList* m_tracks = nullptr;
    IBwSummaryList* m_summary = nullptr;
    IBwFileEntryList* m_files = nullptr;
    std::unique_ptr<platform::Module> m_module;
};

class CMdMVdbRegistrar final : public CMdBwMarovane, public CMdRegistrar {
public:
    explicit CMdMVdbRegistrar(std::filesystem::path folder);
    ~CMdMVdbRegistrar() override;

    HRESULT IsRegistrable(int32_t* registrable) override;
    HRESULT Register(CMdSongInfo& song) override;

    // The player's version as major × 1,000,000 + minor × 1,000 + micro from the first
    // line of its version file; 0 when it cannot be read.
    [[nodiscard]] static uint32_t ReadPlayerVersion(const std::filesystem::path& file);
    // Whether path holds a library database (opened read-only; neither made nor changed).
    [[nodiscard]] static bool ProbeLibraryDatabase(const std::string& path);

private:
    HRESULT GetPlayListFolderID_for_QVLD(int32_t* id);
    HRESULT CreatePlayListFolder_for_QVLD(int32_t* id);
    HRESULT RegisterAlbum(CMdSongInfo& song, int32_t folder, int32_t count);
    HRESULT RegisterContent(CMdSongInfo& song, int32_t i);
    int32_t m_registrable = -1;
    // The library file the check examined: the one registration writes into.
    std::string m_checkedFile;
};

inline constexpr const char* kMdMarovaneModule = "libBwMarovane.so";
inline constexpr const char* kMdLibraryFolderName = "Marovane Loomdeck";
