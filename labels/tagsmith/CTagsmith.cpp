/*
 * Collects album texts and tracks from the caller, then writes them as a content file and starts
 * the label program on it. Names set through an object also become the process-wide current names,
 * and the checks and the writer read them from there. Initialize makes the settings object that
 * the availability check needs; until then, checking and starting return 0. Exceptions are caught
 * inside the operations and turned into 0, null or an empty text.
 */
#include "labels/tagsmith/CTagsmith.h"

#include "labels/content/CLabelContent.h"
#include "labels/content/CLabelContentWriter.h"
#include "labels/tagsmith/CTagsmithSettings.h"
#include "labels/tagsmith/LabelProgramStart.h"
#include "labels/tagsmith/TagsmithNames.h"

#include <new>

using labels::CurrentTagsmithName;
using labels::SetCurrentTagsmithName;
using labels::TagsmithName;

namespace {

// Returns a pointer into the field itself, which is why a later call on the same field makes it
// invalid.
const char* StoreName(std::string& field, const char* value, TagsmithName which) noexcept
{
    if (value == nullptr) {
        return nullptr;
    }
    try {
        field = value;
        // Passes a copy, so the process-wide value outlives this object.
        SetCurrentTagsmithName(which, field);
        return field.c_str();
    } catch (...) {
        return nullptr;
    }
}

void StoreText(std::string& field, const char* value) noexcept
{
    try {
        field = value != nullptr ? value : "";
    } catch (...) {
        // A text that cannot be stored ends up empty, so the previous album's text is not printed
        // by mistake.
        field.clear();
    }
}

} // namespace

CTagsmith::CTagsmith() = default;

// Defined here because the unique_ptr member needs the complete CTagsmithSettings type to delete
// it.
CTagsmith::~CTagsmith()
{
    Uninitialize();
}

int CTagsmith::Initialize() noexcept
{
    try {
        // Dropping the old object first lets the handler below tell the failures apart: a null
        // pointer means the new one could not be made.
        m_settings.reset();
        m_settings = std::make_unique<labels::CTagsmithSettings>();
        const std::filesystem::path data = labels::TagsmithUserDataFolder();
        // Uses the work folder name current at this moment. The later export folder check accepts
        // only a work folder that already exists, so the name should be set before this call.
        const std::filesystem::path work = labels::TagsmithRelativeFolder(CurrentTagsmithName(TagsmithName::WorkFolder));
        if (!data.empty() && !work.empty()) {
            std::error_code ignored;
            std::filesystem::create_directories(data / work, ignored);
        }
    } catch (...) {
        // With a settings object in place, trouble with the work folder is not fatal here; the
        // availability check will report it.
        if (!m_settings) {
            return 0;
        }
    }
    ClearContent();
    return 1;
}

void CTagsmith::Uninitialize() noexcept
{
    ClearContent();
    m_settings.reset();
}

const char* CTagsmith::SetWorkFolderName(const char* path) noexcept
{
    return StoreName(m_workFolderName, path, TagsmithName::WorkFolder);
}

const char* CTagsmith::SetExportFolderName(const char* name) noexcept
{
    return StoreName(m_exportFolderName, name, TagsmithName::ExportFolder);
}

const char* CTagsmith::SetFileNameFormat(const char* format) noexcept
{
    return StoreName(m_fileNameFormat, format, TagsmithName::FileNameFormat);
}

const char* CTagsmith::SetLabelProgramName(const char* fileName) noexcept
{
    return StoreName(m_labelProgramName, fileName, TagsmithName::LabelProgram);
}

bool CTagsmith::CheckAvailability()
{
    // Null before Initialize and after Uninitialize.
    if (!m_settings) {
        return false;
    }
    if (m_settings->Available()) {
        return true;
    }
    // Every check runs, so each caches what it found even when another failed.
    const bool program = m_settings->LocateProgram(CurrentTagsmithName(TagsmithName::LabelProgram));
    const bool folder = m_settings->PrepareExportFolder(CurrentTagsmithName(TagsmithName::WorkFolder),
                                                        CurrentTagsmithName(TagsmithName::ExportFolder));
    const bool version = m_settings->CheckContentVersion();
    // After a partial failure the next call repeats only the checks that failed, since the others
    // return their kept result.
    m_settings->SetAvailable(program && folder && version);
    return m_settings->Available();
}

int CTagsmith::IsLabelProgramAvailable() noexcept
{
    try {
        return CheckAvailability() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void CTagsmith::ClearContent() noexcept
{
    m_albumName.clear();
    m_albumArtist.clear();
    m_albumGenre.clear();
    m_tracks.clear();
}

void CTagsmith::SetAlbumName(const char* text) noexcept
{
    StoreText(m_albumName, text);
}

void CTagsmith::SetAlbumArtist(const char* text) noexcept
{
    StoreText(m_albumArtist, text);
}

void CTagsmith::SetAlbumGenre(const char* text) noexcept
{
    StoreText(m_albumGenre, text);
}

int CTagsmith::AddTrack(const TagsmithTrackInfo* track) noexcept
{
    if (track == nullptr) {
        return 0;
    }
    try {
        // The entry is complete before it joins the list, so a failed copy leaves the earlier
        // tracks untouched.
        m_tracks.push_back(Track{track->name != nullptr ? track->name : "",
                                 track->artist != nullptr ? track->artist : "",
                                 track->genre != nullptr ? track->genre : "", track->playTime});
        return 1;
    } catch (...) {
        return 0;
    }
}

int CTagsmith::StartLabelProgram() noexcept
{
    try {
        // Runs the checks itself, so the caller need not have asked for availability first.
        if (!CheckAvailability() || m_settings->ProgramPath().empty()) {
            return 0;
        }
        labels::CLabelContent content;
        labels::CLabelAlbum album;
        album.name = m_albumName;
        album.artist = m_albumArtist;
        album.genre = m_albumGenre;
        // Keeps the order of the AddTrack calls. The collected content is not cleared afterwards,
        // so a second start would print the same tracks again.
        album.tracks.resize(m_tracks.size());
        for (size_t i = 0; i < m_tracks.size(); ++i) {
            labels::CLabelTrack& entry = album.tracks[i];
            entry.name = m_tracks[i].name;
            entry.artist = m_tracks[i].artist;
            // Each track repeats the album's name, since callers give it only once.
            entry.albumName = m_albumName;
            entry.genre = m_tracks[i].genre;
            entry.playTime = m_tracks[i].playTime;
        }
        content.AddAlbum(album);

        // The file name format is read afresh for each start, while the export folder and program
        // path stay as first found until the next Initialize.
        labels::CLabelContentWriter writer(m_settings->ExportFolder(),
                                           CurrentTagsmithName(TagsmithName::FileNameFormat),
                                           labels::SystemContentType);
        const std::filesystem::path program = m_settings->ProgramPath();
        // The writer calls the lambda with the finished content file, and whether the process
        // started decides the result.
        const bool ok = writer.Write(content, m_settings->ContentVersion(), true,
                                     [&program](const std::filesystem::path& file) {
                                         return labels::StartLabelProgramProcess(program, file);
                                     });
        return ok ? 1 : 0;
    } catch (...) {
        // Writer failures (and an unsupported version) end the attempt here.
        return 0;
    }
}
