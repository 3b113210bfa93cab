/*
 * Builds the surroundings of a conversion test and reads back what the conversion did. Sandbox
 * comes first, since it sets up the settings, message texts and sound reader that the conversion
 * code looks up. MakeSource then turns a sound file and a SourceShape into a project, and
 * ReadLayout takes the same facts out of a project again, so source and result can be compared as
 * values. RecordingCallback and NoPoolBinding cover a run's events and the case without a sound
 * pool.
 */
#pragma once
// Fixtures of the conversion tests: a settings sandbox with a work folder, source
// projects over one sound file made in code, and a callback that records the heard.

#include "model/helpers/CBWRegistry.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "output/conversion/CConvertCallBack.h"
#include "output/conversion/CLDControllerConvertImp.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCsCore.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/controllers/CLDModelProject.h"
#include "soundpool/converter/CDsAudioConverter.h"
#include "soundpool/converter/CDsdAudioConverter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace convtest {

namespace fs = std::filesystem;

struct Track {
    std::string title, artist, genre;
};

struct SourceShape {
    std::vector<double> divisions; // song frames
    double fadeIn = 0, fadeOut = 0;
    int fadeInCurve = 0, fadeOutCurve = 0;
    // Two divisions give three sections, so three tracks name them fully. A track too many would
    // address a section that does not exist.
    std::vector<Track> tracks; // one more than the divisions
};

// A project of `mode` over one file: one edit track with one segment over the whole
// file, the divisions as track boundaries, output tracks and play-list tracks.
inline std::unique_ptr<CLDModelProject> MakeSource(int mode, int channels, int bits, int rate, const std::string& file,
                                                   const SourceShape& shape, const std::string& name)
{
    // The steps are checked with EXPECT because gtest allows ASSERT only in functions that return
    // void. A failed step is therefore recorded and the building goes on.
    auto project = std::make_unique<CLDModelProject>();
    CLDProject& model = project->Model();
    model.SetMode(mode);
    model.SetAudioFormat(channels, bits, rate);
    model.SetName(name);
    model.SetFolder(fs::path(file).parent_path().string());
    CMtManager* manager = model.GetManager();
    // A DSD project counts its song frames at 44100 whatever `rate` says; `rate` itself only goes
    // into the audio format.
    EXPECT_EQ(manager->SetSampleRate(mode == CLDProject::kModeDsd ? 44100 : rate), S_OK);
    int index = -1;
    EXPECT_EQ(manager->AddEditTrack(&index, channels, 0, 0), S_OK);
    std::unique_ptr<CMtSoundSegment> segment = manager->CreateSoundSegment();
    auto source = std::make_unique<CBWSoundFile>(nullptr);
    EXPECT_EQ(source->SetFileName(file), S_OK);
    // For DSD the length is read from the file and set on the segment by hand. For PCM the range
    // is passed as zeros and the resulting end is read back below.
    if (mode == CLDProject::kModeDsd) {
        int32_t c = 0, b = 0, f = 0, samples = 0;
        EXPECT_EQ(CDsdAudioConverter::GetProperty(file, &c, &b, &f, &samples), S_OK);
        EXPECT_EQ(segment->SetSoundSource(std::move(source)), S_OK);
        segment->SetStart(0);
        segment->SetEnd(samples);
        segment->SetMediaStart(0);
        segment->SetMediaEnd(samples);
    } else {
        EXPECT_EQ(segment->SetSoundSourceRange(std::move(source), 0, 0, 0), S_OK);
    }
    EXPECT_EQ(segment->SetJoinRamp(0), S_OK);
    // Read now, because the segment is moved into the manager next and the pointer is null
    // afterwards.
    const double end = segment->GetEnd();
    EXPECT_EQ(manager->AddElement(index, std::move(segment)), S_OK);
    manager->GetEditTrack(index)->UpdateRange();
    EXPECT_EQ(manager->SetSongOutputGain(1.0f), S_OK);
    CMtSoundElement* element = manager->GetElement(0, 0);
    EXPECT_EQ(manager->AppendOutputTrack(end, channels), S_OK);
    CBwPlayList* list = model.GetPlayer();
    EXPECT_EQ(list->AddSection(0, end), S_OK);
    // Starts from one output track and one section over the whole length and cuts both at each
    // division, along with the element's boundary. The index that DivideOutputTrack returns tells
    // the play list where to split, which keeps the two in step.
    for (double d : shape.divisions) {
        EXPECT_EQ(element->AddTrackBoundary(d), S_OK);
        int at = 0;
        EXPECT_EQ(manager->DivideOutputTrack(d, &at), S_OK);
        EXPECT_EQ(list->SplitSectionAt(d, at), S_OK);
    }
    EXPECT_EQ(element->SetFadeIn(shape.fadeIn), S_OK);
    EXPECT_EQ(element->SetFadeOut(shape.fadeOut), S_OK);
    EXPECT_EQ(element->SetFadeInCurve(shape.fadeInCurve), S_OK);
    EXPECT_EQ(element->SetFadeOutCurve(shape.fadeOutCurve), S_OK);
    // Done after the splitting, when the section indexes are final.
    for (size_t i = 0; i < shape.tracks.size(); ++i) {
        EXPECT_EQ(list->SetSectionName(static_cast<int>(i), shape.tracks[i].title), S_OK);
        EXPECT_EQ(list->SetSectionArtist(static_cast<int>(i), shape.tracks[i].artist), S_OK);
        EXPECT_EQ(list->SetSectionGenre(static_cast<int>(i), shape.tracks[i].genre), S_OK);
    }
    return project;
}

