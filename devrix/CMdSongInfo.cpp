/*
 * Turns a project's play list into track, disc and album records, and derives file names, byte
 * counts and progress figures from them. Setup fills the records and must run before the track
 * queries give anything; disc targets then view the shared track vector through the current disc's
 * first and last index, while file targets view it whole. Track numbers passed in count from 0
 * within that view. File names are chosen on demand, and the folders made for them are logged so
 * that DeleteWorkFiles can undo a run.
 */
#include "devrix/CMdSongInfo.h"

#include "model/helpers/Trace.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// Looks at the path itself and does not follow a link, so a dangling link still counts as a taken
// name. A status error answers false.
bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void TrimRight(std::string& s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
}

// Byte length of the first `count` UTF-8 characters of s (a lead byte and its
// continuation bytes count as one).
size_t Utf8Prefix(const std::string& s, size_t count, size_t* characters)
{
    size_t i = 0, n = 0;
    while (i < s.size() && n < count) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        ++n;
    }
    if (characters != nullptr)
        *characters = n;
    return i;
}

size_t Utf8Length(const std::string& s)
{
    size_t n = 0;
    (void)Utf8Prefix(s, SIZE_MAX, &n);
    return n;
}

// Cut to at most `bytes` bytes at a character boundary.
void CutBytes(std::string& s, size_t bytes)
{
    if (s.size() <= bytes)
        return;
    // Starts at the first byte that would be dropped: if that is a continuation byte, the
    // character began earlier and goes as a whole. "aé" is 3 bytes; cut to 2, it steps back to 1
    // and leaves "a".
    size_t i = bytes;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    s.resize(i);
}

std::string ReplaceReserved(std::string s)
{
    for (char& c : s)
        if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            c = '_';
    return s;
}

// A file name stays within 255 bytes: the name part leaves room for "NN-", a "(n)"
// counter and the extension, and for the ".partXXXXXX" that the writers add to the name
// of the file while they write it.
constexpr size_t kNamePartBytes = 255 - 3 - 6 - 4 - 11;

} // namespace

bool CMdSongInfo::IsDisc() const noexcept { return MdIsDiscTarget(m_flags); }

std::string CMdSongInfo::MakeNamePart(const std::string& title)
{
    std::string s = title;
    TrimRight(s);
    if (s.empty())
        return "Unknown";
    // A title of 64 characters stays as it is; one of 70 keeps its first 63 and gets "~", which
    // makes 64 again.
    if (Utf8Length(s) > kTitleCharacters) {
        s.resize(Utf8Prefix(s, kTitleCharacters - 1, nullptr));
        s += '~';
    }
    s = ReplaceReserved(s);
    // The character limit alone is not enough, since 63 four-byte characters take 252 bytes. The
    // limit here is 231 bytes, so such a name is cut to 57 characters, 228 bytes, and loses its
    // "~".
    CutBytes(s, kNamePartBytes);
    return s;
}

std::string CMdSongInfo::CleanFolderName(const std::string& text)
{
    std::string s = ReplaceReserved(text);
    TrimRight(s);
    CutBytes(s, kNamePartBytes);
    // A name such as ".." would lead out of the parent folder, so names of dots and blanks alone
    // become empty and the caller picks a substitute.
    if (s.find_first_not_of(". \t") == std::string::npos)
        return {};
    return s;
}

// Needs the project set first, because its title becomes part of the disc base folder; with no
// project name the title comes from the output folder, which then has to be set earlier too.
HRESULT CMdSongInfo::SetWorkFolder(const std::string& folder)
{
    if (folder.empty())
        return E_INVALIDARG;
    m_workFolder = WithSlash(folder);
    if (!MakeFolder(m_workFolder, false)) // the host's folder, not this output's
        return E_FAIL;
    std::string title = CleanFolderName(GetProjectTitle());
    if (title.empty())
        title = "NewProject";
    m_discBase = m_workFolder + title + "/";
    return S_OK;
}

HRESULT CMdSongInfo::SetOutputFolder(const std::string& folder)
{
    if (folder.empty())
        return E_INVALIDARG;
    m_album.folder = WithSlash(folder);
    m_album.folderCreated = !Exists(m_album.folder);
    return S_OK;
}

const std::string& CMdSongInfo::GetOutputRoot() const noexcept { return IsDisc() ? m_discBase : m_album.folder; }

