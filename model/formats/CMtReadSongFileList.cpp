/*
 * Lays imported files end to end behind the song's last segment in two passes over the same list.
 * The first pass makes the edit tracks: VisitSong puts the current file and its range into
 * members, the new track's Accept leads to VisitEditTrack, and the new segment's Accept leads to
 * VisitSoundSegment, which uses those members. The second pass makes the output tracks and repeats
 * the same position sums, so both passes must step in the same way.
 */
#include "model/formats/CMtReadSongFileList.h"

#include "model/formats/CBwSpSoundFileArray.h"
#include "model/helpers/PathHelpers.h"
#include "model/nodes/CMtManager.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CBWSoundFile.h"

namespace {

constexpr uint32_t kImportedFile = 0x2;
constexpr uint32_t kImportedReference = 0x42;

std::string Cut(std::string_view text, size_t length)
{
    return std::string(text.substr(0, length));
}

} // namespace

CMtReadSongFileList::CMtReadSongFileList(const CBwSpSoundFileArray& files, CBWSoundDirectory* directory,
                                         CLDProject* project, std::string_view chainPreset,
                                         std::string_view hostVendor, std::string_view hostName, int hostVersion)
    : m_files(files),
      m_directory(directory),
      m_directoryPath(directory != nullptr ? directory->Path() : std::string()),
      m_project(project),
      m_manager(project != nullptr ? project->GetManager() : nullptr),
      m_chainPreset(Cut(chainPreset, kMaxText)),
      m_hostVendor(Cut(hostVendor, kMaxText)),
      m_hostName(Cut(hostName, kMaxText)),
      m_hostVersion(hostVersion)
{
}

void CMtReadSongFileList::VisitSong(CMtSong* song)
{
    if (song == nullptr || m_manager == nullptr)
        return;
    m_songEnd = 0.0;
    if (const int tracks = song->GetEditTrackCount(); tracks > 0) {
        const CMtEditTrack* last = song->GetEditTrack(tracks - 1);
        if (const int elements = last->GetElementCount(); elements > 0)
            m_songEnd = last->GetElement(elements - 1)->GetEnd();
    }
    // Positions are inclusive, so the next one is the end plus 1. A song ending at 999 puts the
    // first file at 1000; with 500 from SoundFileFrames it ends at 1500 and the next file starts
    // at 1501. An empty song starts at 0.
    const double firstStart = m_songEnd == 0.0 ? 0.0 : m_songEnd + 1.0;

    double start = firstStart;
    for (int i = 0; i < m_files.GetSize(); ++i) {
        m_file = m_files.GetAt(i);
        if (m_file == nullptr)
            continue;
        m_file->SetDataType(CBwSpSoundFile::kDataDestination);
        m_start = start;
        m_end = start + SoundFileFrames(*m_file);
        auto track = m_manager->CreateEditTrack();
        if (track) {
            // Taken before the move, which leaves `track` empty; the song owns the track while it
            // is being filled.
            CMtEditTrack* placed = track.get();
            song->AppendEditTrack(std::move(track));
            placed->Accept(this);
        }
        // The place is used up even when no track could be made, which keeps the edit tracks in
        // step with the output tracks below.
        start = m_end + 1.0;
    }
    // Outside the loop VisitSoundSegment has no file to place and returns at once.
    m_file = nullptr;

    start = firstStart;
    for (int i = 0; i < m_files.GetSize(); ++i) {
        CBwSpSoundFile* file = m_files.GetAt(i);
        if (file == nullptr)
            continue;
        file->SetDataType(CBwSpSoundFile::kDataDestination);
        const double end = start + SoundFileFrames(*file);
        if (SUCCEEDED(song->AppendOutputTrack(end, file->GetChannels()))) {
            // The song appends after its last output track; the file's place is fixed.
            CMtOutputTrack* output = song->GetOutputTrack(song->GetOutputTrackCount() - 1);
            output->start = start;
            output->end = end;
        }
        start = end + 1.0;
    }
}

