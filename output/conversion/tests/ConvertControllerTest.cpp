/*
 * Drives the conversion controller through runs with a scripted output device and, unless a case
 * leaves it out, the real linked sound pool. A run opens the controller, names source and target,
 * starts, and then hands the device's and pool's notices straight to the message handler, so no
 * message loop is needed. The fixture's one source project is reused from run to run, which relies
 * on Close giving it back its layout. The last tests cover progress figures, new targets, project
 * files and folder sizes.
 */
#include "output/conversion/CLDControllerConvertImp.h"

#include "effects/CEffectHost.h"
#include "effects/units/CBusEffectUnits.h"
#include "effects/units/CPluginEffectUnit.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtSong.h"
#include "output/controllers/tests/OutputTestSupport.h"
#include "output/conversion/tests/ConvertTestSupport.h"
#include "shell/stage/RegisteredMessages.h"
#include "soundpool/CBwSoundPool.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace convtest;
using output_test::FakeBinding;
using output_test::FakeDevice;

constexpr int kPcm = CLDProject::kModePcm;
constexpr int kDsd = CLDProject::kModeDsd;

// Matches the whole recorded text. A call logged with its argument, such as
// "IsEnoughHardDiskFreeSpace 176400", is not found by its name alone.
bool Called(const FakeDevice& device, const std::string& name)
{
    return std::find(device.calls.begin(), device.calls.end(), name) != device.calls.end();
}

// The notice travels as a pointer to a local in lParam. That works because HandleMessage runs
// before this function returns; a queued message would find the local gone.
void PostDeviceEvent(CLDControllerConvertImp& controller, int32_t kind, int32_t code)
{
    CMdNotifyInfo info{kind, code, 0};
    platform::Message message;
    message.id = g_msgConvertRenderNotify;
    message.lParam = reinterpret_cast<intptr_t>(&info);
    (void)controller.HandleMessage(message);
}

// Unlike the device's notice, the pool's carries its bare code in wParam, with no structure behind
// it.
void PostPoolEvent(CLDControllerConvertImp& controller, uintptr_t code)
{
    platform::Message message;
    message.id = g_msgConvertImportNotify;
    message.wParam = code;
    (void)controller.HandleMessage(message);
}

class ConvertControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        pooltest::WriteTone(files.File("take.wav"), 2, 16, 44100, 44100);
        // Two divisions cut the song into three tracks, hence three rows of texts. The fades of
        // 441 and 882 frames last 10 and 20 ms at 44100, and the two curves differ so that a swap
        // would show.
        shape = {{10000, 30000}, 441, 882, 1, 2, {{"One", "A", "G"}, {"Two", "B", "H"}, {"Three", "C", "I"}}};
        source = MakeSource(kPcm, 2, 16, 44100, files.File("take.wav"), shape, "Album");
        // Taken before any controller touches the source; the later checks for an untouched layout
        // compare with this.
        before = ReadLayout(source->Model());
    }
    // A null argument picks the usual part: the fake device or the real pool. The controller only
    // borrows the effect host, which as a fixture member outlives the controllers made in a test.
    std::unique_ptr<CLDControllerConvertImp> Controller(std::unique_ptr<IDevrixBinding> devrix = nullptr,
                                                        std::unique_ptr<IBwSoundPoolBinding> pool = nullptr)
    {
        if (!devrix)
            devrix = std::make_unique<FakeBinding>(&device, &destroyed);
        if (!pool)
            pool = MakeLinkedSoundPoolBinding();
        return std::make_unique<CLDControllerConvertImp>(std::move(devrix), std::move(pool), &host);
    }
    // A target of the other kind in its own folder of the work folder.
    std::unique_ptr<CLDModelProject> Target(CLDControllerConvertImp& controller, int mode)
    {
        auto target = controller.GetConvertTarget("Converted");
        EXPECT_NE(target, nullptr);
        const fs::path folder = sandbox.work / "Converted";
        fs::create_directories(folder);
        target->SetFolder(folder.string());
        target->SetFileName("Converted");
        target->SetMode(mode);
        // Twice the source's 44100, so that positions carried over without the rate factor would
        // be seen.
        if (mode == kPcm)
            target->SetAudioFormat({2, 24, 88200});
        return target;
    }

    Sandbox sandbox;
    pooltest::TempDir files;
    CEffectHost host;
    // Null until a fake binding, which is given this pointer's address, fills it in.
    FakeDevice* device = nullptr;
    int destroyed = 0;
    SourceShape shape;
    std::unique_ptr<CLDModelProject> source;
    Layout before;
};