// Keeps only the last path component: without a project name, an album folder "/out/Live/" gives
// "Live". Trailing slashes go first, or the search below would end in an empty name.
std::string CMdSongInfo::GetProjectTitle() const
{
    std::string name = m_project != nullptr ? m_project->GetName() : std::string();
    if (name.empty()) {
        name = m_album.folder;
        while (!name.empty() && name.back() == '/')
            name.pop_back();
    }
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

void CMdSongInfo::GetOutputFormat(int32_t* channels, int32_t* bits, int32_t* rate) const
{
    int c = 0, b = 0, r = 0;
    if (m_project != nullptr) {
        // 64 bits at 44100 stand for one-bit samples at 2822400 per second, so the byte formula in
        // GetTrackBytes works for DSD unchanged: 2 x 64 x 44100 / 8 is 705600 bytes a second.
        if (m_project->GetMode() == CLDProject::kModeDsd) {
            c = 2;
            b = 64;
            r = 44100;
        } else {
            m_project->GetAudioFormat(c, b, r);
        }
    }
    *channels = c;
    *bits = b;
    *rate = r;
}

int32_t CMdSongInfo::GetRendererKind() const
{
    return m_project != nullptr && m_project->GetMode() == CLDProject::kModeDsd ? 4 : 2;
}

void CMdSongInfo::SetOutputSoundQuality(int32_t channels, int32_t bits, int32_t rate) noexcept
{
    m_channels = channels;
    m_bits = bits;
    m_rate = rate;
}

void CMdSongInfo::GetOutputSoundQuality(int32_t* channels, int32_t* bits, int32_t* rate)
{
    // One missing value replaces all three with the project's format, and the result is kept. A
    // later change of the project's format is therefore not seen until ClearOutputSoundQuality or
    // SetOutputSoundQuality is called.
    if (m_channels == 0 || m_bits == 0 || m_rate == 0)
        GetOutputFormat(&m_channels, &m_bits, &m_rate);
    *channels = m_channels;
    *bits = m_bits;
    *rate = m_rate;
}

// Rebuilds the vector from scratch, which drops file names already chosen and invalidates pointers
// from GetTrack. On failure the list ends up empty, not half filled.
HRESULT CMdSongInfo::SetupTrackList()
{
    m_tracks.clear();
    CBwPlayList* list = m_project != nullptr ? m_project->GetPlayer() : nullptr;
    if (list == nullptr)
        return E_FAIL;
    int count = 0;
    if (FAILED(list->GetItemCount(count)))
        return E_FAIL;
    int32_t ch = 0, bits = 0, rate = 0;
    GetOutputFormat(&ch, &bits, &rate);
    try {
        for (int i = 0; i < count; ++i) {
            CMdTrackRecord t;
            t.title = list->GetSectionName(i);
            t.artist = list->GetSectionArtist(i);
            t.genre = list->GetSectionGenre(i);
            if (FAILED(list->GetSectionTimes(i, t.start, t.end))) {
                m_tracks.clear();
                return E_FAIL;
            }
            t.length = t.end - t.start;
            t.channels = ch;
            t.bits = bits;
            t.rate = rate;
            t.seconds = rate > 0 ? static_cast<int32_t>(t.length / rate + 0.5) : 0;
            m_tracks.push_back(std::move(t));
        }
    } catch (...) {
        m_tracks.clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMdSongInfo::SetupOutputDiscList()
{
    // A filled disc list is kept, together with its folders and image states; call Clear first to
    // read the play list again.
    if (!m_discs.empty())
        return S_OK;
    HRESULT hr = SetupTrackList();
    if (FAILED(hr))
        return hr;
    CBwPlayList* list = m_project->GetPlayer();
    const int discs = list->GetDiscCount();
    for (int i = 0; i < discs; ++i) {
        CMdDiscRecord d;
        int32_t selected = 0;
        if (FAILED(list->GetDiscInfo(i, d.title, d.artist, d.genre, selected, d.first, d.last))) {
            m_discs.clear();
            m_selected.clear();
            m_tracks.clear();
            return E_FAIL;
        }
        if (selected == 0)
            continue;
        // -1 means up to the last track of the project: with 12 tracks it becomes 11.
        if (d.last == -1)
            d.last = static_cast<int32_t>(m_tracks.size()) - 1;
        if (m_flags == MD_TARGET_DSD_DISC)
            d.artist.clear();
        m_discs[i] = std::move(d);
        m_selected.push_back(i);
    }
    if (!m_selected.empty() && m_discs.find(m_currentDisc) == m_discs.end())
        m_currentDisc = m_selected.front();
    return S_OK;
}

HRESULT CMdSongInfo::SetupOutputAlbum()
{
    m_album.title.clear();
    m_album.artist.clear();
    m_album.genre.clear();
    const HRESULT hr = SetupTrackList();
    if (FAILED(hr))
        return hr;
    CBwPlayList* list = m_project->GetPlayer();
    (void)list->GetName(m_album.title);
    (void)list->GetArtist(m_album.artist);
    (void)list->GetGenre(m_album.genre);
    return S_OK;
}

HRESULT CMdSongInfo::Setup() { return IsDisc() ? SetupOutputDiscList() : SetupOutputAlbum(); }

// Folders, output quality, current disc and the records of created files stay, so DeleteWorkFiles
// can still clean up afterwards.
void CMdSongInfo::Clear()
{
    m_discs.clear();
    m_selected.clear();
    m_album.title.clear();
    m_album.artist.clear();
    m_album.genre.clear();
    m_tracks.clear();
}

const CMdDiscRecord* CMdSongInfo::CurrentDisc() const
{
    auto it = m_discs.find(m_currentDisc);
    return it == m_discs.end() ? nullptr : &it->second;
}

CMdDiscRecord* CMdSongInfo::CurrentDisc()
{
    auto it = m_discs.find(m_currentDisc);
    return it == m_discs.end() ? nullptr : &it->second;
}

std::string CMdSongInfo::GetAlbumName() const
{
    if (IsDisc())
        return CurrentDisc() != nullptr ? CurrentDisc()->title : std::string();
    return m_album.title;
}

std::string CMdSongInfo::GetAlbumArtist() const
{
    if (IsDisc())
        return CurrentDisc() != nullptr ? CurrentDisc()->artist : std::string();
    return m_album.artist;
}

std::string CMdSongInfo::GetAlbumGenre() const
{
    if (IsDisc())
        return CurrentDisc() != nullptr ? CurrentDisc()->genre : std::string();
    return m_album.genre;
}

int32_t CMdSongInfo::GetFirstTrack() const
{
    if (!IsDisc())
        return 0;
    const CMdDiscRecord* d = CurrentDisc();
    return d != nullptr ? d->first : 0;
}

int32_t CMdSongInfo::GetTrackCount() const
{
    if (!IsDisc())
        return static_cast<int32_t>(m_tracks.size());
    const CMdDiscRecord* d = CurrentDisc();
    return d != nullptr && d->last >= d->first ? d->last - d->first + 1 : 0;
}

// Maps a number within the current disc or album to an index in m_tracks, or -1. On a disc that
// starts at 3, track 2 is index 5; the second check covers a disc range that reaches past the
// track list.
int32_t CMdSongInfo::TrackIndex(int32_t i) const
{
    if (i < 0 || i >= GetTrackCount())
        return -1;
    const int32_t index = i + GetFirstTrack();
    return index < static_cast<int32_t>(m_tracks.size()) ? index : -1;
}

const CMdTrackRecord* CMdSongInfo::GetTrack(int32_t i) const
{
    const int32_t index = TrackIndex(i);
    return index < 0 ? nullptr : &m_tracks[static_cast<size_t>(index)];
}

std::string CMdSongInfo::GetTrackTitle(int32_t i) const { return GetTrack(i) ? GetTrack(i)->title : std::string(); }
std::string CMdSongInfo::GetTrackArtist(int32_t i) const { return GetTrack(i) ? GetTrack(i)->artist : std::string(); }
std::string CMdSongInfo::GetTrackGenre(int32_t i) const { return GetTrack(i) ? GetTrack(i)->genre : std::string(); }
int32_t CMdSongInfo::GetTrackSeconds(int32_t i) const { return GetTrack(i) ? GetTrack(i)->seconds : 0; }

bool CMdSongInfo::MakeFolder(const std::string& folder, bool record)
{
    std::error_code ec;
    fs::path path(folder);
    std::vector<fs::path> missing;
    // Walks up from the deepest folder to the first that exists, skipping the empty file name left
    // by a trailing '/'. The missing ones are then made in reverse, parent first: for "/a/b/c/"
    // with only "/a" present, "b" and then "c".
    for (fs::path p = path; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (p.filename().empty())
            continue;
        if (fs::exists(p, ec))
            break;
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, ec) && !fs::is_directory(*it, ec))
            return false;
        if (record)
            m_createdFolders.push_back(it->string());
    }
    return fs::is_directory(path, ec);
}

HRESULT CMdSongInfo::GetTrackFileName(int32_t i, std::string* path)
{
    if (path == nullptr)
        return E_POINTER;
    const int32_t index = TrackIndex(i);
    if (index < 0)
        return E_INVALIDARG;
    CMdTrackRecord& track = m_tracks[static_cast<size_t>(index)];
    // The first answer is kept, because once the file is written a new search would find the name
    // taken and move on to "(1)".
    if (!track.fileName.empty()) {
        *path = track.fileName;
        return S_OK;
    }
    std::string folder;
    const char* extension = "wav";
    if (IsDisc()) {
        CMdDiscRecord* disc = CurrentDisc();
        if (disc == nullptr || m_discBase.empty())
            return E_FAIL;
        // Chosen once per disc, so its tracks share one folder. A name that exists is passed over
        // for "Name(1)", "Name(2)" and so on, so the disc gets a folder of its own that cleanup
        // may remove.
        if (disc->folder.empty()) {
            const std::string name = MakeNamePart(disc->title);
            std::string candidate = m_discBase + name + "/";
            for (int n = 1; Exists(candidate); ++n)
                candidate = m_discBase + name + "(" + std::to_string(n) + ")/";
            if (!MakeFolder(candidate))
                return E_FAIL;
            disc->folder = candidate;
        }
        folder = disc->folder;
        if ((m_flags & MD_TARGET_CDR) == 0)
            extension = "dsf";
    } else {
        if (m_album.folder.empty() || !MakeFolder(m_album.folder))
            return E_FAIL;
        folder = m_album.folder;
        if ((m_flags & MD_TARGET_WAV) == 0)
            extension = "dsf";
    }
    // The number counts from 1 within the disc or album: track 0 titled "Intro" becomes
    // "01-Intro.wav", or "01-Intro(1).wav" if that exists. The file is not made here, so cleanup
    // knows of it only through RecordCreatedFile.
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", i + 1);
    const std::string stem = folder + number + MakeNamePart(track.title);
    std::string candidate = stem + "." + extension;
    for (int n = 1; Exists(candidate); ++n)
        candidate = stem + "(" + std::to_string(n) + ")." + extension;
    track.fileName = candidate;
    *path = candidate;
    return S_OK;
}

bool CMdSongInfo::TrackFilePresent(int32_t i) const
{
    const CMdTrackRecord* t = GetTrack(i);
    return t != nullptr && !t->fileName.empty() && Exists(t->fileName);
}

// Scales the length from the track's own rate to the output rate: 441000 frames at 44100 become
// 480000 at 48000, and with 2 channels of 24 bits 2880000 bytes. Headers are not counted.
uint64_t CMdSongInfo::GetTrackBytes(const CMdTrackRecord& track)
{
    int32_t ch = 0, bits = 0, rate = 0;
    GetOutputSoundQuality(&ch, &bits, &rate);
    if (track.rate <= 0 || track.length <= 0)
        return 0;
    const long double frames = static_cast<long double>(track.length) * rate / track.rate;
    return static_cast<uint64_t>(frames * ch * bits / 8);
}

uint64_t CMdSongInfo::GetDiscBytes(int32_t disc)
{
    auto it = m_discs.find(disc);
    if (it == m_discs.end())
        return 0;
    uint64_t sum = 0;
    for (int32_t t = it->second.first; t <= it->second.last && t < static_cast<int32_t>(m_tracks.size()); ++t)
        if (t >= 0)
            sum += GetTrackBytes(m_tracks[static_cast<size_t>(t)]);
    return sum;
}

uint64_t CMdSongInfo::GetTotalBytes()
{
    if (IsDisc())
        return GetDiscBytes(m_currentDisc);
    uint64_t sum = 0;
    for (const CMdTrackRecord& t : m_tracks)
        sum += GetTrackBytes(t);
    return sum;
}

// With discs 0, 2 and 5 selected and 2 current, both results are 1. For file targets and for a
// disc that is not selected both stay 0.
void CMdSongInfo::GetDiscPosition(int32_t* index, int32_t* after) const
{
    *index = 0;
    *after = 0;
    if (!IsDisc())
        return;
    const auto it = std::find(m_selected.begin(), m_selected.end(), m_currentDisc);
    if (it == m_selected.end())
        return;
    *index = static_cast<int32_t>(it - m_selected.begin());
    *after = static_cast<int32_t>(m_selected.end() - it) - 1;
}

// Goes by selection order. As long as the current disc is selected, this sum, GetTotalBytes and
// GetBytesOfDiscsAfter add up to GetOverallBytes.
uint64_t CMdSongInfo::GetBytesOfDiscsBefore()
{
    if (!IsDisc())
        return 0;
    uint64_t sum = 0;
    for (int32_t d : m_selected) {
        if (d == m_currentDisc)
            break;
        sum += GetDiscBytes(d);
    }
    return sum;
}

uint64_t CMdSongInfo::GetBytesOfDiscsAfter()
{
    if (!IsDisc())
        return 0;
    uint64_t sum = 0;
    bool after = false;
    for (int32_t d : m_selected) {
        if (after)
            sum += GetDiscBytes(d);
        if (d == m_currentDisc)
            after = true;
    }
    return sum;
}

uint64_t CMdSongInfo::GetOverallBytes()
{
    if (!IsDisc())
        return GetTotalBytes();
    uint64_t sum = 0;
    for (int32_t d : m_selected)
        sum += GetDiscBytes(d);
    return sum;
}

void CMdSongInfo::GetBytesBefore(double position, uint64_t* done, uint64_t* total)
{
    *done = 0;
    *total = 0;
    const int32_t count = GetTrackCount();
    if (count == 0)
        return;
    const CMdTrackRecord* first = GetTrack(0);
    const CMdTrackRecord* last = GetTrack(count - 1);
    if (position < first->start || position > last->end)
        return;
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        const CMdTrackRecord& t = *GetTrack(i);
        if (position >= t.end) {
            sum += GetTrackBytes(t);
        } else if (position > t.start) {
            // A copy with a shortened length lets GetTrackBytes size the part before the position:
            // with two 10-second tracks, 15 seconds in gives the whole first and half the second.
            CMdTrackRecord part = t;
            part.length = position - t.start;
            sum += GetTrackBytes(part);
        }
    }
    *done = sum;
    *total = GetTotalBytes();
}