// What a project holds that a conversion must carry over, in song frames.
struct Layout {
    std::vector<double> divisions;
    double fadeIn = 0, fadeOut = 0;
    int fadeInCurve = 0, fadeOutCurve = 0;
    std::vector<std::pair<double, double>> sections;
    std::vector<Track> tracks;
    int outputTracks = 0;
    bool operator==(const Layout&) const = default;
};

// Layout's defaulted comparison needs this for its list of tracks.
inline bool operator==(const Track& a, const Track& b)
{
    return a.title == b.title && a.artist == b.artist && a.genre == b.genre;
}

// Without an element the divisions stay empty and the fades zero, so a project that lost its sound
// differs from its source instead of crashing the test.
inline Layout ReadLayout(CLDProject& project)
{
    Layout layout;
    CMtManager* manager = project.GetManager();
    if (CMtSoundElement* element = manager->GetElement(0, 0)) {
        for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
            layout.divisions.push_back(element->GetTrackBoundary(b));
        layout.fadeIn = element->GetFadeIn();
        layout.fadeOut = element->GetFadeOut();
        layout.fadeInCurve = element->GetFadeInCurve();
        layout.fadeOutCurve = element->GetFadeOutCurve();
    }
    layout.outputTracks = manager->GetOutputTrackCount();
    CBwPlayList* list = project.GetPlayer();
    // Starts at zero, so if the call sets nothing the loop is skipped.
    int count = 0;
    (void)list->GetItemCount(count);
    for (int i = 0; i < count; ++i) {
        double s = 0, e = 0;
        (void)list->GetSectionTimes(i, s, e);
        layout.sections.emplace_back(s, e);
        layout.tracks.push_back({list->GetSectionName(i), list->GetSectionArtist(i), list->GetSectionGenre(i)});
    }
    return layout;
}

// Records the heard in order.
class RecordingCallback final : public CConvertCallBack {
public:
    void OnProgress() override { heard.push_back("progress"); }
    // Set by each of the three endings but not by progress, so a test can wait on it and then look
    // at `heard` for the order.
    void OnFinished() override { heard.push_back("finished"), done = true; }
    void OnCancelled() override { heard.push_back("cancelled"), done = true; }
    void OnError(HRESULT code) override
    {
        heard.push_back("error");
        error = code;
        done = true;
    }
    std::vector<std::string> heard;
    HRESULT error = S_OK;
    bool done = false;
};

// A pool that cannot be made (the library missing or refusing).
class NoPoolBinding final : public IBwSoundPoolBinding {
public:
    CBwSoundPool* Create() override { return nullptr; }
    void Destroy(CBwSoundPool*) override {}
    void Unload() override {}
};

// Settings in a private folder, with the work folder inside it.
class Sandbox {
public:
    // The members are built before this body runs, so the work path already lies in the private
    // registry folder.
    Sandbox()
    {
        fs::create_directories(work);
        // The media framework with no plug-ins: the built-in WAVE reader only.
        const std::string plugins = (registry.Root() / "plugins").string();
        fs::create_directories(plugins);
        // Each request makes a new manager and Detach passes its reference to the caller. The
        // folder is captured by value because the function is kept after the constructor has
        // returned.
        CDsAudioConverter::SetManagerSource([plugins](platform::twcs::ITwCsManager** out) {
            *out = platform::MakeCom<platform::twcs::CTwCsManager>(plugins).Detach();
            return S_OK;
        });
        CBWRegistry reg;
        reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
        // Ends in a slash, and the tests put their expected folders together in the same way.
        reg.WriteString("WorkDirectory", work.string() + "/", false);
        reg.WriteString("DefaultProjectName", "Project", false);
        reg.WriteString("SoundDirectory", "Sound", false);
        // Each of these messages has its own number as text, so Shown yields "12014" for message
        // 12014 and tests can compare ids.
        for (uint32_t id : {12005u, 12010u, 12012u, 12013u, 12014u, 12015u, 12016u, 12027u, 12031u, 12033u, 5002u})
            messages.texts[id] = std::to_string(id);
        // Patterns for the default name: "Opera" becomes "Opera (PCM)".
        messages.texts[12024] = "%s (PCM)";
        messages.texts[12025] = "%s (DSD)";
        messages.texts[4] = "New Project";
        messages.texts[1] = "smp";
    }
    // The source is static state of the converter and would otherwise outlast this sandbox and
    // reach the next test.
    ~Sandbox() { CDsAudioConverter::SetManagerSource(nullptr); }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> out;
        for (const auto& s : messages.shown)
            out.push_back(s.text);
        return out;
    }
    // Must be declared before `work`, whose initial value asks it for the root folder.
    platform::testing::RegistrySandbox registry{false};
    FakeMessageBoxSink messages;
    fs::path work = registry.Root() / "work";
};

} // namespace convtest
