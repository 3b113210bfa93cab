/*
 * Opens an importer on the content database and a framework manager, then feeds them one album.
 * Register makes both objects, takes the owner identity from GetSignature, lets RegisterAlbum
 * enter the folder and settle the album name, and passes that name to RegisterContent for each
 * track until one fails. Imports and deletes are judged by LastCode, since their return values are
 * dropped. What has been entered is not taken back when a later track fails.
 */
#include "devrix/connectors/CMdTwCdbRegistrar.h"

#include "devrix/CMdSongInfo.h"
#include "devrix/MdTrace.h"
#include "devrix/connectors/CMdMVdbRegistrar.h"
#include "devrix/connectors/CMdTagsmithExporter.h"
#include "devrix/connectors/CMdTwCsCdrWriter.h"
#include "model/helpers/CBWRegistry.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/TaskMemory.h"

#include <cstdio>

using platform::BStr;
using platform::ComPtr;
using platform::Variant;
using namespace platform::twcs;
using fwcomp::ITwCdbFileImport;

namespace {

// The lowest platform version whose database takes our files: 1.2.0.
constexpr uint32_t kLowestPlatform = 1002000;

// The code the importer kept for its last operation (cleared by reading it).
int32_t LastCode(ITwCdbFileImport& importer)
{
    int32_t code = 0, result = 0;
    BStr message;
    // A code that cannot be read counts as a failure, so 0 from here means the importer itself
    // reported no error.
    if (FAILED(importer.GetLastError(&code, &message, &result)))
        return static_cast<int32_t>(E_FAIL);
    if (code != 0)
        MdTrace(0, "TwCdbFileImport: 0x%08X %s", static_cast<unsigned>(code), message.Utf8().c_str());
    return code;
}

// A failing importer code as the registration's result.
HRESULT AsFailure(int32_t code) { return static_cast<HRESULT>(code) < 0 ? static_cast<HRESULT>(code) : E_FAIL; }

// Hands hr back unchanged, so it can wrap a call inside a condition or a return; only failures
// leave a trace line.
HRESULT Step(HRESULT hr, int line)
{
    if (FAILED(hr))
        MdTrace(0, "CMdTwCdbRegistrar line %d: 0x%08X", line, static_cast<unsigned>(hr));
    return hr;
}
// This has to be a macro, because __LINE__ must expand where the step stands; inside Step it would
// give the same number for every caller.
#define MD_STEP(expr) Step((expr), __LINE__)

HRESULT Put(ITwCsMedia& media, int32_t id, const std::string& text)
{
    return media.PutProperty(id, Variant(BStr::FromUtf8(text)));
}

// Gives the album's imports and deletes one form of the folder: "/music/album//" becomes
// "/music/album", while a lone "/" stays.
std::string WithoutTrailingSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

// Makers may be left empty: without present the importer counts as there, while a missing importer
// or manager maker makes Register return E_FAIL.
CMdTwCdbRegistrar::CMdTwCdbRegistrar(Makers makers) : m_makers(std::move(makers)) {}

CMdTwCdbRegistrar::CMdTwCdbRegistrar(const std::filesystem::path& folder)
{
    const std::filesystem::path module = folder / fwcomp::kImporterModule;
    // The path is captured by value because the makers outlive this constructor. Nothing is loaded
    // here; the module is first needed when Register calls the maker.
    m_makers.importer = [module](ComPtr<ITwCdbFileImport>& out) -> HRESULT {
        return platform::CreateInstanceFromDll(module, fwcomp::CLSID_TwCdbFileImport, nullptr, 1, ITwCdbFileImport::kIid,
                                                out.PutVoid());
    };
    m_makers.manager = MdTwCsManagerFrom(folder.string());
    m_makers.present = [module] {
        std::error_code ec;
        return std::filesystem::is_regular_file(module, ec);
    };
}

// Follows the settings to a version file and has it parsed by the player's reader. A setting that
// is absent or empty, or a file that is not there, gives kMdFileNotFound; a file that yields 0
// gives E_FAIL. On each of these paths *version is 0.
HRESULT CMdTwCdbRegistrar::GetPlatformVersion(uint32_t* version)
{
    if (version == nullptr)
        return E_POINTER;
    *version = 0;
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Shared Info", "VersionPath\\Pelk Entertainment Platform");
    std::string file;
    if (!settings.ReadString("version", file) || file.empty())
        return kMdFileNotFound;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return kMdFileNotFound;
    *version = CMdMVdbRegistrar::ReadPlayerVersion(file);
    return *version != 0 ? S_OK : E_FAIL;
}

// An absent or empty setting falls back to the built-in signature. Register asks once per album,
// so the folder, its deletion and the tracks all go in under the same identity.
std::string CMdTwCdbRegistrar::GetSignature()
{
    CBWRegistry platformKey;
    platformKey.SetKey("Quenvar Corporation", "Pelk Entertainment Platform", "1.0\\TwFw");
    std::string signature;
    if (!platformKey.ReadString("Signature Base", signature) || signature.empty())
        signature = kMdDefaultImporterSignature;
    return signature + ":Pelk Entertainment";
}

HRESULT CMdTwCdbRegistrar::IsRegistrable(int32_t* registrable)
{
    CMdTraceScope scope("CMdTwCdbRegistrar::IsRegistrable");
    if (registrable == nullptr)
        return E_POINTER;
    HRESULT hr = S_OK;
    // m_registrable is -1 until the first check, then 0 for yes and 1 for no, the reverse of what
    // the caller gets. Version 1.1.9 packs to 1001009 and is refused; 1.2.0 packs to exactly
    // 1002000 and passes.
    if (m_registrable < 0) {
        // The importer must be there to be made; then the platform's version decides.
        uint32_t version = 0;
        bool ok = !m_makers.present || m_makers.present();
        if (ok) {
            hr = GetPlatformVersion(&version);
            ok = SUCCEEDED(hr) && version >= kLowestPlatform;
        }
        m_registrable = ok ? 0 : 1;
    }
    *registrable = m_registrable == 0 ? 1 : 0;
    return hr;
}

void CMdTwCdbRegistrar::RegisterPlaylist(const std::vector<std::pair<int32_t, Variant>>& values,
                                         std::vector<int32_t>* ids, std::vector<BStr>* texts)
{
    ids->clear();
    texts->clear();
    for (const auto& [id, v] : values) {
        std::string text;
        if (const auto* b = v.Get<BStr>()) {
            text = b->Utf8();
        } else if (const auto* i = v.Get<int32_t>()) {
            text = std::to_string(*i);
        } else if (const auto* u = v.Get<uint32_t>()) {
            text = std::to_string(*u);
        } else if (const auto* l = v.Get<int64_t>()) {
            text = std::to_string(*l);
        } else if (const auto* d = v.Get<double>()) {
            char buffer[40];
            // Fifteen significant digits keep a value such as 0.1 from coming out as
            // 0.10000000000000001.
            std::snprintf(buffer, sizeof buffer, "%.15g", *d);
            text = buffer;
        } else if (const auto* f = v.Get<bool>()) {
            text = *f ? "True" : "False";
        } else if (v.Type() != platform::VarType::Empty) {
            // Skips before either push, so ids and texts stay the same length and pair by index.
            // An Empty value does not come here: it is kept, as an empty text.
            continue; // no text form
        }
        ids->push_back(id);
        texts->push_back(BStr::FromUtf8(text));
    }
}

// Enters the folder and returns through album the name the tracks will carry: the album name, or
// the project title when that is empty.
HRESULT CMdTwCdbRegistrar::RegisterAlbum(ITwCdbFileImport& importer, CMdSongInfo& song, const std::string& owner,
                                         std::string* album)
{
    *album = song.GetAlbumName();
    if (album->empty())
        *album = song.GetProjectTitle();
    const std::string folder = WithoutTrailingSlash(song.GetAlbumFolder());
    // The two arrays pair by index, and the 4 handed to SetContainerProperty has to match their
    // length.
    const int32_t ids[] = {11180, twCsProp_DisplayName, twCsProp_Artist, twCsProp_Genre};
    const BStr values[] = {BStr::FromUtf8(folder), BStr::FromUtf8(*album), BStr::FromUtf8(song.GetAlbumArtist()),
                           BStr::FromUtf8(song.GetAlbumGenre())};
    int32_t result = 0;
    (void)importer.SetContainerProperty(4, ids, values, &result);
    const BStr path = BStr::FromUtf8(folder), identity = BStr::FromUtf8(owner);
    (void)importer.Import(&path, &identity, -1, 0, nullptr, nullptr, &result);
    int32_t code = LastCode(importer);
    if (code == static_cast<int32_t>(E_ACCESSDENIED)) {
        // Registered before: the folder and what it holds go, then the folder comes again.
        (void)importer.Delete(&path, &identity, 0, 1, &result);
        // A first delete that fails ends the registration here, before the folder is imported
        // again.
        if ((code = LastCode(importer)) != 0)
            return MD_STEP(AsFailure(code));
        (void)importer.Delete(&path, &identity, 0, 0, &result);
        (void)LastCode(importer);
        (void)importer.Import(&path, &identity, -1, 0, nullptr, nullptr, &result);
        // The second delete's code was read and dropped before this import, so the code read here
        // belongs to the import alone.
        code = LastCode(importer);
    }
    // A positive importer code, such as 5, is no failing HRESULT, so AsFailure turns it into
    // E_FAIL; passed on as it is, Register would take it for success.
    return code != 0 ? MD_STEP(AsFailure(code)) : S_OK;
}

// Uses one descriptor twice: first with the path and kind, so that the framework can open the
// file, then refilled with the properties read from the file and the song's texts, which go to the
// importer as pairs of id and text.
HRESULT CMdTwCdbRegistrar::RegisterContent(ITwCdbFileImport& importer, ITwCsManager& manager, CMdSongInfo& song,
                                           int32_t i, const std::string& owner, const std::string& album)
{
    std::string file;
    HRESULT hr = MD_STEP(song.GetTrackFileName(i, &file));
    if (FAILED(hr))
        return hr;
    ComPtr<ITwCsMedia> media;
    if (FAILED(hr = MD_STEP(manager.CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, media.PutVoid()))))
        return hr;
    if (FAILED(hr = MD_STEP(media->PutProperty(twCsProp_Category, Variant(int32_t{1})))) ||
        FAILED(hr = MD_STEP(media->PutProperty(twCsProp_ClassKind, Variant(int32_t{twCsKind_DsfFile})))) ||
        FAILED(hr = MD_STEP(Put(*media, twCsProp_FilePath, file))))
        return hr;
    ComPtr<ITwCsObject> object;
    if (FAILED(hr = MD_STEP(manager.GetObject(ITwCsMedia::kIid, media.Get(), ITwCsObject::kIid, object.PutVoid()))))
        return hr;
    if (FAILED(hr = MD_STEP(object->OpenObject(1))))
        return hr;
    // From here on the object is closed on every path.
    hr = [&]() -> HRESULT {
        ComPtr<ITwCsItem> item;
        HRESULT r = MD_STEP(object.As(item));
        if (FAILED(r))
            return r;
        int32_t count = 0;
        int32_t* ids = nullptr;
        Variant* values = nullptr;
        if (FAILED(r = MD_STEP(item->GetAllProperties(&count, &ids, &values))))
            return r;
        // These holders free the framework's arrays on each return below. A negative count is
        // raised to 0 first, as the cast to size_t would make it huge.
        const platform::TaskArray<int32_t> ownedIds(ids, static_cast<size_t>(std::max(count, 0)));
        const platform::TaskArray<Variant> ownedValues(values, static_cast<size_t>(std::max(count, 0)));
        // Removes the values set for the lookup, so the descriptor then starts from what the
        // opened file reported.
        if (FAILED(r = MD_STEP(media->ClearProperties())))
            return r;
        for (int32_t k = 0; k < count && ids != nullptr && values != nullptr; ++k)
            if (FAILED(r = MD_STEP(media->PutProperty(ids[k], values[k]))))
                return r;
        // Put in after the copied properties, so that the song's title, artist, genre and album
        // have the last word over what the file carries.
        if (FAILED(r = MD_STEP(Put(*media, twCsProp_DisplayName, song.GetTrackTitle(i)))) ||
            FAILED(r = MD_STEP(Put(*media, twCsProp_Artist, song.GetTrackArtist(i)))) ||
            FAILED(r = MD_STEP(Put(*media, twCsProp_Genre, song.GetTrackGenre(i)))) ||
            FAILED(r = MD_STEP(Put(*media, 216, album))))
            return r;
        int32_t all = 0;
        int32_t* allIds = nullptr;
        Variant* allValues = nullptr;
        // Read back from the descriptor, because the first arrays lack the texts just put in.
        if (FAILED(r = MD_STEP(media->GetAllProperties(&all, &allIds, &allValues))))
            return r;
        const platform::TaskArray<int32_t> ownedAllIds(allIds, static_cast<size_t>(std::max(all, 0)));
        const platform::TaskArray<Variant> ownedAllValues(allValues, static_cast<size_t>(std::max(all, 0)));
        std::vector<std::pair<int32_t, Variant>> described;
        for (int32_t k = 0; k < all && allIds != nullptr && allValues != nullptr; ++k)
            described.emplace_back(allIds[k], allValues[k]);
        std::vector<int32_t> propIds;
        std::vector<BStr> texts;
        RegisterPlaylist(described, &propIds, &texts);
        const BStr path = BStr::FromUtf8(file), identity = BStr::FromUtf8(owner);
        int32_t result = 0;
        (void)importer.Import(&path, &identity, -1, static_cast<int32_t>(propIds.size()), propIds.data(), texts.data(),
                              &result);
        if (LastCode(importer) != 0) {
            // No message box on the worker: the trace keeps it, the run reports the failure.
            MdTrace(0, "NEW IMPORT CONTENTS FAILED: %s", file.c_str());
            return MD_STEP(E_FAIL);
        }
        return S_OK;
    }();
    (void)object->CloseObject();
    return hr;
}