void CMdSongInfo::SetImageReady(int32_t ready)
{
    if (CMdDiscRecord* d = CurrentDisc())
        d->imageReady = ready;
}

int32_t CMdSongInfo::GetImageReady() const
{
    const CMdDiscRecord* d = CurrentDisc();
    return d != nullptr ? d->imageReady : 0;
}

int32_t CMdSongInfo::HasShortTrack() const
{
    if (!IsDisc())
        return 0;
    for (int32_t i = 0; i < GetTrackCount(); ++i) {
        const CMdTrackRecord& t = *GetTrack(i);
        if (IsTooShortForDisc(t.length, t.rate))
            return 1;
    }
    return 0;
}

// Rounds before comparing: at 44100, 198450 frames are 4.5 s, round to 5 and pass, while 198449
// give 4 and are too short. A rate of 0 or below never counts as too short.
bool CMdSongInfo::IsTooShortForDisc(double frames, double rate) noexcept
{
    return rate > 0 && std::floor(frames / rate + 0.5) < 5;
}

// The plain 44 bytes are 12 for RIFF and WAVE, 24 for the format chunk and 8 for the head of the
// data chunk. The extensible format chunk is 24 bytes longer, hence 68.
uint32_t CMdSongInfo::WaveHeaderBytes()
{
    int32_t ch = 0, bits = 0, rate = 0;
    GetOutputSoundQuality(&ch, &bits, &rate);
    const bool extensible = ch > 2 || ((m_flags & MD_24BIT_EXTENSIBLE) != 0 && bits != 16);
    return extensible ? 68 : 44;
}

