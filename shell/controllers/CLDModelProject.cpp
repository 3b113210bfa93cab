#include "shell/controllers/CLDModelProject.h"
#include "shell/prefs/CBWPlugin.h"

#include "model/formats/CLDReadProjectXML.h"
#include "model/formats/CLDWriteProjectXML.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/PathHelpers.h"
#include "model/helpers/Trace.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundBuffer.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtReadSongFileRecorded.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ProjectSoundFiles.h"
#include "shell/controllers/SongBusSetup.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

CBWRegistry Settings()
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    return reg;
}

uint32_t NumberSetting(const CBWRegistry& reg, const char* name, uint32_t fallback)
{
    uint32_t value = 0;
    if (reg.ReadDword(name, value))
        return value;
    std::string text;
    if (reg.ReadString(name, text) && !text.empty()) {
        char* end = nullptr;
        const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
        if (end != text.c_str())
            return static_cast<uint32_t>(parsed);
    }
    return fallback;
}

VstHostIdentity ReadHostIdentity()
{
    return ReadVstHostIdentity();
}


// The sound files of an element and of the members of a group, in order. A segment
// whose file could not be found when the song was read has no source and carries the
// missing path as its name; it gives that name with no file.
void CollectSoundFiles(CMtSoundElement& element, std::vector<TProjectSoundFile>& files)
{
    if (const int members = element.GetMemberCount(); members > 0) {
        for (int i = 0; i < members; ++i)
            if (CMtSoundElement* member = element.GetMember(i))
                CollectSoundFiles(*member, files);
        return;
    }
    CMtSoundSource* source = element.GetSoundSource();
    if (source == nullptr) {
        std::string name;
        (void)element.GetName(name);
        files.push_back({name, std::nullopt});
        return;
    }
    const auto* file = dynamic_cast<const CBWSoundFile*>(source);
    if (file == nullptr)
        return; // not a file on disk
    files.push_back({file->GetName(), file->GetName()});
}

// Calls `visit` for the sound file of every segment, members of groups included.
template <typename Visit>
void ForEachSoundFile(CMtSoundElement& element, const Visit& visit)
{
    if (const int members = element.GetMemberCount(); members > 0) {
        for (int i = 0; i < members; ++i)
            if (CMtSoundElement* member = element.GetMember(i))
                ForEachSoundFile(*member, visit);
        return;
    }
    if (auto* file = dynamic_cast<CBWSoundFile*>(element.GetSoundSource()))
        visit(*file);
}

// What the shape check needs of a sound file: read once a file, however many segments
// name it (a long project cut into a thousand segments of one take opens the take once).
struct FileShape {
    bool opened = false;
    double frames = 0;
    int channels = 0;
    std::string path;
};
using FileShapes = std::map<std::pair<const CBWSoundDirectory*, std::string>, FileShape>;

const FileShape& ShapeOf(const CBWSoundFile& source, FileShapes& shapes)
{
    auto [it, added] = shapes.try_emplace({source.GetSoundDirectory(), source.GetName()});
    if (!added)
        return it->second;
    CBWSoundFile file(source.GetSoundDirectory());
    if (SUCCEEDED(file.SetFileName(source.GetName())) && SUCCEEDED(file.Open())) {
        it->second = {true, file.GetLengthFrames(), file.GetChannelCount(), file.GetFullPath()};
        (void)file.Close();
    }
    return it->second;
}

