/*
 * Enters a finished album and its tracks in the music library through a module loaded at run time.
 * Register drives it all: it checks that the library can be used, loads the module with the
 * checked database file, finds or creates the playlist folder, registers the album, then each
 * track, and unloads. The base class owns the module, the facade and the four list pointers, which
 * are valid only between LoadMarovane and UnloadMarovane. Each step returns an HRESULT, and the
 * first failure skips the steps after it.
 */
#include "devrix/connectors/CMdMVdbRegistrar.h"

#include "devrix/CMdSongInfo.h"
#include "devrix/MdTrace.h"
#include "devrix/connectors/CMdTagsmithExporter.h"
#include "model/helpers/CBWRegistry.h"
#include "musiclib/CBwMarovane.h"
#include "platform/com/BStr.h"
#include "platform/module/Module.h"

#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// Packs a version as the shell packs its engine versions.
constexpr uint32_t Pack(uint32_t major, uint32_t minor, uint32_t micro) { return major * 1000000 + minor * 1000 + micro; }
// Registration needs a player newer than 1.5.49.
constexpr uint32_t kLowestPlayer = Pack(1, 5, 50);

// The converted string is a temporary that lives until the call returns, so its pointer is good
// for this one call only.
HRESULT Text(IBwMarovane& f, uint32_t i, int32_t field, const std::string& text)
{
    return f.SetTrackText(i, field, platform::BStr::FromUtf8(text).Data());
}

} // namespace

CMdBwMarovane::CMdBwMarovane(std::filesystem::path folder) : m_folder(std::move(folder)) {}
// Does no harm after an explicit unload, because the facade pointer is null by then.
CMdBwMarovane::~CMdBwMarovane() { (void)UnloadMarovane(); }
CMdMVdbRegistrar::CMdMVdbRegistrar(std::filesystem::path folder) : CMdBwMarovane(std::move(folder)) {}
CMdMVdbRegistrar::~CMdMVdbRegistrar() = default;

// A second call while loaded changes nothing, whatever file it names. Any failure after the module
// is loaded goes through UnloadMarovane, so the object is either fully loaded or empty.
HRESULT CMdBwMarovane::LoadMarovane(const std::string& dataFile)
{
    if (IsLoaded())
        return S_OK;
    const std::filesystem::path path = m_folder / kMdMarovaneModule;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return kMdFileNotFound;
    if (FAILED(platform::Module::Load(path, m_module)))
        return E_FAIL;
    auto* create = m_module->Function<IBwMarovane*()>("CreateBWMVInstance");
    m_facade = create != nullptr ? create() : nullptr;
    HRESULT hr = m_facade != nullptr ? S_OK : E_FAIL;
    // An empty name opens the facade's default database. The session must be attached before the
    // lists are fetched.
    if (SUCCEEDED(hr))
        hr = dataFile.empty() ? m_facade->OpenDatabase() : m_facade->OpenDatabaseFile(dataFile.c_str());
    if (SUCCEEDED(hr))
        hr = m_facade->AttachDatabase(m_facade->GetDatabaseSession());
    if (SUCCEEDED(hr)) {
        m_folders = m_facade->GetContainerList();
        m_tracks = m_facade->GetTrackList();
        m_summary = m_facade->GetSummaryList();
        m_files = m_facade->GetFileEntryList();
        // Asked again after the lists are fetched, so that an incomplete load is reported as a
        // failure.
        if (!IsLoaded())
            hr = E_FAIL;
    }
    if (FAILED(hr))
        (void)UnloadMarovane();
    return hr;
}

HRESULT CMdBwMarovane::UnloadMarovane()
{
    HRESULT hr = S_OK;
    if (m_facade != nullptr) {
        (void)m_facade->CloseDatabase(1);
        // The destroy function and the facade's own code live in the module, so the facade must go
        // before m_module is released. Without that export the facade cannot be destroyed, and the
        // result is E_FAIL, but the pointers are still cleared.
        auto* destroy = m_module ? m_module->Function<void(IBwMarovane*)>("DestroyBWMVInstance") : nullptr;
        if (destroy != nullptr)
            destroy(m_facade);
        else
            hr = E_FAIL;
    }
    m_facade = nullptr;
    m_folders = nullptr;
    m_tracks = nullptr;
    m_summary = nullptr;
    m_files = nullptr;
    m_module.reset();
    return hr;
}

// Reads the first three dotted numbers of the file's first line: "1.5.50" gives 1005050, just
// enough for kLowestPlayer, and "1.5.49" gives 1005049, too low. Anything unreadable gives 0,
// which fails the same comparison. Further parts are ignored.
uint32_t CMdMVdbRegistrar::ReadPlayerVersion(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return 0;
    std::istringstream fields(line);
    uint32_t parts[3] = {};
    std::string part;
    for (uint32_t& p : parts) {
        if (!std::getline(fields, part, '.'))
            return 0;
        // stoul throws on a part without digits and stops at the first character after them, so a
        // trailing carriage return does not spoil the number.
        try {
            p = static_cast<uint32_t>(std::stoul(part));
        } catch (...) {
            return 0;
        }
        // Each part has three decimal places in the packed number; 1000 would spill into the next
        // higher part.
        if (p > 999)
            return 0;
    }
    return Pack(parts[0], parts[1], parts[2]);
}

