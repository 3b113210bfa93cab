#pragma once
// Enters a run's written DSF album into the content database through the file importer
// (libTwCdbImport.so, created from the program folder): the album folder first, then
// each file with the properties the framework reads from it and the track's texts.
// Whether registration is possible is asked once and kept.

#include "devrix/CMdConnectors.h"
#include "framework-components/FrameworkComponents.h"
#include "framework-components/importer/ITwCdbFileImport.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCs.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CMdTwCdbRegistrar final : public CMdRegistrar {
public:
    using ImporterMaker = std::function<HRESULT(platform::ComPtr<fwcomp::ITwCdbFileImport>&)>;
    using ManagerMaker = std::function<HRESULT(platform::ComPtr<platform::twcs::ITwCsManager>&)>;
    // present: whether the importer is there to be made (asked by IsRegistrable).
    struct Makers {
        ImporterMaker importer;
        ManagerMaker manager;
        std::function<bool()> present;
    };

    explicit CMdTwCdbRegistrar(Makers makers);
    // The importer and the framework core from folder.
    explicit CMdTwCdbRegistrar(const std::filesystem::path& folder);

    HRESULT IsRegistrable(int32_t* registrable) override;
    HRESULT Register(CMdSongInfo& song) override;

    // The platform's version packed as major × 1,000,000 + minor × 1,000 + micro from
    // the file its settings name; a failure code when it cannot be read.
    static HRESULT GetPlatformVersion(uint32_t* version);
    // The importer identity: "<signature>:Pelk Entertainment".
    [[nodiscard]] static std::string GetSignature();
    // Property values as texts; a value with no text form (an interface, an array) is
    // left out, with its id.
    static void RegisterPlaylist(const std::vector<std::pair<int32_t, platform::Variant>>& values,
                                 std::vector<int32_t>* ids, std::vector<platform::BStr>* texts);

private:
    HRESULT RegisterAlbum(fwcomp::ITwCdbFileImport& importer, CMdSongInfo& song, const std::string& owner,
                          std::string* album);
    HRESULT RegisterContent(fwcomp::ITwCdbFileImport& importer, platform::twcs::ITwCsManager& manager,
                            CMdSongInfo& song, int32_t i, const std::string& owner, const std::string& album);

    Makers m_makers;
    int32_t m_registrable = -1;
};

// The signature used when the platform's settings hold none.
inline constexpr const char* kMdDefaultImporterSignature = "Pelk_Entertainment_File_Importer";
