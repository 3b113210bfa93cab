// The output controller over a scripted device: binding, start and entry, the set-up
// before a run, track and medium checks, the notices' dispatch, settings.

#include "devrix/CMdNotifier.h"
#include "effects/units/CBusEffectUnits.h"
#include "effects/units/CPluginEffectUnit.h"
#include "model/helpers/CBWRegistry.h"
#include "model/play/CBwPlayList.h"
#include "output/controllers/CLDOutputEffectCatalogue.h"
#include "output/controllers/tests/OutputTestSupport.h"
#include "platform/messages/Messages.h"
#include "shell/common/tests/FakeMessageBoxSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>

using namespace output_test;
namespace fs = std::filesystem;

namespace {

// The binding gets the addresses of device and destroyed, so both are declared before the
// controller. Tests reach for the device through OnStart or Device() before they use the device
// pointer, which starts as null.
struct Rig {
    // By default two tracks of 60 s and 90 s, 44.1 kHz, 16 bits, stereo, mode 1.
    explicit Rig(const std::vector<double>& frames = {44100.0 * 60, 44100.0 * 90}, int mode = 1, int channels = 2)
        : project(MakeTrackProject(frames, 44100, 16, mode, channels)),
          controller(std::make_unique<FakeBinding>(&device, &destroyed))
    {
        controller.SetProject(project.get());
    }
    void View(const char* name)
    {
        // The controller is given a raw pointer. Each view lives on the heap, so that pointer
        // stays good when the vector grows.
        views.push_back(std::make_unique<RecordingView>(name, &log));
        controller.AddView(views.back().get());
    }
    // Handles what is queued for the controller's window.
    void Pump()
    {
        platform::Message m;
        // Runs until the queue is empty, so messages queued by a handler are dispatched as well.
        while (platform::PeekMessage(m))
            (void)platform::DispatchMessage(m);
    }
    TempHives hives;
    FakeDevice* device = nullptr;
    int destroyed = 0;
    std::unique_ptr<CLDProject> project;
    CLDControllerOutputImp controller;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<RecordingView>> views;
};

} // namespace

// Goes through three folders in turn: one without the library, one with a library that lacks the
// export, and one with the real library.
TEST(OutputController, BindsDevrixByPathOnly)
{
    TempHives hives;
    // No library in the folder: no device, nothing called.
    CLDControllerOutputImp missing(MakeDevrixModuleBinding(hives.Root()));
    EXPECT_EQ(missing.Device(), nullptr);
    // Without a device a setter reports E_FAIL instead of reaching for one.
    EXPECT_EQ(missing.SetWriteSpeed(4), E_FAIL);
    // A library without the export is freed again.
    fs::copy_file(QVLD_NOT_DEVRIX_LIBRARY, hives.Root() / "libDevrix.so");
    CLDControllerOutputImp wrong(MakeDevrixModuleBinding(hives.Root()));
    EXPECT_EQ(wrong.Device(), nullptr);
    // The real library gives a device and takes it back.
    fs::remove(hives.Root() / "libDevrix.so");
    // The former copy had to be removed first, because copy_file throws when the target exists.
    fs::copy_file(QVLD_DEVRIX_LIBRARY, hives.Root() / "libDevrix.so");
    CLDControllerOutputImp real(MakeDevrixModuleBinding(hives.Root()));
    EXPECT_NE(real.Device(), nullptr);
    EXPECT_EQ(real.OnEnd(), 0);
}