int32_t CMdSongInfo::HasLongFile()
{
    if (IsDisc())
        return 0;
    // The RIFF size (data + header - 8) must fit in 32 bits.
    const uint64_t room = 0xFFFFFFFFull - (WaveHeaderBytes() - 8);
    for (const CMdTrackRecord& t : m_tracks)
        if (GetTrackBytes(t) > room)
            return 1;
    return 0;
}

void CMdSongInfo::RecordCreatedFile(const std::string& path) { m_createdFiles.push_back(path); }

std::vector<std::string> CMdSongInfo::DeleteWorkFiles()
{
    std::vector<std::string> removed;
    std::error_code ec;
    for (const std::string& file : m_createdFiles) {
        const fs::file_status st = fs::symlink_status(file, ec);
        // Removes a link itself, never its target.
        if (!ec && (fs::is_regular_file(st) || fs::is_symlink(st)) && fs::remove(file, ec))
            removed.push_back(file);
    }
    m_createdFiles.clear();
    // Newest first, so a child folder goes before its parent and the parent can become empty. A
    // folder that holds anything else stays.
    for (auto it = m_createdFolders.rbegin(); it != m_createdFolders.rend(); ++it) {
        const fs::file_status st = fs::symlink_status(*it, ec);
        if (!ec && fs::is_directory(st) && fs::is_empty(*it, ec))
            fs::remove(*it, ec);
    }
    m_createdFolders.clear();
    // The chosen names go with the files, so the next GetTrackFileName searches again and makes
    // its folders anew.
    for (CMdTrackRecord& t : m_tracks)
        t.fileName.clear();
    for (auto& [n, d] : m_discs)
        d.folder.clear();
    return removed;
}