bool CMdMVdbRegistrar::ProbeLibraryDatabase(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed as
        // well.
        sqlite3_close(db);
        return false;
    }
    int tables = 0;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                           "('t_object', 't_containment', 't_value', 't_property')",
                           -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        tables = sqlite3_column_int(statement, 0);
    // The statement must be finalized first, since sqlite3_close refuses a connection that still
    // has one. When the prepare failed the pointer is null, and finalizing does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // Table names are unique in a database, so 4 means that each of the four is present.
    return tables == 4;
}

HRESULT CMdMVdbRegistrar::IsRegistrable(int32_t* registrable)
{
    CMdTraceScope scope("CMdMVdbRegistrar::IsRegistrable");
    if (registrable == nullptr)
        return E_POINTER;
    // Below 0 means not checked yet, 0 registrable, 1 not. Either answer is kept for the life of
    // the object, so a library repaired later is not noticed by it.
    if (m_registrable < 0) {
        bool ok = true;
        std::string data, type;
        CBWRegistry database;
        database.SetKey("Quenvar Corporation", "Kessin Zizerer", "Database");
        if (!database.ReadStringHKLM("DedavireDiru", data) || data.empty() ||
            !database.ReadStringHKLM("MetallicType", type) || type.empty())
            ok = false;
        // The library is only ever written by whoever may write its database file.
        if (ok && ::access(data.c_str(), R_OK | W_OK) != 0)
            ok = false;
        if (ok && !ProbeLibraryDatabase(data))
            ok = false;
        if (ok) {
            std::string installed;
            CBWRegistry player;
            player.SetKey("Quenvar Corporation", "Marovane", "Zizerer");
            ok = player.ReadString("InstalledPath", installed) && !installed.empty() &&
                 ReadPlayerVersion(std::filesystem::path(installed) / "Version.txt") >= kLowestPlayer;
        }
        // Stored the other way round from the result: 0 here becomes 1 for the caller. The path is
        // kept only on success, and Register loads exactly this file.
        m_registrable = ok ? 0 : 1;
        if (ok)
            m_checkedFile = data;
    }
    *registrable = m_registrable == 0 ? 1 : 0;
    return S_OK;
}

// Succeeds with *id at -1 when no folder matches, which Register takes as the sign to create one.
// Rows whose texts cannot be read are skipped, and if several match, the last one wins.
HRESULT CMdMVdbRegistrar::GetPlayListFolderID_for_QVLD(int32_t* id)
{
    if (!IsLoaded())
        return E_FAIL;
    *id = -1;
    int32_t count = 0;
    HRESULT hr = m_folders->ListOfType(5, &count);
    if (FAILED(hr))
        return hr;
    for (int32_t row = 0; row < count; ++row) {
        std::string name, kind, value;
        if (FAILED(m_folders->GetText(row, -3, name)) || FAILED(m_folders->GetText(row, 101, kind)))
            continue;
        if (name == kMdLibraryFolderName && kind == "5" && SUCCEEDED(m_folders->GetText(row, -1, value)))
            *id = std::atoi(value.c_str());
    }
    return S_OK;
}

HRESULT CMdMVdbRegistrar::CreatePlayListFolder_for_QVLD(int32_t* id)
{
    if (!IsLoaded())
        return E_FAIL;
    int32_t count = 0;
    // Uses the same name and the same type 5 that the search above looks for, so that a later run
    // can find this folder again.
    return m_folders->CreateContainer(kMdLibraryFolderName, id, &count, 5);
}

HRESULT CMdMVdbRegistrar::RegisterAlbum(CMdSongInfo& song, int32_t folder, int32_t count)
{
    // RegisterContent makes the same choice between album name and project title, so the tracks
    // carry the name the playlist was given.
    std::string album = song.GetAlbumName();
    if (album.empty())
        album = song.GetProjectTitle();
    // The playlist's fields are filled in before RegisterPlayList is called, and its number is
    // asked for only after that.
    HRESULT hr = m_facade->SetPlayListLong(512, folder);
    if (SUCCEEDED(hr))
        hr = m_facade->SetPlayListText(256, platform::BStr::FromUtf8(album).Data());
    if (SUCCEEDED(hr))
        hr = m_facade->SetPlayListText(257, platform::BStr::FromUtf8(song.GetAlbumArtist()).Data());
    if (SUCCEEDED(hr))
        hr = m_facade->SetPlayListText(258, platform::BStr::FromUtf8(song.GetAlbumGenre()).Data());
    if (SUCCEEDED(hr))
        hr = m_facade->RegisterPlayList();
    int32_t albumId = -1;
    if (SUCCEEDED(hr))
        hr = m_facade->GetPlayListLong(521, &albumId);
    if (SUCCEEDED(hr))
        hr = m_facade->SetTrackCount(static_cast<uint32_t>(count));
    // The track count is set last and before RegisterContent, which addresses tracks by index from
    // 0 to count - 1.
    return hr;
}