void CMtReadSongFileList::VisitEditTrack(CMtEditTrack* track)
{
    if (track == nullptr || m_manager == nullptr)
        return;
    track->SetGain(1.0);
    auto segment = m_manager->CreateSoundSegment();
    if (!segment)
        return;
    // The segment is filled before the track takes it, because its range and channel count are
    // needed afterwards and cannot be read once it has been moved.
    segment->Accept(this);
    const double start = segment->GetStart();
    const double end = segment->GetEnd();
    const int channels = segment->GetChannelCount();
    if (FAILED(track->AddElement(std::move(segment))))
        return;
    track->SetRange(start, end);
    (void)track->SetChannelCount(channels);
}

void CMtReadSongFileList::VisitSoundSegment(CMtSoundSegment* segment)
{
    if (segment == nullptr || m_file == nullptr)
        return;
    segment->SetStart(m_start);
    segment->SetEnd(m_end);
    segment->SetMediaStart(0.0);
    segment->SetMediaEnd(m_end - m_start);

    m_file->SetDataType(CBwSpSoundFile::kDataDestination);
    (void)segment->SetChannelCount(m_file->GetChannels());

    // Only a file directly in the sound folder is named by its bare name; anything else,
    // also a file in a folder below it, keeps its whole path.
    const std::string path = m_file->GetFile();
    // Compared as text, so the directory's path has to be in the form GetDrivePath gives. With the
    // sound folder "/a/snd/", "/a/snd/x.wav" becomes "x.wav", while "/a/snd/sub/y.wav" stays
    // whole.
    const std::string folder = GetDrivePath(path);
    const bool inSoundFolder = !m_directoryPath.empty() && folder == m_directoryPath;
    auto soundFile = std::make_unique<CBWSoundFile>(inSoundFolder ? m_directory : nullptr);
    const std::string name = inSoundFolder ? GetFileTitleExt(path) : path;
    (void)soundFile->SetFileName(name);
    if (m_project != nullptr && m_manager != nullptr) {
        // The manager finds the file by this name, so registering and flagging must use the same
        // text that the sound file got.
        m_manager->RegisterFile(name, inSoundFolder ? folder.c_str() : nullptr);
        m_manager->SetFileFlags(name, kImportedFile);
    }

    if (m_project != nullptr && m_project->GetMode() == CLDProject::kModeDsd && m_file->IsNeedReference()) {
        // From here the getters answer for the reference data, so name, channels, rate and bits
        // below all describe the reference file.
        m_file->SetDataType(CBwSpSoundFile::kDataReference);
        SoundFileReference reference;
        reference.name = m_file->GetFile().substr(0, CBWSoundFile::kMaxReferenceName);
        reference.channels = static_cast<int16_t>(m_file->GetChannels());
        reference.sampleRate = static_cast<uint32_t>(m_file->GetSampleFrequency());
        reference.bits = static_cast<int16_t>(m_file->GetBitsPerSample());
        soundFile->SetReference(reference);
        if (m_manager != nullptr) {
            const std::string referenceName = GetFileTitleExt(reference.name);
            const std::string referenceFolder = GetDrivePath(reference.name);
            m_manager->RegisterFile(referenceName, referenceFolder.c_str());
            m_manager->SetFileFlags(referenceName, kImportedReference);
        }
    }

    // The block above may have left the file on its reference data; the channel count has to come
    // from the destination.
    m_file->SetDataType(CBwSpSoundFile::kDataDestination);
    (void)soundFile->SetChannelCount(m_file->GetChannels());
    // Bits and rate are the project's, not the file's; without a project they stay 0.
    int channels = 0, bits = 0, rate = 0;
    if (m_project != nullptr)
        m_project->GetAudioFormat(channels, bits, rate);
    soundFile->SetBitsPerSample(bits);
    soundFile->SetSampleRate(rate);
    (void)segment->SetSoundSource(std::move(soundFile));
}