// Runs each start outcome against the same source. A case that failed to restore it would upset
// the cases after it.
TEST_F(ConvertControllerTest, StartFailuresGiveTheirCodesAndLeaveTheSourceAsItWas)
{
    const std::string empty = files.Folder() + "none";
    fs::create_directories(empty);
    struct Case {
        const char* name;
        bool noDevrix, noPool;
        int targetMode;
        // What the fake device answers: 1 in the first means too little disk space, and the second
        // is the error number that the controller turns into its own code when the start fails.
        int32_t shortOfSpace, lastError;
        HRESULT startResult, expected;
    };
    const Case cases[] = {
        {"Devrix missing", true, false, kDsd, 0, 0, S_OK, E_FAIL},
        {"pool missing", false, true, kDsd, 0, 0, S_OK, E_FAIL},
        {"short of disk space", false, false, kDsd, 1, 0, S_OK, kConvertShortOfDisk},
        {"start fails, file too large", false, false, kDsd, 0, 9, E_FAIL, kConvertFileTooLarge},
        {"start fails, drive", false, false, kPcm, 0, 10, E_FAIL, kConvertDriveFailed},
        {"start fails, disk space", false, false, kPcm, 0, 11, E_FAIL, kConvertShortOfDisk},
        {"start fails, other", false, false, kPcm, 0, 6, E_FAIL, kConvertFailed},
        {"starts", false, false, kDsd, 0, 0, S_OK, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder exists but holds no library, so this binding has nothing to load.
        auto controller = Controller(c.noDevrix ? MakeDevrixModuleBinding(empty) : nullptr,
                                     c.noPool ? std::make_unique<NoPoolBinding>() : nullptr);
        auto target = Target(*controller, c.targetMode);
        // With a library missing, Open must fail, StartConvert must refuse as well, and Close must
        // still be callable. The table's expected code is not read for these rows.
        if (c.noDevrix || c.noPool) {
            EXPECT_EQ(controller->Open(), E_FAIL);
            EXPECT_NE(controller->StartConvert(), S_OK);
            // In the first row no fake binding was made, so there is no device to ask.
            if (device != nullptr) {
                EXPECT_FALSE(Called(*device, "StartMastering"));
            }
            (void)controller->Close();
            continue;
        }
        ASSERT_EQ(controller->Open(), S_OK);
        // The answers are set before SetProjects and StartConvert, so that they are in place when
        // the controller asks.
        device->shortOfSpace = c.shortOfSpace;
        device->lastError = c.lastError;
        device->results["StartMastering"] = c.startResult;
        ASSERT_EQ(controller->SetProjects(source.get(), target.get()), S_OK);
        EXPECT_EQ(controller->StartConvert(), c.expected);
        // Checked in the short-of-space case too, so the target kind must reach the device even
        // when StartMastering is not called.
        EXPECT_EQ(device->flags, c.targetMode == kPcm ? MD_TARGET_WAV : MD_TARGET_DSD);
        // The render sees one undivided, unfaded stretch per edit track.
        const Layout flat = ReadLayout(source->Model());
        // This holds after a failed start as well: the source stays flattened until Close puts its
        // layout back.
        EXPECT_TRUE(flat.divisions.empty());
        EXPECT_EQ(flat.sections.size(), 1u);
        EXPECT_EQ(flat.outputTracks, 1);
        EXPECT_EQ(flat.fadeIn, 0);
        // A DSD target needs four bytes a frame.
        EXPECT_TRUE(Called(*device, "IsEnoughHardDiskFreeSpace " +
                                        std::to_string(c.targetMode == kDsd ? 44100 * 4 : 0)));
        // Too little space ends the run before the device is started, whereas a start that fails
        // is still recorded as a call. A PCM target asks about space too, but with a size of 0.
        EXPECT_EQ(Called(*device, "StartMastering"), c.shortOfSpace == 0);
        EXPECT_EQ(controller->Close(), S_OK);
        EXPECT_EQ(ReadLayout(source->Model()), before);
    }
}

// Plays a scripted series of notices after a good start and checks that the callback hears the
// ending a single time, with the right code, and that the device is flushed when the run ends.
TEST_F(ConvertControllerTest, RunEndingsReachTheCallbackOnce)
{
    // The folder that Target creates, so the scripts can write their rendered files into it.
    const std::string converted = (sandbox.work / "Converted").string();
    struct Case {
        const char* name;
        int targetMode;
        std::function<void(CLDControllerConvertImp&, FakeDevice&)> run;
        std::vector<std::string> heard;
        HRESULT error;
        bool flushed;
    };
    const Case cases[] = {
        {"render cancelled", kDsd, [](auto& c, auto&) { PostDeviceEvent(c, kMdNotifyFiles, kMdCodeStopped); },
         {"cancelled"}, S_OK, true},
        {"render failed", kDsd, [](auto& c, auto&) { PostDeviceEvent(c, kMdNotifyFiles, kMdCodeFailed); },
         {"error"}, kConvertFailed, true},
        {"other kinds and codes are ignored", kDsd,
         [](auto& c, auto&) {
             // A finished disc is not a finished file render, and progress is no ending, so
             // neither may reach the callback or flush the device.
             PostDeviceEvent(c, kMdNotifyDisc, kMdCodeFinished);
             PostDeviceEvent(c, kMdNotifyFiles, kMdCodeProgress);
         },
         {}, S_OK, false},
        {"rendered file cannot be imported", kPcm,
         [&](auto& c, FakeDevice& d) {
             // This file is never written, so the import fails once the render reports its end.
             // The "progress" heard before the error comes from the started notice, which the
             // other rows do not send.
             d.registered = {converted + "/missing.wav"};
             PostDeviceEvent(c, kMdNotifyFiles, kMdCodeStarted);
             PostDeviceEvent(c, kMdNotifyFiles, kMdCodeFinished);
         },
         {"progress", "error"}, kConvertFailed, true},
        {"import cancelled", kDsd,
         [&](auto& c, FakeDevice& d) {
             pooltest::WriteSilentDsf(converted + "/01-One.dsf", 44100);
             d.registered = {converted + "/01-One.dsf"};
             PostDeviceEvent(c, kMdNotifyFiles, kMdCodeFinished);
             PostPoolEvent(c, eBwSpConvertStopped);
             // A late end of the stopped import changes nothing.
             PostPoolEvent(c, eBwSpConvertEnded);
         },
         {"cancelled"}, S_OK, true},
        {"import stopped by the user", kDsd,
         [&](auto& c, FakeDevice& d) {
             pooltest::WriteSilentDsf(converted + "/01-One.dsf", 44100);
             d.registered = {converted + "/01-One.dsf"};
             PostDeviceEvent(c, kMdNotifyFiles, kMdCodeFinished);
             // Stop and the pool's notice that follows it must together give one "cancelled", not
             // two.
             EXPECT_EQ(c.Stop(), S_OK);
             PostPoolEvent(c, eBwSpConvertStopped);
         },
         {"cancelled"}, S_OK, true},
        {"files used as rendered build the target at once", kPcm,
         [&](auto& c, FakeDevice& d) {
             // The file already has the target's format of 2 channels, 24 bits and 88200, so no
             // pool notice is needed: "finished" is heard within the device's message.
             pooltest::WriteTone(converted + "/01-One.wav", 2, 24, 88200, 88200);
             d.registered = {converted + "/01-One.wav"};
             PostDeviceEvent(c, kMdNotifyFiles, kMdCodeFinished);
         },
         {"finished"}, S_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = Controller();
        auto target = Target(*controller, c.targetMode);
        RecordingCallback callback;
        ASSERT_EQ(controller->Open(), S_OK);
        controller->SetCallback(&callback);
        ASSERT_EQ(controller->SetProjects(source.get(), target.get()), S_OK);
        ASSERT_EQ(controller->StartConvert(), S_OK);
        c.run(*controller, *device);
        EXPECT_EQ(callback.heard, c.heard);
        EXPECT_EQ(callback.error, c.error);
        EXPECT_EQ(Called(*device, "FlushMastering"), c.flushed);
        // Has to come before the loop body ends: the callback and the target are destroyed ahead
        // of the controller, which holds plain pointers to both.
        EXPECT_EQ(controller->Close(), S_OK);
        EXPECT_EQ(ReadLayout(source->Model()), before);
        if (c.heard == std::vector<std::string>{"finished"}) {
            // The target has the source's layout at twice the rate.
            const Layout got = ReadLayout(target->Model());
            // Positions and fade lengths scale by 88200 / 44100 = 2, so 10000 becomes 20000 and
            // 441 becomes 882. Curves and texts are carried over unscaled.
            EXPECT_EQ(got.divisions, (std::vector<double>{20000, 60000}));
            EXPECT_EQ(got.fadeIn, 882);
            EXPECT_EQ(got.fadeOut, 1764);
            EXPECT_EQ(got.fadeInCurve, 1);
            EXPECT_EQ(got.fadeOutCurve, 2);
            EXPECT_EQ(got.tracks, before.tracks);
            EXPECT_EQ(got.outputTracks, 3);
            ASSERT_EQ(got.sections.size(), 3u);
            // A section ends on its division and the next starts one frame later, so 20000 is
            // followed by 20001.
            EXPECT_EQ(got.sections[0].second, 20000);
            EXPECT_EQ(got.sections[1].first, 20001);
            EXPECT_EQ(got.sections[1].second, 60000);
            EXPECT_EQ(got.sections[2].first, 60001);
        }
        // Clears the written files so that one case's render cannot serve the next; Target makes
        // the folder again.
        fs::remove_all(converted);
    }
}

// A DSD target has two stages, render and import, each worth half: (50 + 0) / 2 = 25 %, and the
// device's 10 s become 20 s. A PCM target passes the device's figures through. No run has to be
// started for this.
TEST_F(ConvertControllerTest, ProgressCombinesDeviceAndPoolForADsdTarget)
{
    for (int mode : {kPcm, kDsd}) {
        SCOPED_TRACE(mode);
        auto controller = Controller();
        auto target = Target(*controller, mode);
        ASSERT_EQ(controller->Open(), S_OK);
        ASSERT_EQ(controller->SetProjects(source.get(), target.get()), S_OK);
        // Starting at -1 shows up an output that GetProgress leaves unwritten.
        int percent = -1, seconds = -1;
        EXPECT_EQ(controller->GetProgress(&percent, &seconds), S_OK);
        // The device says 50 % with 10 s left; the pool has not started (0 %).
        EXPECT_EQ(percent, mode == kPcm ? 50 : 25);
        EXPECT_EQ(seconds, mode == kPcm ? 10 : 20);
        (void)controller->Close();
    }
}

TEST_F(ConvertControllerTest, TargetsFilesAndFolderSizes)
{
    // Open is not called: making, saving and opening projects and measuring folders need neither
    // the device nor the pool.
    auto controller = Controller();
    // An empty name names the target; it lies in the work folder's new-project folder.
    auto target = controller->GetConvertTarget("");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetName(), "ConverTarget");
    EXPECT_EQ(fs::path(target->GetFolder()), sandbox.work / "New Project");
    EXPECT_TRUE(fs::is_directory(sandbox.work / "New Project"));
    // Its bus converts 2 to 6 with the plug-in unit and 6 to 2 with the mixdown.
    CMtBus* bus = target->Model().GetManager()->GetSong()->GetBus();
    EXPECT_NE(dynamic_cast<CPluginEffectUnit*>(bus->GetSurroundConverter(0)), nullptr);
    EXPECT_NE(dynamic_cast<CMixdownEffectUnit*>(bus->GetSurroundConverter(1)), nullptr);
    EXPECT_NE(bus->GetMasterChain(0), nullptr);
    EXPECT_NE(bus->GetMasterChain(1), nullptr);
    EXPECT_EQ(target->GetAudioFormat(), (LDAudioFormat{2, 16, 44100}));

    // Saved, it opens again; a path of 260 characters does not.
    fs::path folder = sandbox.work;
    const std::string file = "Saved";
    // The path's length without the padding folder: work folder, separator, "Saved", ".smp" and
    // the second separator. For a work folder of 20 characters that is 31, so 228 letters of
    // padding bring the path to 259.
    const size_t fixed = folder.string().size() + 1 + file.size() + 4 + 1;
    // Keeps the unsigned subtraction below from wrapping round to a huge padding.
    ASSERT_LT(fixed, 259u);
    folder /= std::string(259 - fixed, 'd');
    fs::create_directories(folder);
    target->SetFolder(folder.string());
    target->SetFileName(file);
    ASSERT_TRUE(controller->SaveProject(*target));
    EXPECT_EQ(target->GetFileName(), "Saved.smp");
    const std::string path = (folder / "Saved.smp").string();
    ASSERT_EQ(path.size(), 259u);
    EXPECT_NE(controller->OpenProjectFile(path), nullptr);
    // Lengthens the folder's name by one letter, so the path has 260 characters while the copied
    // file is the same; only the length can make it fail.
    const fs::path longer = folder.string() + "e";
    fs::create_directories(longer);
    fs::copy_file(path, longer / "Saved.smp");
    sandbox.messages.shown.clear();
    EXPECT_EQ(controller->OpenProjectFile((longer / "Saved.smp").string()), nullptr);
    EXPECT_EQ(sandbox.Shown(), std::vector<std::string>{"12012"});

    // A file that is no project, and one without a bus of its own and no default bus.
    const std::string bad = files.File("bad.smp");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is opened.
    std::ofstream(bad) << "not a project";
    sandbox.messages.shown.clear();
    EXPECT_EQ(controller->OpenProjectFile(bad), nullptr);
    EXPECT_EQ(sandbox.Shown(), std::vector<std::string>{"12005"});
    CLDControllerConvertImp hostless(std::make_unique<FakeBinding>(&device, &destroyed), MakeLinkedSoundPoolBinding(),
                                     nullptr);
    // The same file opened above with an effect host, so the refusal comes from the missing host.
    EXPECT_EQ(hostless.OpenProjectFile(path), nullptr);

    // Folder sizes: plain files in whole KiB; no sub-folders, no links.
    const fs::path sized = files.File("sized");
    fs::create_directories(sized / "sub");
    std::ofstream(sized / "a", std::ios::binary) << std::string(1, 'x');
    std::ofstream(sized / "b", std::ios::binary) << std::string(2048, 'x');
    std::ofstream(sized / "sub" / "c", std::ios::binary) << std::string(4096, 'x');
    fs::create_symlink(sized / "b", sized / "link");
    // 1 + 2048 bytes is just over 2 KiB and rounds up to 3. Counting the sub-folder's file would
    // add 4 and following the link 2.
    EXPECT_EQ(controller->GetFolderSizeKB(sized.string()), 3u);
}

} // namespace