TEST(OutputController, StartsOnceAndEntersWithTheKindsViews)
{
    Rig rig;
    EXPECT_EQ(rig.controller.OnStart(), S_OK);
    ASSERT_NE(rig.device, nullptr);
    EXPECT_EQ(rig.controller.IsDeviceOpen(), 1);
    // The number of device calls is kept, so that the second OnStart can be shown to make no
    // further call.
    const auto calls = rig.device->calls.size();
    EXPECT_EQ(rig.controller.OnStart(), 0);
    EXPECT_EQ(rig.device->calls.size(), calls);

    // The updates are compared in order as well as by name. An entry without a kind refreshes the
    // main view and the wave file song list.
    struct Case {
        int32_t kind;
        std::vector<std::string> updates;
    } cases[] = {
        {kOutputCdr, {"CLDSelectOutputMain Update", "CLDSelectOutputSongList Update", "CLDSelectOutputCDR Update"}},
        {kOutputWave, {"CLDSelectOutputMain Update", "CLDSelectOutputWaveFileSongList Update",
                       "CLDSelectOutputWaveFile Update"}},
        {kOutputDsf, {"CLDSelectOutputMain Update"}},
        {kOutputNone, {"CLDSelectOutputMain Update", "CLDSelectOutputWaveFileSongList Update"}},
    };
    // All five views are registered before the first entry, so a view missing from a case's log
    // was passed over and not merely absent.
    for (const char* name : {"CLDSelectOutputMain", "CLDSelectOutputSongList", "CLDSelectOutputCDR",
                             "CLDSelectOutputWaveFileSongList", "CLDSelectOutputWaveFile"})
        rig.View(name);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        rig.log.clear();
        rig.controller.SetOutputKind(c.kind);
        EXPECT_EQ(rig.controller.OnEnter(), 0);
        EXPECT_EQ(rig.log, c.updates);
    }
    // The same project keeps the start; another one clears it and tells the views.
    rig.log.clear();
    // Handing over the same pointer changes nothing: no view is told and the started state stays.
    rig.controller.SetProject(rig.project.get());
    EXPECT_EQ(rig.controller.IsStarted(), 1);
    EXPECT_TRUE(rig.log.empty());
    auto other = MakeTrackProject({44100.0 * 10});
    rig.controller.SetProject(other.get());
    EXPECT_EQ(rig.controller.IsStarted(), 0);
    // One log line for each of the five views.
    EXPECT_EQ(rig.log.size(), rig.views.size());
    // Empties the queue before the end, so no message for this controller's window is left
    // waiting.
    rig.Pump();
    EXPECT_EQ(rig.controller.OnEnd(), 0);
    EXPECT_EQ(rig.destroyed, 1);
}

