#pragma once
// Hands the album and its tracks to the label printing library (libTagsmith.so), which
// writes the label content file and starts the label program. The library is bound at
// run time from the program's folder; a failed load leaves the exporter unloaded, so the
// next call tries again.

#include "devrix/CMdConnectors.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CTagsmith;
namespace platform {
class Module;
}

class CMdTagsmithExporter final : public IMdLabelExporter {
public:
    // folder: where libTagsmith.so lies (the program's folder in use).
    explicit CMdTagsmithExporter(std::filesystem::path folder);
    ~CMdTagsmithExporter() override;
    CMdTagsmithExporter(const CMdTagsmithExporter&) = delete;
    CMdTagsmithExporter& operator=(const CMdTagsmithExporter&) = delete;

    // What one export hands to the library.
    struct Track {
        std::string title, artist, genre;
        int32_t seconds = 0;
    };
    struct Label {
        std::string album, artist, genre;
        std::vector<Track> tracks;
    };
    [[nodiscard]] static Label LabelOf(CMdSongInfo& song);

    HRESULT IsAvailable(int32_t* available) override;
    HRESULT Export(CMdSongInfo& song) override;
    HRESULT Export(const Label& label);
    // Uninitialize, DestroyInstance, then the library is freed.
    HRESULT Release() noexcept;

private:
    HRESULT Load() noexcept;
    HRESULT Ready() noexcept;

    std::filesystem::path m_folder;
    std::unique_ptr<platform::Module> m_module;
    CTagsmith* m_object = nullptr; // owned through the library's DestroyInstance
};

inline constexpr const char* kMdTagsmithModule = "libTagsmith.so";
// A module missing from the program folder (the system's "file not found" as a result).
inline constexpr HRESULT kMdFileNotFound = static_cast<HRESULT>(0x80070002u);