HRESULT CMdTwCdbRegistrar::Register(CMdSongInfo& song)
{
    CMdTraceScope scope("CMdTwCdbRegistrar::Register");
    try {
        ComPtr<ITwCdbFileImport> importer;
        HRESULT hr = m_makers.importer ? MD_STEP(m_makers.importer(importer)) : E_FAIL;
        // A maker may report success and still hand over nothing; that is turned into a failure
        // before the pointer is used.
        if (SUCCEEDED(hr) && importer.Get() == nullptr)
            hr = E_FAIL;
        if (FAILED(hr))
            return hr;
        ComPtr<ITwCsManager> manager;
        hr = m_makers.manager ? MD_STEP(m_makers.manager(manager)) : E_FAIL;
        if (SUCCEEDED(hr) && manager.Get() == nullptr)
            hr = E_FAIL;
        if (SUCCEEDED(hr))
            hr = MD_STEP(manager->Open(0, 4, 0, 0));
        if (FAILED(hr))
            return hr;
        int32_t result = 0;
        const HRESULT opened = importer->OpenDB(3, &result);
        // Only S_OK with a result of 0 counts as open, so another success code such as S_FALSE is
        // refused too. The manager is already open here and has to be closed on this way out.
        if (opened != S_OK || result != 0) {
            (void)LastCode(*importer);
            (void)manager->Close();
            return MD_STEP(E_FAIL);
        }
        const std::string owner = GetSignature();
        std::string album;
        hr = RegisterAlbum(*importer, song, owner, &album);
        const int32_t count = song.GetTrackCount();
        // A failed album or track ends the loop, but control still reaches the closes below, and
        // hr keeps that first failure.
        for (int32_t i = 0; SUCCEEDED(hr) && i < count; ++i)
            hr = RegisterContent(*importer, *manager, song, i, owner, album);
        (void)manager->Close();
        manager.Reset();
        (void)importer->CloseDB(&result);
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}
