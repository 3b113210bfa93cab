/*
 * Builds a small project on disk and in memory and prints its state as one line of text, so that a
 * test can compare the state before and after a command. Each added element extends the edit
 * tracks, the output tracks, the play list and the file list together, starting where the previous
 * element ended. Boundaries and section names are put on top of elements that already exist. A
 * failed ASSERT inside a helper leaves only that helper, so the test itself goes on.
 */
#pragma once
// A real project for the command tests: WAVE files made in code in a temporary sound
// folder, one element per edit track laid end to end, one output track and one
// play-list section per element, and a canonical dump of everything the commands
// change.

#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/tests/SoundFileBytes.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class ModelFixture {
public:
    // One frame lasts a millisecond, so 3000 frames are 3 seconds and one cycle of the 100 Hz tone
    // takes 10 frames.
    static constexpr uint32_t kRate = 1000;

    // Loud (a 100 Hz tone at half scale) or silent at each frame of a file.
    using Shape = std::function<bool(uint32_t frame)>;

    ModelFixture()
    {
        // EXPECT is used because the fatal ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(project.Create(2, 2, 4096), S_OK);
        project.SetSoundFolderName("Sound");
        project.SetFolder(temp.Path());
        // The path is asked for only after the folder and its name are set, and the folder must
        // exist before AddElement writes into it.
        std::filesystem::create_directories(project.GetSoundDirectory()->Path());
        project.SetAudioFormat(2, 16, static_cast<int>(kRate));
        manager = project.GetManager();
        playList = project.GetPlayer();
    }

    // Writes <name> of `frames` frames and appends an element over it (end inclusive).
    void AddElement(const std::string& name, uint32_t frames, const Shape& loud = {})
    {
        std::vector<int16_t> samples;
        samples.reserve(frames * 2);
        for (uint32_t i = 0; i < frames; ++i) {
            const bool on = loud ? loud(i) : true;
            // With 10 frames per cycle, frame 0 gives 0, frame 1 gives 9630 and frame 2 gives
            // 15582. The same value is pushed twice, once for each channel.
            const double v = on ? 16384.0 * std::sin(2 * std::numbers::pi * 100.0 * i / kRate) : 0.0;
            samples.push_back(static_cast<int16_t>(std::lround(v)));
            samples.push_back(static_cast<int16_t>(std::lround(v)));
        }
        WaveSpec format;
        format.rate = kRate;
        WriteFile(project.GetSoundDirectory()->Path() + name, SimpleWave(format, Pcm16(samples)));
        auto file = std::make_unique<CBWSoundFile>(project.GetSoundDirectory());
        ASSERT_EQ(file->SetFileName(name), S_OK);
        std::unique_ptr<CMtSoundSegment> segment = manager->CreateSoundSegment();
        ASSERT_NE(segment, nullptr);
        const uint32_t start = static_cast<uint32_t>(m_nextStart);
        // The end is inclusive: a first element of 3000 frames covers 0 to 2999. The segment takes
        // over the file object.
        ASSERT_EQ(segment->SetSoundSourceRange(std::move(file), start, start + frames - 1, 0), S_OK);
        int index = -1;
        ASSERT_EQ(manager->AddEditTrack(&index, 2, 2, 4096), S_OK);
        ASSERT_EQ(manager->AddElement(index, std::move(segment)), S_OK);
        manager->GetEditTrack(index)->UpdateRange();
        ASSERT_EQ(manager->AppendOutputTrack(start + frames - 1, 2), S_OK);
        ASSERT_EQ(playList->AddSection(start, start + frames - 1), S_OK);
        manager->RegisterFile(name, project.GetSoundDirectory()->Path().c_str());
        m_files.push_back(name);
        // One past the inclusive end, so elements neither overlap nor leave a gap: after 0 to 2999
        // the next one starts at 3000.
        m_nextStart = start + frames;
    }

    // Adds a boundary everywhere, as a finished edit would have left it.
    void AddBoundary(int track, double time)
    {
        // Element 0 is enough, because AddElement puts a single element on each edit track.
        ASSERT_EQ(manager->GetElement(track, 0)->AddTrackBoundary(time), S_OK);
        int index = -1;
        // The division reports the index of the output track, which the play list then needs to
        // split the matching section.
        ASSERT_EQ(manager->DivideOutputTrack(time, &index), S_OK);
        ASSERT_EQ(playList->SplitSectionAt(time, index), S_OK);
    }

    // Names every section "s<i>" with artist "a<i>" and genre "g<i>".
    void NameSections()
    {
        int count = 0;
        (void)playList->GetItemCount(count);
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(playList->SetSectionName(i, "s" + std::to_string(i)), S_OK);
            ASSERT_EQ(playList->SetSectionArtist(i, "a" + std::to_string(i)), S_OK);
            ASSERT_EQ(playList->SetSectionGenre(i, "g" + std::to_string(i)), S_OK);
        }
    }

    // Only adds the name to the list that Dump reports; no file is written and nothing is
    // registered with the manager.
    void AddFile(const std::string& name) { m_files.push_back(name); }

    // Elements with boundaries, fades, properties and sources; output tracks and
    // sections with texts and flags; file references.
    std::string Dump() const
    {
        // The stream keeps its default six significant digits, so section times, which are
        // doubles, print exactly only below 1000000.
        std::ostringstream out;
        out << "E";
        for (int t = 0; t < manager->GetEditTrackCount(); ++t) {
            CMtEditTrack* track = manager->GetEditTrack(t);
            out << " [";
            for (int e = 0; e < track->GetElementCount(); ++e) {
                CMtSoundElement* el = track->GetElement(e);
                out << (e ? " " : "") << el->GetStart() << "-" << el->GetEnd();
                for (int b = 0; b < el->GetTrackBoundaryCount(); ++b)
                    out << (b ? "," : " tb ") << el->GetTrackBoundary(b);
                // Curves are printed only along with a fade time, so a changed curve on an element
                // without fades does not show.
                if (el->GetFadeIn() != 0 || el->GetFadeOut() != 0)
                    out << " fade " << el->GetFadeIn() << "/" << el->GetFadeOut() << "/" << el->GetFadeInCurve()
                        << "/" << el->GetFadeOutCurve();
                for (int p = 0; p < el->GetPropertyCount(); ++p) {
                    std::string name, value;
                    (void)el->GetPropertyAt(p, name, value);
                    out << " " << name << "=" << value;
                }
                std::string play;
                if (el->GetSoundSource() != nullptr)
                    (void)el->GetSoundSource()->GetPlayFileName(play);
                out << " " << play;
                if (el->GetEffect() != nullptr)
                    out << " fx";
            }
            out << "]";
        }
        out << " | O";
        for (int i = 0; i < manager->GetOutputTrackCount(); ++i) {
            const CMtOutputTrack& o = *manager->GetSong()->GetOutputTrack(i);
            out << " " << o.start << "-" << o.end;
            // Only the first character of a text's name is printed, so two names that begin alike
            // look the same here.
            for (const auto& [name, value] : o.texts)
                out << " " << name[0] << "=" << value;
        }
        out << " | S";
        int count = 0;
        (void)playList->GetItemCount(count);
        for (int i = 0; i < count; ++i) {
            double s = 0, e = 0;
            (void)playList->GetSectionTimes(i, s, e);
            out << " " << s << "-" << e << " " << playList->GetSectionName(i) << "/" << playList->GetSectionArtist(i)
                << "/" << playList->GetSectionGenre(i);
            if (playList->GetSectionValue(i) != 0)
                out << "#" << playList->GetSectionValue(i);
        }
        int channels = 0, bits = 0, rate = 0;
        project.GetAudioFormat(channels, bits, rate);
        out << " | C " << manager->GetSong()->GetChannelCount() << "/" << channels;
        out << " | F";
        for (const std::string& name : m_files) {
            const CMtFileEntry* entry = manager->FindFile(name);
            // -1 marks a name the manager does not know, which keeps it apart from a known file
            // with 0 references.
            out << " " << name << ":" << (entry != nullptr ? static_cast<int>(entry->references) : -1);
        }
        return out.str();
    }

    // The order of these members matters. The two environment variables take their paths from the
    // folder and must be set before the project is constructed; destruction runs the other way, so
    // the folder object goes last.
    ScopedTempFolder temp;
    ScopedEnv user{"QVLD_REGISTRY_USER_DIR", temp / "user"};
    ScopedEnv machine{"QVLD_REGISTRY_MACHINE_DIR", temp / "machine"};
    CLDProject project;
    CMtManager* manager = nullptr;
    CBwPlayList* playList = nullptr;

private:
    double m_nextStart = 0;
    std::vector<std::string> m_files;
};