HRESULT CMdMVdbRegistrar::RegisterContent(CMdSongInfo& song, int32_t i)
{
    IBwMarovane& f = *m_facade;
    const auto index = static_cast<uint32_t>(i);
    std::string path;
    HRESULT hr = song.GetTrackFileName(i, &path);
    if (FAILED(hr))
        return hr;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    std::string album = song.GetAlbumName();
    if (album.empty())
        album = song.GetProjectTitle();
    int32_t channels = 0, bits = 0, rate = 0;
    song.GetOutputSoundQuality(&channels, &bits, &rate);
    // The table is worked through in order, and the first field that is refused ends the track.
    const struct {
        int32_t field;
        int32_t value;
    } longsBefore[] = {{4616, 4098}, {4614, 1}, {4613, 0}};
    for (const auto& v : longsBefore)
        if (FAILED(hr = f.SetTrackLong(index, v.field, v.value)))
            return hr;
    // The size field is a signed 32-bit number: a file of 3000000000 bytes is entered as
    // 2147483647, and one whose size cannot be read as 0.
    if (FAILED(hr = Text(f, index, 4358, path)) ||
        FAILED(hr = f.SetTrackLong(index, 4615, ec ? 0 : static_cast<int32_t>(std::min<uintmax_t>(size, INT32_MAX)))) ||
        FAILED(hr = Text(f, index, 4356, song.GetTrackTitle(i))) ||
        FAILED(hr = Text(f, index, 4353, song.GetTrackArtist(i))) || FAILED(hr = Text(f, index, 4352, album)) ||
        FAILED(hr = Text(f, index, 4354, song.GetTrackGenre(i))))
        return hr;
    // Track numbers start at 1 while indexes start at 0. The product is the bit rate: 44100 * 16 *
    // 2 = 1411200 bits per second.
    const struct {
        int32_t field;
        int32_t value;
    } longsAfter[] = {{4609, song.GetTrackSeconds(i)}, {4611, i + 1}, {4612, rate * bits * channels},
                      {4621, channels},                {4622, bits},  {4623, rate}};
    for (const auto& v : longsAfter)
        if (FAILED(hr = f.SetTrackLong(index, v.field, v.value)))
            return hr;
    // All fields have to be set by now, because these calls select, confirm and register the track
    // from them.
    if (FAILED(hr = Text(f, index, 32976, "2")) || FAILED(hr = f.SelectTrack(index)) ||
        FAILED(hr = f.ConfirmTrackFile(index)) || FAILED(hr = f.RegisterTrack(index, 1, 1)))
        return hr;
    int32_t content = -1;
    return f.GetTrackObjectId(index, &content);
}

HRESULT CMdMVdbRegistrar::Register(CMdSongInfo& song)
{
    CMdTraceScope scope("CMdMVdbRegistrar::Register");
    try {
        int32_t registrable = 0;
        HRESULT hr = IsRegistrable(&registrable);
        if (SUCCEEDED(hr) && (registrable == 0 || m_checkedFile.empty())) {
            MdTrace(0, "CMdMVdbRegistrar::Register: the music library is not registrable");
            hr = E_FAIL;
        }
        if (SUCCEEDED(hr))
            hr = LoadMarovane(m_checkedFile);
        // Nothing needs unloading here: a failed check loaded nothing, and LoadMarovane cleans up
        // after its own failure.
        if (FAILED(hr))
            return hr;
        int32_t folder = -1;
        hr = GetPlayListFolderID_for_QVLD(&folder);
        if (SUCCEEDED(hr) && folder == -1)
            hr = CreatePlayListFolder_for_QVLD(&folder);
        const int32_t count = song.GetTrackCount();
        if (SUCCEEDED(hr))
            hr = RegisterAlbum(song, folder, count);
        // A song without tracks still gets its album entry, as the loop then does not run.
        for (int32_t i = 0; SUCCEEDED(hr) && i < count; ++i)
            hr = RegisterContent(song, i);
        if (FAILED(hr))
            MdTrace(0, "CMdMVdbRegistrar::Register: 0x%08X", static_cast<unsigned>(hr));
        (void)UnloadMarovane();
        // The failure code survives the unload, whose own result is discarded. An exception takes
        // the other path, which unloads too and returns E_FAIL.
        return hr;
    } catch (...) {
        (void)UnloadMarovane();
        return E_FAIL;
    }
}
