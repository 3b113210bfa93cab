/*
 * Runs the record controller against objects that a test can set and read back. SetUp builds the
 * project and an initialized controller; the test then scripts the manager's fields and calls
 * Attach, which connects manager, project and view before Prepare. From there the controller's
 * calls leave letters in the manager, text in the view and messages in the sink, while work it
 * posts to the thread waits until Pump dispatches it. The fakes record no audio, so Record gives
 * the segment its length before a test reports the end of the take.
 */
#pragma once
// The setting of the record controller's tests: a scripted play/record manager, a
// logging view, the real project model in a temporary folder, redirected settings and
// a message-box sink that shows each id as "#id".

#include "devices/recording/CLDControllerRecordImp.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtFileEntry.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "platform/keepawake/IKeepAwake.h"
#include "platform/messages/Messages.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/sync/ManualClock.h"
#include "playrec/tests/FakePlayRecordManager.h"
#include "shell/common/tests/FakeMessageBoxSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace recordtest {

// Message ids the controller shows, served as "#id".
inline constexpr uint32_t Ids[] = {5002,  6019,  6020,  6024,  6031,  6033,  13100, 13101, 13102, 13103, 13104,
                                   13105, 13109, 13152, 13153, 13154, 13155, 13156, 13157, 13158, 13159,
                                   13160, 13200, 13201};

class ScriptedManager final : public FakePlayRecordManager {
public:
    // One letter per call of interest, in order.
    std::string calls;
    // Last values passed to SetMaxRecordTime and SetRecStopDetectionLevel; zero until those calls
    // come.
    double maxRecordSeconds = 0, stopSeconds = 0;
    float stopPercent = 0;
    // Read at each call, so a test can change an answer between two starts of the same controller.
    int recordChannels = 2, deviceChannels = 2, recordedLength = 0;
    bool dsd = false, digital = false, playing = false;
    HRESULT startRecordResult = S_OK, startMonitorResult = S_OK, negotiateResult = S_OK;
    // Counters for two calls that leave no letter in the log.
    int addedTakes = 0, playLevelReads = 0;

    // The flag is dropped: the letter proves that the call came, not whether it switched the
    // option on or off.
    HRESULT SetStopAtMaxRecordTime(bool) override { return Log('T'); }
    HRESULT SetMaxRecordTime(double seconds) override
    {
        maxRecordSeconds = seconds;
        return Log('M');
    }
    HRESULT SetRecStopDetection(bool) override { return Log('D'); }
    HRESULT SetRecStopDetectionLevel(float percent, double seconds) override
    {
        stopPercent = percent;
        stopSeconds = seconds;
        return Log('L');
    }
    HRESULT SetPreRecord(bool) override { return Log('P'); }
    HRESULT StartRecord() override
    {
        (void)Log('R');
        // The letter is logged before the scripted result is returned, so a refused start still
        // shows its R.
        return startRecordResult;
    }
    // Lower case m keeps the monitor start apart from the M of SetMaxRecordTime.
    int32_t StartMonitor(bool) override
    {
        (void)Log('m');
        return startMonitorResult;
    }
    HRESULT Stop() override { return Log('S'); }
    // Leaves both arguments unwritten and logs no letter, so the caller's own values stand even on
    // success.
    HRESULT NegotiateStreamFormat(int*, int*) override { return negotiateResult; }
    int GetRecordChannelCount() const override { return recordChannels; }
    int GetDeviceChannelCount(int) const override { return deviceChannels; }
    int GetRecordedLength() const override { return recordedLength; }
    bool IsDSD() const override { return dsd; }
    bool IsDigitalLineSelected() const override { return digital; }
    bool IsPlaying() const override { return playing; }
    HRESULT AddRecordedTakeToSong() override
    {
        ++addedTakes;
        return S_OK;
    }
    // Writes two floats whatever the caller asked for, so the buffer needs room for two.
    HRESULT GetPlayLevels(int, int* count, float* levels) override
    {
        ++playLevelReads;
        *count = 2;
        levels[0] = levels[1] = 0.5f;
        return S_OK;
    }
    HRESULT GetPlayChannelValues(int, int* count, platform::Event**) override
    {
        *count = 0;
        return S_OK;
    }

private:
    HRESULT Log(char c)
    {
        calls += c;
        return S_OK;
    }
};

// Each entry ends with a space, so an exact comparison must include it, as in "status(1024,88200)
// ".
class LogView final : public CLDViewRecord {
public:
    std::string log;
    std::function<void()> onBoundary;