// Why a segment does not fit the sound file it names; "" when it fits or the file does not
// open (that is told by the check of the project's sound files). Positions are the
// segment's own: frames of the file as it opens without conversion. A file of another
// word length plays as it is (an import of the project's rate is kept in its own word
// length), so only its shape is held against the segment.
std::string SegmentMisfit(CMtSoundElement& segment, const CBWSoundFile& source, int mode, FileShapes& shapes)
{
    const FileShape& shape = ShapeOf(source, shapes);
    if (!shape.opened)
        return {};
    const double frames = shape.frames;
    const std::string& path = shape.path;
    const auto whole = [](double value) { return std::to_string(static_cast<long long>(value)); };
    const double mediaStart = segment.GetMediaStart();
    const double mediaEnd = mediaStart + segment.GetEnd() - segment.GetStart();
    if (segment.GetEnd() < segment.GetStart())
        return "a segment of " + path + " ends at frame " + whole(segment.GetEnd()) + ", before its start at frame " +
               whole(segment.GetStart());
    // A DSD take's positions are those of its reference, which a recorder's list may have
    // longer than the file (the import keeps what the file holds): only a PCM segment's
    // place in its file is held against the file's length.
    const bool placed = mode != CLDProject::kModeDsd;
    if (placed && (mediaStart < 0 || mediaStart >= frames))
        return "a segment starts at frame " + whole(mediaStart) + " of " + path + ", which holds " + whole(frames) +
               " frames";
    if (placed && mediaEnd > frames)
        return "a segment ends at frame " + whole(mediaEnd) + " of " + path + ", which holds " + whole(frames) +
               " frames";
    if (segment.GetChannelCount() != shape.channels)
        return "a segment plays " + std::to_string(segment.GetChannelCount()) + " channels of " + path +
               ", which holds " + std::to_string(shape.channels);
    return {};
}

// The first misfit of an element's segments, members of groups included.
std::string ElementMisfit(CMtSoundElement& element, int mode, FileShapes& shapes)
{
    if (const int members = element.GetMemberCount(); members > 0) {
        for (int i = 0; i < members; ++i)
            if (CMtSoundElement* member = element.GetMember(i))
                if (std::string why = ElementMisfit(*member, mode, shapes); !why.empty())
                    return why;
        return {};
    }
    if (const auto* file = dynamic_cast<const CBWSoundFile*>(element.GetSoundSource()))
        return SegmentMisfit(element, *file, mode, shapes);
    return {};
}

// Why the project file cannot be loaded at all.
std::string LoadFailureReason(const std::string& path)
{
    std::error_code ec;
    if (!fs::exists(path, ec))
        return "the file does not exist";
    if (fs::is_directory(path, ec))
        return "it is a folder";
    if (::access(path.c_str(), R_OK) != 0)
        return std::error_code(errno, std::generic_category()).message();
    return "it is not a well-formed XML document";
}

} // namespace

CLDModelProject::CLDModelProject(IMtEffectHost* effectHost) : m_host(effectHost)
{
    const CBWRegistry reg = Settings();
    const uint32_t blocks = NumberSetting(reg, "BufferNum", 2);
    const uint32_t frames = NumberSetting(reg, "BufferSize", 65536);
    if (m_project.Create(2, static_cast<int>(blocks == 0 ? 2 : blocks), frames == 0 ? 65536 : frames) < 0)
        TracePrintf(0, "CLDModelProject: the sound model could not be made");
    // The bus gets its master chains and units for new and loaded projects alike.
    CMtManager* manager = m_project.GetManager();
    CMtSong* song = manager != nullptr ? manager->GetSong() : nullptr;
    if (m_host != nullptr && song != nullptr && song->GetBus() != nullptr) {
        const VstHostIdentity host = ReadHostIdentity();
        if (FAILED(CompleteSongBus(*song->GetBus(), *m_host, {host.vendor, host.name, host.version})))
            TracePrintf(0, "CLDModelProject: the song's bus could not be completed");
        // With no default bus named there is nothing to take the chains from: they stand
        // as made, and the project file stores them (its readers then find a bus of its own).
        std::string defaultBus;
        if (!reg.ReadString("DefaultBusPath", defaultBus) || defaultBus.empty())
            song->GetBus()->SetChainValid(true);
    }
}

LDAudioFormat CLDModelProject::GetAudioFormat() const
{
    LDAudioFormat format;
    m_project.GetAudioFormat(format.channels, format.bits, format.rate);
    return format;
}

