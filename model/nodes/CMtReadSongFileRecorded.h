#pragma once
// Appends a recorded take to the song as a new last edit track holding one segment over
// the recorded file, whose PCM reference file is 16-bit stereo at 44100 Hz. Passed to
// CMtManager::Accept after a DSD recording.
//
// The new track starts one frame after the end of the previous last track (at 0 when
// it is the first). The sound file is named by the file name and extension of the
// recorded path inside the given sound directory, with the recording format the play
// list reports. The visitor acts only on the track and segment it makes itself.
// Usually built from the play list, which holds the manager, directory and format.

#include "model/nodes/CMtSoundVisitor.h"
#include "platform/Result.h"

#include <cstdint>
#include <string>

class CBWSoundDirectory;
class CBwPlayList;
class CMtManager;

class CMtReadSongFileRecorded final : public CMtSoundVisitor {
public:
    // manager: makes the segment (its thread priorities, block sizes and rates); the
    // directory, bits and rate are the play list's recording format. Not owned.
    CMtReadSongFileRecorded(CMtManager& manager, CBWSoundDirectory* directory, int bits, int sampleRate,
                            std::string filePath, std::string referencePath, double lengthFrames, int channels);
    // The play list's model, sound directory and recording bits and rate, as they stand
    // now. Without a model on the play list no take is made (E_FAIL).
    CMtReadSongFileRecorded(const CBwPlayList& playList, std::string filePath, std::string referencePath,
                            int64_t lengthFrames, int channels);

    void VisitSong(CMtSong* song) override;
    void VisitEditTrack(CMtEditTrack* track) override;
    void VisitSoundSegment(CMtSoundSegment* segment) override;

    // S_OK when the take was added; else the first failure (E_FAIL when no song was
    // visited).
    [[nodiscard]] HRESULT GetResult() const noexcept { return m_result; }

private:
    void Fail(HRESULT hr) noexcept
    {
        if (SUCCEEDED(m_result))
            m_result = hr;
    }

    CMtManager* m_manager;
    CBWSoundDirectory* m_directory;
    int m_bits = 0;
    int m_sampleRate = 0;
    std::string m_filePath;
    std::string m_referencePath;
    double m_lengthFrames;
    int m_channels;
    double m_base = 0.0;
    double m_start = 0.0;
    double m_end = 0.0;
    CMtEditTrack* m_track = nullptr;
    CMtSoundSegment* m_segment = nullptr;
    HRESULT m_result = E_FAIL;
};