    HRESULT OnStartDetectTrackBoundaries(double v) override { return Add("start(" + Num(v) + ")"); }
    HRESULT SetSectionRange(int s, double a, double b) override
    {
        return Add("range(" + std::to_string(s) + "," + Num(a) + "," + Num(b) + ")");
    }
    HRESULT OnTrackBoundary(int index, double, double) override
    {
        // The hook runs before this entry is added, so whatever it causes to be logged stands
        // ahead of the boundary.
        if (onBoundary)
            onBoundary();
        return Add("boundary(" + std::to_string(index) + ")");
    }
    HRESULT OnEndDetectTrackBoundaries(double v) override { return Add("end(" + Num(v) + ")"); }
    HRESULT OnProgressTrackBoundaries(double a, double b) override
    {
        return Add("progress(" + Num(a) + "," + Num(b) + ")");
    }
    HRESULT OnRecordStatus(int code, double value) override
    {
        return Add("status(" + std::to_string(code) + "," + Num(value) + ")");
    }

private:
    static std::string Num(double v)
    {
        char text[64];
        // Six significant digits: 88200 prints in full, but 1323001 prints as 1.323e+06, so
        // neighbouring positions past 999999 can look alike.
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }
    HRESULT Add(const std::string& entry)
    {
        log += entry + " ";
        return S_OK;
    }
};

class RecordFixture : public testing::Test {
protected:
    // Declared first and so destroyed last: the redirection covers the whole life of the project
    // and the controller.
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink messages;
    platform::CNullKeepAwake keepAwake;
    ScopedTempFolder folder;
    ScriptedManager manager;
    LogView view;
    CLDProject project;
    // Declared after the objects it is given, so it is destroyed before them.
    std::unique_ptr<CLDControllerRecordImp> controller;

    void SetUp() override
    {
        for (uint32_t id : Ids)
            messages.texts[id] = "#" + std::to_string(id);
        MakeProject();
        controller = std::make_unique<CLDControllerRecordImp>(keepAwake);
        ASSERT_EQ(controller->Initialize(), S_OK);
    }
    void TearDown() override
    {
        // Must happen here, not in the destructor: derived fixtures lend the controller their own
        // members, which are destroyed before those of this base. The pump then drains what is
        // still queued, so that it does not reach the next test.
        controller.reset();
        Pump();
    }

    void MakeProject()
    {
        ASSERT_EQ(project.Create(2, 4, 4096), S_OK);
        project.SetFolder(folder.Path());
        project.SetAudioFormat(2, 24, 44100);
        std::string sounds;
        ASSERT_EQ(project.GetPlayer()->GetSoundFolder(sounds), S_OK);
        std::filesystem::create_directories(sounds);
    }

    // A new controller and an empty song and play list, keeping the settings.
    void Reset()
    {
        // The old controller goes before the tracks are deleted, since it may still hold a segment
        // of one. The new one is not connected, so Attach must follow. The manager's script, its
        // call log and the project's mode stay as the last case left them.
        controller = std::make_unique<CLDControllerRecordImp>(keepAwake);
        ASSERT_EQ(controller->Initialize(), S_OK);
        project.GetPlayer()->RemoveAllSections();
        CMtManager* song = project.GetManager();
        // Deleting index 0 suits any track count, and the assertion leaves the loop if a deletion
        // fails, which would otherwise repeat forever.
        while (song->GetEditTrackCount() > 0)
            ASSERT_EQ(song->DeleteEditTrack(0), S_OK);
        (void)song->ClearOutputTracks();
        messages.shown.clear();
        view.log.clear();
    }

    void Attach()
    {
        (void)controller->SetPlayRecordManager(&manager);
        (void)controller->SetProject(&project);
        (void)controller->AddView(&view);
        ASSERT_EQ(controller->Prepare(), S_OK);
        // Drops what Prepare logged, so tests see only later entries; the manager's letters are
        // kept.
        view.log.clear();
    }

    // What the recorder would leave: the segment `seconds` long at 44100 Hz.
    static void Record(CMtSoundElement* segment, double seconds)
    {
        ASSERT_NE(segment, nullptr);
        // Rounded to whole samples: 0.999 seconds is 44055.9, stored as 44056. A segment starting
        // at 441001 and lasting five seconds ends at 661501.
        const double length = std::round(seconds * 44100.0);
        segment->SetEnd(segment->GetStart() + length);
        segment->SetMediaStart(0);
        segment->SetMediaEnd(length);
    }

    static std::string FileNameOf(CMtSoundElement* segment)
    {
        // Stays empty for a null segment or one without a sound source.
        std::string name;
        if (segment != nullptr && segment->GetSoundSource() != nullptr)
            (void)segment->GetSoundSource()->GetPlayFileName(name);
        return std::filesystem::path(name).filename().string();
    }

    static void Pump()
    {
        platform::Message m;
        // Also dispatches messages that handlers post meanwhile, and must run on the thread that
        // owns the queue.
        while (platform::PeekMessage(m))
            (void)platform::DispatchMessage(m);
    }

    static CBWRegistry Key(const char* section)
    {
        CBWRegistry reg;
        reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
        return reg;
    }
    static void PutUser(const char* section, const char* name, const std::string& text)
    {
        ASSERT_TRUE(Key(section).WriteString(name, text, true));
    }
    static void PutMachine(const char* section, const char* name, const std::string& text)
    {
        platform::RegistryKey key;
        const std::string path = std::string("Software\\Quenvar Corporation\\Marovane Loomdeck\\") + section;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, path, key), S_OK);
        // The size counts the terminating zero, so "0" is written as two bytes.
        ASSERT_EQ(key.SetValue(name, platform::REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1)), S_OK);
    }
};

} // namespace recordtest