void CLDModelProject::SetAudioFormat(const LDAudioFormat& format)
{
    m_project.SetAudioFormat(format.channels, format.bits, format.rate);
}

HRESULT CLDModelProject::Load(const std::string& path)
{
    const VstHostIdentity host = ReadHostIdentity();
    CLDReadProjectXML reader(host.vendor, host.name, host.version);
    m_loadFailure.clear();
    if (!reader.Load(path)) {
        m_loadFailure = LoadFailureReason(path);
        return E_FAIL;
    }
    const fs::path file(path);
    if (m_project.GetSoundFolderName().empty()) {
        std::string soundFolder;
        if (Settings().ReadString("SoundDirectory", soundFolder))
            m_project.SetSoundFolderName(soundFolder);
    }
    m_project.SetFileName(file.filename().string());
    m_project.SetFolder(file.parent_path().string());
    reader.SetEffectHost(m_host);
    if (m_host != nullptr)
        (void)m_host->TakeRefusedPlugins(); // only this file's are told
    bool read = reader.Read(&m_project);
    if (!read)
        m_loadFailure = reader.GetRefusal();
    if (read) {
        m_loadFailure = ContentMisfit();
        read = m_loadFailure.empty();
    }
    if (read)
        m_fileFolder = file.parent_path().string();
    if (m_host != nullptr && m_tellRefused)
        TellRefusedPlugins(*m_host, file.filename().string());
    else if (m_host != nullptr)
        (void)m_host->TakeRefusedPlugins();
    return read ? S_OK : E_UNEXPECTED;
}

HRESULT CLDModelProject::Save(const std::string& path)
{
    m_saveFailure.clear();
    // A saved project's folder that has gone took the project's sound files with it:
    // making the folder again would answer success with a project whose sound is lost.
    std::error_code gone;
    const auto folderOf = [](const fs::path& p) {
        const fs::path normal = p.lexically_normal();
        return normal.has_filename() ? normal : normal.parent_path();
    };
    const fs::path target = fs::path(path).parent_path();
    if (!m_fileFolder.empty() && folderOf(m_fileFolder) == folderOf(target) && !fs::exists(target, gone)) {
        m_saveFailure = "its folder " + target.string() + " no longer exists, and the project's sound files with it";
        return E_FAIL;
    }
    CLDWriteProjectXML writer(CLDWriteProjectXML::kWithBus);
    writer.SetEffectHost(m_host);
    writer.SetFileName(path);
    (void)writer.Visit(&m_project);
    const bool written = writer.Save(path);
    if (CMtManager* manager = m_project.GetManager())
        manager->MarkUsedFiles();
    if (written) {
        m_fileFolder = target.string();
        return S_OK;
    }
    m_saveFailure = writer.FailureReason();
    // Tell a folder the user may not write to from other failures.
    std::error_code ec;
    fs::path folder = fs::path(path).parent_path();
    while (!folder.empty() && !fs::exists(folder, ec) && folder != folder.root_path())
        folder = folder.parent_path();
    if (!folder.empty() && ::access(folder.c_str(), W_OK) != 0 && errno == EACCES)
        return E_ACCESSDENIED;
    return E_FAIL;
}

std::string CLDModelProject::ContentMisfit()
{
    CMtManager* manager = m_project.GetManager();
    if (manager == nullptr)
        return {};
    const LDAudioFormat format = GetAudioFormat();
    // A PCM project's own format is what every take is recorded in and every import
    // converted to.
    if (m_project.GetMode() != CLDProject::kModeDsd) {
        if (format.channels < 1 || format.channels > CMtSoundBuffer::kMaxChannels)
            return "its channel count of " + std::to_string(format.channels) + " is not one a project can have (1 to " +
                   std::to_string(CMtSoundBuffer::kMaxChannels) + ")";
        if (format.bits != 16 && format.bits != 24 && format.bits != 32)
            return "its " + std::to_string(format.bits) + " bits per sample are not a word length a project can have";
    }
    FileShapes shapes;
    for (int t = 0; t < manager->GetEditTrackCount(); ++t)
        for (int e = 0; e < manager->GetElementCount(t); ++e)
            if (CMtSoundElement* element = manager->GetElement(t, e))
                if (std::string why = ElementMisfit(*element, m_project.GetMode(), shapes); !why.empty())
                    return why;
    return {};
}

