/*
 * Adds a finished recording to a song by a chain of visits, each of which makes or fills one level
 * and starts the next. The song visit measures where the song ends, appends a track and sends the
 * visitor into it; the track visit works out the frame range, makes a segment and sends the
 * visitor into that; the segment visit attaches the sound file. The raw track and segment pointers
 * mark what this visitor made, and m_result carries a failure back up, where the track and song
 * visits drop the unfinished segment and track.
 */
#include "model/nodes/CMtReadSongFileRecorded.h"

#include "model/helpers/PathHelpers.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"

CMtReadSongFileRecorded::CMtReadSongFileRecorded(CMtManager& manager, CBWSoundDirectory* directory, int bits,
                                                 int sampleRate, std::string filePath, std::string referencePath,
                                                 double lengthFrames, int channels)
    : m_manager(&manager),
      m_directory(directory),
      m_bits(bits),
      m_sampleRate(sampleRate),
      m_filePath(std::move(filePath)),
      m_referencePath(std::move(referencePath)),
      m_lengthFrames(lengthFrames),
      m_channels(channels)
{
}

CMtReadSongFileRecorded::CMtReadSongFileRecorded(const CBwPlayList& playList, std::string filePath,
                                                 std::string referencePath, int64_t lengthFrames, int channels)
    : m_manager(playList.GetModel()),
      m_directory(playList.GetSoundDirectory()),
      m_filePath(std::move(filePath)),
      m_referencePath(std::move(referencePath)),
      m_lengthFrames(static_cast<double>(lengthFrames)),
      m_channels(channels)
{
    // The channel count the play list reports is dropped: the take uses the count passed in, and
    // only bits and rate come from here.
    int formatChannels = 0;
    (void)playList.GetFormat(formatChannels, m_bits, m_sampleRate);
}

void CMtReadSongFileRecorded::VisitSong(CMtSong* song)
{
    if (song == nullptr || m_track != nullptr || m_manager == nullptr)
        return;
    // From here on only a Fail call can turn the result into a failure, and Fail keeps the first
    // error it gets.
    m_result = S_OK;
    const int count = song->GetEditTrackCount();
    // Read before the new track is added, which would otherwise be the last one itself.
    m_base = count > 0 ? song->GetEditTrack(count - 1)->GetEnd() : 0.0;
    int index = -1;
    const HRESULT hr = song->AddEditTrack(&index, m_channels, 0, 0);
    if (FAILED(hr)) {
        Fail(hr);
        return;
    }
    m_track = song->GetEditTrack(index);
    m_track->Accept(this);
    if (FAILED(m_result)) {
        // A take that could not be made leaves no empty track behind.
        std::unique_ptr<CMtEditTrack> dropped;
        (void)song->DetachEditTrack(index, &dropped, false);
        m_track = nullptr;
    }
}

void CMtReadSongFileRecorded::VisitEditTrack(CMtEditTrack* track)
{
    if (track == nullptr || track != m_track || m_segment != nullptr)
        return;
    track->SetGain(1.0);
    // With a previous end of 999 and a length of 500, the take runs from 1000 to 1500.
    m_start = m_base == 0.0 ? 0.0 : m_base + 1.0;
    m_end = m_start + m_lengthFrames;
    std::unique_ptr<CMtSoundSegment> segment = m_manager->CreateSoundSegment();
    if (!segment) {
        Fail(E_OUTOFMEMORY);
        return;
    }
    m_segment = segment.get();
    // The segment is filled while this method still owns it, so a failure leaves nothing in the
    // track.
    segment->Accept(this);
    if (FAILED(m_result))
        return; // the half-made segment is deleted here
    HRESULT hr = track->AddElement(std::move(segment));
    if (SUCCEEDED(hr))
        hr = track->SetChannelCount(m_channels);
    if (FAILED(hr)) {
        Fail(hr);
        return;
    }
    track->SetRange(m_start, m_end);
}

void CMtReadSongFileRecorded::VisitSoundSegment(CMtSoundSegment* segment)
{
    if (segment == nullptr || segment != m_segment)
        return;
    segment->SetStart(m_start);
    segment->SetEnd(m_end);
    segment->SetMediaStart(0.0);
    segment->SetMediaEnd(m_end - m_start);
    // A reference path the file cannot hold whole would name another file.
    if (m_referencePath.size() > CBWSoundFile::kMaxReferenceName) {
        Fail(E_INVALIDARG);
        return;
    }
    auto file = std::make_unique<CBWSoundFile>(m_directory);
    HRESULT hr = file->SetFileName(GetFileTitleExt(m_filePath));
    if (FAILED(hr)) {
        Fail(hr);
        return;
    }
    (void)file->SetChannelCount(m_channels);
    file->SetBitsPerSample(m_bits);
    file->SetSampleRate(m_sampleRate);
    file->SetReference(SoundFileReference{m_referencePath, 2, 44100, 16});
    hr = segment->SetSoundSource(std::move(file));
    if (SUCCEEDED(hr))
        hr = segment->SetChannelCount(m_channels);
    if (FAILED(hr))
        Fail(hr);
}