// The expected flags are sums. The kind gives 0x2 for CD-R, 0x4 for wave, 0x8 for DSF and 0x100
// for a DSD disc. TQR adds 0x10 in mode 1 and 0x200 in mode 2, but nothing for DSF; registration
// adds 0x20, and extensible adds 0x80 at 24 bits but not at 16. The registered 24-bit wave case is
// thus 0x4 + 0x20 + 0x80 = 0xA4.
TEST(OutputController, PreparesTheTargetOfEachKind)
{
    struct Case {
        const char* name;
        int32_t kind, mode, tqr, extensible, registration, bits;
        HRESULT result;
        int32_t flags;
    } cases[] = {
        {"cd dsd tqr", kOutputCdr, 2, 1, 0, 0, 16, S_OK, 0x202},
        {"cd pcm tqr", kOutputCdr, 1, 1, 0, 0, 16, S_OK, 0x12},
        {"cd plain", kOutputCdr, 1, 0, 0, 0, 16, S_OK, 0x2},
        {"wave dsd tqr", kOutputWave, 2, 1, 0, 0, 16, S_OK, 0x204},
        {"wave pcm tqr", kOutputWave, 1, 1, 0, 0, 16, S_OK, 0x14},
        {"wave registered extensible 24", kOutputWave, 1, 0, 1, 1, 24, S_OK, 0xA4},
        {"wave extensible 16", kOutputWave, 1, 0, 1, 0, 16, S_OK, 0x4},
        {"dsf", kOutputDsf, 2, 1, 0, 0, 16, S_OK, 0x8},
        {"dsf registered standard", kOutputDsf, 2, 1, 0, 1, 16, S_OK, 0x28},
        {"dsd disc dsd", kOutputDsdDisc, 2, 1, 0, 0, 16, S_OK, 0x300},
        {"dsd disc pcm", kOutputDsdDisc, 1, 1, 0, 0, 16, S_OK, 0x110},
        {"dv-ra1000", kOutputDvra1000, 1, 1, 0, 0, 16, E_NOTIMPL, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps the settings of one case out of the next.
        Rig rig({44100.0 * 60}, c.mode);
        CBWRegistry standard;
        // Written after the rig is made, since the rig's temporary hives must be in place to
        // receive it.
        standard.SetKey("Quenvar Corporation", "Pelk Entertainment", "1.0\\System\\StandardConfiguration");
        ASSERT_TRUE(standard.WriteDword("MUSIC_DSF", 1, true));
        rig.controller.SetOutputKind(c.kind);
        rig.controller.SetUseTQR(c.tqr);
        rig.controller.SetUseExtensible(c.extensible);
        rig.controller.SetRegisterToLibrary(c.registration);
        if (c.bits == 24)
            (void)rig.controller.SetOutputBitsPerSample(24);
        ASSERT_NE(rig.controller.Device(), nullptr);
        // -1 marks flags that were not set. The E_NOTIMPL case expects it still there, so a
        // refused kind must not touch the target.
        rig.device->flags = -1;
        EXPECT_EQ(rig.controller.PrepareOutput(), c.result);
        EXPECT_EQ(rig.device->flags, c.flags);
    }
}

// Sizes follow the output kind, while the checks report through their two flags; the return value
// does not say which problem was found.
TEST(OutputController, TrackAndMediumChecks)
{
    // 60 s, 4.2 s (rounds to 4: too short for the back end), 5 s.
    Rig rig({44100.0 * 60, 44100.0 * 4.2, 44100.0 * 5});
    rig.controller.SetOutputKind(kOutputCdr);
    double bytes = 0;
    EXPECT_EQ(rig.controller.GetTrackBytes(0, 1, &bytes), S_OK);
    // 2,646,000 frames at 4 bytes each make 10,584,000 bytes.
    EXPECT_DOUBLE_EQ(bytes, 44100.0 * 60 * 4);
    EXPECT_EQ(rig.controller.GetTrackBytes(0, 0, &bytes), S_OK);
    // With 0 as second argument the size comes from the word length and channels: 16 / 8 * 2 is
    // again 4 bytes a frame, so both ways agree here.
    EXPECT_DOUBLE_EQ(bytes, 44100.0 * 60 * 16 / 8 * 2);
    rig.controller.SetOutputKind(kOutputDsdDisc);
    EXPECT_EQ(rig.controller.GetTrackBytes(0, 1, &bytes), S_OK);
    // A DSD disc takes 705,600 bytes a second, which is 16 bytes for each 44.1 kHz frame:
    // 42,336,000 bytes for the minute.
    EXPECT_DOUBLE_EQ(bytes, 44100.0 * 60 * 705600 / 44100);
    // Three tracks have the indices 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(rig.controller.GetTrackBytes(3, 1, &bytes), E_INVALIDARG);
    rig.controller.SetOutputKind(kOutputCdr);

    // The 4.2 s track alone makes this 0.
    EXPECT_EQ(rig.controller.AreAllTracksLongEnough(), 0);
    bool tooShort = false, tooLarge = false;
    // With room for 1e12 bytes no track is too large, so the short track is the only finding.
    EXPECT_TRUE(rig.controller.CheckTrackSizes(1e12, &tooShort, &tooLarge));
    EXPECT_TRUE(tooShort);
    EXPECT_FALSE(tooLarge);
    tooShort = false;
    // The 60 s track needs 10,584,000 bytes and exceeds 1e6; the 5 s track, with 882,000, would
    // fit.
    EXPECT_TRUE(rig.controller.CheckTrackSizes(1e6, &tooShort, &tooLarge));
    EXPECT_TRUE(tooLarge);

    // The medium: the device's CD capacity less the lead-out reserve.
    ASSERT_NE(rig.controller.Device(), nullptr);
    rig.device->capacity = 1e12;
    double capacity = 0;
    EXPECT_EQ(rig.controller.GetCdMediaCapacity(&capacity), S_OK);
    // The reserve of 352,800 bytes is two seconds of CD audio at 176,400 bytes a second.
    EXPECT_DOUBLE_EQ(capacity, 1e12 - 352800);
    tooShort = tooLarge = false;
    EXPECT_TRUE(rig.controller.CheckMediaCapacity(&tooShort, &tooLarge));
    EXPECT_FALSE(tooLarge);
    // Leaves 647,200 bytes after the reserve, far below the 60 s track.
    rig.device->capacity = 1e6;
    EXPECT_TRUE(rig.controller.CheckMediaCapacity(&tooShort, &tooLarge));
    EXPECT_TRUE(tooLarge);

    // With no tracks the length check holds trivially, and the size check returns false and
    // accepts null flags.
    Rig empty(std::vector<double>{});
    EXPECT_EQ(empty.controller.AreAllTracksLongEnough(), 1);
    EXPECT_FALSE(empty.controller.CheckTrackSizes(1e12, nullptr, nullptr));

    // Hours appear when the second argument asks for them or when the time reaches an hour, as
    // 3600 does with 0.
    EXPECT_EQ(rig.controller.FormatTime(59, 0), "00:59");
    EXPECT_EQ(rig.controller.FormatTime(59, 1), "00:00:59");
    EXPECT_EQ(rig.controller.FormatTime(3600, 0), "01:00:00");
}

// Posts notices to the controller's window as the back end would, and reads from the views' log
// where each one ended up.
TEST(OutputController, DispatchesTheBackEndsNotices)
{
    Rig rig;
    rig.View("CLDSelectOutputMain");
    rig.View("CLDSelectOutputCDR");
    ASSERT_EQ(rig.controller.OnStart(), S_OK);
    const platform::MessageId notify = platform::RegisterMessage("QuenvarQVLD_DevrixNotify");
    // Kind and code select the call together: 14 starts an erase under kind 0 but means nothing
    // under kind 1. Erase mode sends an erase notice to the main view, with its numbers, instead
    // of the CD-R view. Kind 3 reaches nobody.
    struct Case {
        int32_t kind, code;
        bool erase;
        const char* call; // empty: nothing is called
    } cases[] = {
        {0, 14, false, "CLDSelectOutputCDR OnEraseStart"},
        {0, 15, false, "CLDSelectOutputCDR OnEraseFinished"},
        {0, 16, false, "CLDSelectOutputCDR OnEraseProgress"},
        {0, 17, false, "CLDSelectOutputCDR OnEraseStopped"},
        {0, 18, false, "CLDSelectOutputCDR OnEraseFailed"},
        {0, 16, true, "CLDSelectOutputMain OnEraseNotify 0 16"},
        {1, 4, false, "CLDSelectOutputMain OnDiscStarted 1 4"},
        {1, 19, false, "CLDSelectOutputMain OnDiscStarted 1 19"},
        {1, 11, false, "CLDSelectOutputMain OnDiscProgress 1 11"},
        {1, 10, false, "CLDSelectOutputMain OnDiscFinished 1 10"},
        {1, 12, false, "CLDSelectOutputMain OnDiscStopped 1 12"},
        {1, 13, false, "CLDSelectOutputMain OnDiscFailed 1 13"},
        {1, 14, false, ""},
        {2, 4, false, "CLDSelectOutputMain OnFileStarted 2 4"},
        {2, 5, false, "CLDSelectOutputMain OnFileFinished 2 5"},
        {2, 6, false, "CLDSelectOutputMain OnFileProgress 2 6"},
        {2, 7, false, "CLDSelectOutputMain OnFileStopped 2 7"},
        {2, 8, false, "CLDSelectOutputMain OnFileFailed 2 8"},
        {3, 4, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.code));
        rig.log.clear();
        rig.controller.SetEraseMode(c.erase);
        auto payload = std::make_unique<CMdNotifyPayload>();
        payload->info = {c.kind, c.code, 0};
        // The address is taken before the payload is moved into the message. Inside the call the
        // order of evaluation is open, and the pointer could already be empty; the object itself
        // stays where it is.
        const auto address = reinterpret_cast<platform::LParam>(&payload->info);
        ASSERT_TRUE(platform::PostMessage(rig.controller.GetNotifyWindow(), notify, 0, address, std::move(payload)));
        // Posting only queues the notice, so the log is compared after the queue has been handled.
        rig.Pump();
        EXPECT_EQ(rig.log, std::string(c.call).empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.call});
    }

    // Drive changes carry the drive's name; removing the selected drive opens the device again.
    const platform::MessageId change = platform::RegisterMessage("QuenvarQVLD_DeviceChange");
    rig.log.clear();
    // OnStart has already opened the device, so the test counts from here and expects one more.
    const auto opens = std::count(rig.device->calls.begin(), rig.device->calls.end(), "OpenDevice");
    // 0 and 1 are a drive's arrival and removal, 2 and 3 the same for a medium. 7 is unknown and
    // must leave no line in the log.
    for (uintptr_t kind : {0u, 1u, 2u, 3u, 7u}) {
        auto payload = std::make_unique<CMdDeviceChangePayload>();
        payload->name = "/dev/sr0";
        const auto address = reinterpret_cast<platform::LParam>(&payload->name);
        ASSERT_TRUE(platform::PostMessage(rig.controller.GetNotifyWindow(), change, kind, address, std::move(payload)));
    }
    rig.Pump();
    EXPECT_EQ(rig.log, (std::vector<std::string>{
                           "CLDSelectOutputMain OnDeviceArrived /dev/sr0", "CLDSelectOutputMain OnDeviceRemoved /dev/sr0",
                           "CLDSelectOutputMain OnMediaArrived /dev/sr0", "CLDSelectOutputMain OnMediaRemoved /dev/sr0"}));
    EXPECT_EQ(std::count(rig.device->calls.begin(), rig.device->calls.end(), "OpenDevice"), opens + 1);

    // A suspend query while a disc is written is refused and the main view told.
    rig.log.clear();
    // The device stays running for all three queries, so the target alone decides: CD-R is denied
    // and the main view told, erase is denied and the CD-R view told, and a wave file lets the
    // suspend go on with 0.
    rig.device->running = 1;
    rig.device->flags = MD_TARGET_CDR;
    EXPECT_EQ(rig.controller.OnPowerBroadcast(0), CLDControllerOutputImp::kBroadcastQueryDeny);
    rig.device->flags = MD_TARGET_ERASE;
    EXPECT_EQ(rig.controller.OnPowerBroadcast(0), CLDControllerOutputImp::kBroadcastQueryDeny);
    rig.device->flags = MD_TARGET_WAV;
    EXPECT_EQ(rig.controller.OnPowerBroadcast(0), 0);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"CLDSelectOutputMain OnSuspendRefused",
                                                 "CLDSelectOutputCDR NotifyEraseDialog"}));
}