bool CLDModelProject::CheckSoundFiles()
{
    CMtManager* manager = m_project.GetManager();
    if (manager == nullptr)
        return true;
    std::vector<TProjectSoundFile> files;
    for (int t = 0; t < manager->GetEditTrackCount(); ++t)
        for (int e = 0; e < manager->GetElementCount(t); ++e)
            if (CMtSoundElement* element = manager->GetElement(t, e))
                CollectSoundFiles(*element, files);
    return CheckProjectSoundFiles(files, m_project.GetSoundDirectory()->Path()) == 0;
}

void CLDModelProject::SetFilesFolder(const std::string& folder)
{
    if (CMtManager* manager = m_project.GetManager())
        manager->SetFilesFolder(CLDProject::CombinePath(folder, m_project.GetSoundFolderName()));
}

void CLDModelProject::PinSoundFiles()
{
    CMtManager* manager = m_project.GetManager();
    if (manager == nullptr)
        return;
    for (int t = 0; t < manager->GetEditTrackCount(); ++t)
        for (int e = 0; e < manager->GetElementCount(t); ++e)
            if (CMtSoundElement* element = manager->GetElement(t, e))
                ForEachSoundFile(*element, [](CBWSoundFile& file) {
                    const CBWSoundDirectory* directory = file.GetSoundDirectory();
                    const std::string& name = file.GetName();
                    if (name.find('/') == std::string::npos && directory != nullptr && !directory->Path().empty())
                        (void)file.SetFileName(CLDProject::CombinePath(directory->Path(), name));
                });
}

int CLDModelProject::GetPlayListItemCount() const
{
    int count = 0;
    if (const CBwPlayList* list = m_project.GetPlayer(); list == nullptr || list->GetItemCount(count) < 0)
        return 0;
    return count;
}

HRESULT CLDModelProject::AddSoundFileTracks(const std::vector<std::string>& names)
{
    CMtManager* manager = m_project.GetManager();
    CBwPlayList* playList = m_project.GetPlayer();
    if (manager == nullptr || playList == nullptr)
        return E_FAIL;
    int added = 0;
    for (const std::string& name : names) {
        // The file's own header gives its format and length.
        CBWSoundFile probe(m_project.GetSoundDirectory());
        if (FAILED(probe.SetFileName(name)) || FAILED(probe.Open())) {
            TracePrintf(0, "CLDModelProject::AddSoundFileTracks: %s cannot be read", name.c_str());
            continue;
        }
        const double frames = probe.GetLengthFrames();
        const int channels = probe.GetChannelCount(), bits = probe.GetBitsPerSample(), rate = probe.GetSampleRate();
        (void)probe.Close();
        if (frames <= 0 || channels <= 0)
            continue;
        if (added == 0 && m_project.GetMode() != CLDProject::kModeDsd)
            m_project.SetAudioFormat(channels, bits, rate);
        CMtReadSongFileRecorded take(*manager, m_project.GetSoundDirectory(), bits, rate, name, {}, frames, channels);
        manager->Accept(&take);
        if (FAILED(take.GetResult()))
            continue;
        const CMtEditTrack* track = manager->GetEditTrack(manager->GetEditTrackCount() - 1);
        if (track != nullptr)
            (void)playList->AddSection(track->GetStart(), track->GetEnd());
        ++added;
    }
    return added > 0 ? S_OK : E_FAIL;
}