// The check after entering the step tells each problem of the programme in its own words: a
// track too short for an audio CD (its length rounds below 5 s) gets the short-track text, a
// track larger than the disc in the drive the does-not-fit text; a DSD disc is told neither.
// The disc holds 700,000,000 - 352,800 bytes: 3966 s of CD audio.
TEST(OutputController, TheCapacityCheckTellsShortAndLargeTracksApart)
{
    // The texts in told are compared in the order shown; when both problems occur, the large track
    // comes first.
    struct Case {
        const char* name;
        std::vector<double> seconds;
        int32_t kind;
        std::vector<std::string> told;
    };
    // 3966 s take 699,602,400 bytes and fit into the 699,647,200 available, while 3967 s take
    // 699,778,800 and do not. Each track is measured alone: 60 s and 3966 s together exceed the
    // disc, yet nothing is told. Without an output kind the CD rules apply.
    const Case cases[] = {
        {"a 3 s track", {60, 3}, kOutputCdr, {"short"}},
        {"4.4 s rounds to 4", {60, 4.4}, kOutputNone, {"short"}},
        {"4.5 s rounds to 5", {60, 4.5}, kOutputCdr, {}},
        {"a track larger than the disc", {60, 3967}, kOutputCdr, {"large"}},
        {"a track that fills the disc", {60, 3966}, kOutputCdr, {}},
        {"both", {3, 3967}, kOutputNone, {"large", "short"}},
        {"a DSD disc", {3, 3967}, kOutputDsdDisc, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink for each case, so the boxes counted below belong to this case.
        FakeMessageBoxSink boxes;
        boxes.texts = {{11104, "large"}, {11133, "short"}};
        std::vector<double> frames;
        for (const double s : c.seconds)
            frames.push_back(s * 44100);
        Rig rig(frames);
        ASSERT_EQ(rig.controller.OnStart(), S_OK);
        rig.controller.SetOutputKind(c.kind);
        // SendMessage runs the handler before it returns, so the boxes can be read without
        // pumping. The answer is 0 whether or not anything was told.
        EXPECT_EQ(platform::SendMessage(rig.controller.GetNotifyWindow(), kOutputMsgCheckCapacity, 0, 0), 0);
        std::vector<std::string> told;
        for (const FakeMessageBoxSink::Shown& shown : boxes.shown)
            told.push_back(shown.text);
        EXPECT_EQ(told, c.told);
    }
}

// Drives the controller through its window messages first, then checks the settings it reads and
// writes in the temporary hives.
TEST(OutputController, WindowMessagesAndSettings)
{
    FakeMessageBoxSink boxes;
    // The second track, at 3 s, is there to set off the length warning.
    Rig rig({44100.0 * 60, 44100.0 * 3});
    ASSERT_EQ(rig.controller.OnStart(), S_OK);
    // Sent and not posted, so the value returned is the handler's own answer.
    const auto send = [&](platform::MessageId id, platform::LParam l = 0) {
        return platform::SendMessage(rig.controller.GetNotifyWindow(), id, 0, l);
    };
    rig.controller.SetOutputKind(kOutputWave);
    EXPECT_EQ(send(kOutputMsgStartOutput), 0);
    EXPECT_EQ(rig.device->calls.back(), "StartMastering");
    // Scripts a failure of the back end, which the start message passes on as 1, where success
    // gave 0.
    rig.device->results["StartMastering"] = E_FAIL;
    EXPECT_EQ(send(kOutputMsgStartOutput), 1);
    EXPECT_EQ(send(kOutputMsgStopOutput), 0);
    EXPECT_EQ(send(kOutputMsgStartErase), 0);
    EXPECT_EQ(rig.device->flags, MD_TARGET_ERASE);
    // The short track warns with the track-length text, the long names with their own.
    EXPECT_EQ(send(kOutputMsgCheckTrackLength), 0);
    // The name has 27 characters, which is enough to set off the name warning.
    ASSERT_EQ(rig.project->GetPlayer()->SetSectionName(0, "A name of more than sixteen"), S_OK);
    EXPECT_EQ(send(kOutputMsgCheckTrackNames), 0);
    // The first two sends checked the return values alone. Their boxes are cleared, and the
    // messages are sent again with texts that tell the two warnings apart.
    boxes.texts = {{11133, "short"}, {11134, "names"}};
    boxes.shown.clear();
    (void)send(kOutputMsgCheckTrackLength);
    (void)send(kOutputMsgCheckTrackNames);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, "short");
    EXPECT_EQ(boxes.shown[1].text, "names");

    // Settings on the temporary hives: absent values leave the output alone.
    uint32_t value = 77;
    EXPECT_FALSE(rig.controller.GetEnableTQR(&value));
    EXPECT_EQ(value, 77u);
    // A stored 0 must differ from an absent value: the getter then returns true and overwrites the
    // 77.
    EXPECT_TRUE(rig.controller.SetEnableTQR(0));
    EXPECT_TRUE(rig.controller.GetEnableTQR(&value));
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(rig.controller.SetWaveFileOutputDir("/music/out"));
    std::string dir;
    EXPECT_TRUE(rig.controller.GetWaveFileOutputDir(&dir));
    EXPECT_EQ(dir, "/music/out");
    int32_t multi = 5;
    // Unlike GetEnableTQR, this getter writes its output even when the value is absent: 5 becomes
    // 0.
    EXPECT_FALSE(rig.controller.GetLibraryMultiChannels(&multi));
    EXPECT_EQ(multi, 0);
    // Neither of the two folder levels exists yet; asking for the path has to create both.
    const fs::path temp = rig.hives.Root() / "images" / "deep";
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    ASSERT_TRUE(settings.WriteString("MasteringTempPath", temp.string(), true));
    std::string path;
    EXPECT_TRUE(rig.controller.GetMasteringTempPath(&path));
    EXPECT_EQ(path, temp.string());
    EXPECT_TRUE(fs::is_directory(temp));

    // Extensible WAVE: selectable for 24-bit stereo (saved on first ask), fixed otherwise.
    int32_t extensible = -1, selectable = -1;
    (void)rig.controller.SetOutputBitsPerSample(24);
    // Both outputs start at -1, a value the call does not give, so the checks show that they were
    // written.
    rig.controller.GetUseExtensible(&extensible, &selectable);
    EXPECT_EQ(extensible, 1);
    EXPECT_EQ(selectable, 1);
    rig.controller.SetUseExtensible(0);
    rig.controller.GetUseExtensible(&extensible, &selectable);
    EXPECT_EQ(extensible, 0);
    (void)rig.controller.SetOutputChannels(6);
    // Six channels override the 0 the user chose: extensible reads 1 and can no longer be
    // selected.
    rig.controller.GetUseExtensible(&extensible, &selectable);
    EXPECT_EQ(extensible, 1);
    EXPECT_EQ(selectable, 0);
    rig.Pump();
}

namespace {

// A catalogue whose entries and plug-in bindings a test sets.
struct FakeCatalogue final : ILDOutputEffectCatalogue {
    HRESULT GetEffectCatalogue(std::vector<TLDOutputEffectEntry>& out) override
    {
        // Counts the requests, which shows whether the controller kept its unit or looked for one
        // again.
        ++asked;
        // The entries are handed out even with a failing result, so a controller that ignored the
        // result would be caught using them.
        out = entries;
        return result;
    }
    HRESULT BindPluginUnit(const TLDOutputEffectEntry& entry, CPluginEffectUnit* unit) override
    {
        // Noted before the answer is given, so failed attempts are listed too.
        bound.push_back(entry.index);
        return unit != nullptr && entry.list == 1 ? S_OK : E_FAIL; // list 1 binds, others fail
    }
    std::vector<TLDOutputEffectEntry> entries;
    HRESULT result = S_OK;
    int asked = 0;
    std::vector<int> bound;
};

} // namespace

// Checks which catalogue entry becomes the downmix unit, and that a failed choice is not
// remembered.
TEST(OutputController, ChoosesTheDownmixFromTheCatalogue)
{
    enum class Unit { None, Plugin, Surround };
    using E = TLDOutputEffectEntry;
    // An entry qualifies by a name that contains the downmix's words in either case, by 6 inputs
    // and 2 outputs, and by its kind. In the second case entry 1 fails on its outputs, 2 on its
    // kind and 3 on its name, which leaves 4. The list in bound holds the plug-ins that were
    // tried: 10 fails, 11 binds, and a surround entry is never bound.
    struct Case {
        const char* name;
        std::vector<E> entries;
        HRESULT result;
        Unit unit;
        std::vector<int> bound;
    } cases[] = {
        {"plug-in that binds after one that does not",
         {{E::kVst, "Quenvar Downmix", 6, 2, 0, 10}, {E::kDx, "QUENVAR DOWNMIX DX", 6, 2, 1, 11},
          {E::kSurround, "Quenvar Downmix", 6, 2, 1, 12}},
         S_OK, Unit::Plugin, {10, 11}},
        {"surround unit; wrong channels and other kinds passed over",
         {{E::kSurround, "Quenvar Downmix", 6, 6, 1, 1}, {4, "Quenvar Downmix", 6, 2, 1, 2},
          {E::kVst, "Other mixer", 6, 2, 1, 3}, {E::kSurround, "The Quenvar Downmix 5.1", 6, 2, 1, 4}},
         S_OK, Unit::Surround, {}},
        {"no plug-in binds", {{E::kVst, "Quenvar Downmix", 6, 2, 0, 5}}, S_OK, Unit::None, {5}},
        {"no downmix offered", {{E::kSurround, "Upmix", 2, 6, 1, 6}}, S_OK, Unit::None, {}},
        {"catalogue fails", {{E::kSurround, "Quenvar Downmix", 6, 2, 1, 7}}, E_FAIL, Unit::None, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FakeCatalogue catalogue;
        catalogue.entries = c.entries;
        catalogue.result = c.result;
        rig.controller.SetEffectCatalogueSource([&] { return &catalogue; });
        CEffectUnit* unit = rig.controller.GetDownmixUnit();
        EXPECT_EQ(catalogue.bound, c.bound);
        // The class of the unit shows which way was taken: a plug-in entry gives a hosted unit, a
        // surround entry the built-in mixdown.
        switch (c.unit) {
        case Unit::None: EXPECT_EQ(unit, nullptr); break;
        case Unit::Plugin: EXPECT_NE(dynamic_cast<CPluginEffectUnit*>(unit), nullptr); break;
        case Unit::Surround: EXPECT_NE(dynamic_cast<CMixdownEffectUnit*>(unit), nullptr); break;
        }
        // A unit once made is kept; without one the catalogue is asked again.
        EXPECT_EQ(rig.controller.GetDownmixUnit(), unit);
        EXPECT_EQ(catalogue.asked, unit != nullptr ? 1 : 2);
    }
    // Without an edit controller there is no catalogue and no unit.
    Rig rig;
    rig.controller.SetEffectCatalogueSource([] { return static_cast<ILDOutputEffectCatalogue*>(nullptr); });
    EXPECT_EQ(rig.controller.GetDownmixUnit(), nullptr);
}

// A high-resolution source stays one whatever word length the output is set to: a CD
// format master (16 bits) of a 24-bit project may use the noise-shaped reduction.
TEST(OutputController, HighResolutionFollowsTheProjectNotTheOutput)
{
    // The last pair is the counterpart: raising a 16-bit project to a 24-bit output does not make
    // its source high resolution.
    const struct {
        int projectBits, outputBits, high;
    } cases[] = {{24, 24, 1}, {24, 16, 1}, {16, 16, 0}, {16, 24, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.projectBits) + " to " + std::to_string(c.outputBits));
        Rig rig;
        // The rig handed the project over at 16 bits, so it is given again after the change. The
        // output's word length is set last, so that it stands against the project's own.
        rig.project->SetAudioFormat(2, c.projectBits, 44100);
        rig.controller.SetProject(rig.project.get());
        (void)rig.controller.SetOutputBitsPerSample(c.outputBits);
        // -1 is neither answer, so the comparison below shows that the call wrote its result.
        int32_t high = -1;
        ASSERT_EQ(rig.controller.IsHighResolutionSource(&high), S_OK);
        EXPECT_EQ(high, c.high);
    }
}
