/*
 * Drives the configuration controller through its public calls, with fakes that log or count what
 * reaches them. The fixture gives the controller a play and record manager and a project; tests
 * that need a DSD manager or a metadata lookup set these themselves. Uses of the device engine are
 * counted when taken and when given back, so a forgotten release leaves a number other than zero.
 * The controller keeps plain pointers to the fakes, which is why a lookup is unset before it goes
 * out of scope.
 */
#include "devices/drivers/CLDControllerConfigImp.h"

#include "devices/drivers/FormatLists.h"
#include "devices/tests/RecordTestSupport.h"
#include "metadata/tests/NullMetaDataLookup.h"
#include "playrec/device-engine/CBWAudioDeviceEngine.h"
#include "playrec/dsd/CBWDSDProcessManager.h"

#include <QImage>
#include <QPainter>
#include <QRect>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// A device engine that lists the given driver types and counts the pages it opens.
class FakeEngine final : public CBWAudioDeviceEngine {
public:
    // The position in this list is the index the controller has to find: with "DS" first, the
    // DirectSound page is page 0.
    std::vector<std::string> types;
    // -1 means that no page was opened; the others count the calls.
    int opened = -1, begins = 0, applies = 0, closes = 0;

    HRESULT GetDriverTypeNames(std::vector<std::string>& out) const override
    {
        out = types;
        return S_OK;
    }
    // Accepts any index, so a failure seen by a test comes from the controller's own search
    // through the types.
    HRESULT OpenSettingsPage(int index, void*, int, int) override
    {
        opened = index;
        return S_OK;
    }
    HRESULT BeginSetup() override
    {
        ++begins;
        return S_OK;
    }
    HRESULT ApplySetup() override
    {
        ++applies;
        return S_OK;
    }
    HRESULT CloseSettingsPage(int*) override
    {
        ++closes;
        return S_OK;
    }
    // From here on the answers are fixed and out parameters stay unwritten. The engine claims to
    // be open, but with no driver selected, no page and no stream.
    HRESULT CancelSettingsPage(int*) override { return S_OK; }
    bool IsOpen() const override { return true; }
    std::string GetMmeTypeName() const override { return {}; }
    std::string GetDsTypeName() const override { return {}; }
    std::string GetAsioTypeName() const override { return {}; }
    bool SelectFamilyDriver(const std::string&) override { return false; }
    HRESULT Open(void*, const std::string&) override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    HRESULT SelectDriver(const std::string&, const std::string&) override { return S_OK; }
    HRESULT SelectDriverAt(int) override { return S_OK; }
    HRESULT ReleaseDriver(int*) override { return S_OK; }
    HRESULT GetDriverFolder(std::string&) const override { return S_OK; }
    HRESULT GetParentWindow(void**) const override { return S_OK; }
    HRESULT GetDriverCount(int*) const override { return S_OK; }
    HRESULT GetDriverNamesOfType(const std::string&, std::vector<std::string>&) const override { return S_OK; }
    HRESULT GetDriverNames(std::vector<std::string>&) const override { return S_OK; }
    HRESULT GetTypeNamesOfDriver(const std::string&, std::vector<std::string>&) const override { return S_OK; }
    bool IsDriverSelected() const override { return false; }
    HRESULT GetDriverSettingsByName(DriverDeviceRecord*, const std::string&, const std::string&) const override { return S_OK; }
    HRESULT GetDriverSettings(DriverDeviceRecord*, int) const override { return S_OK; }
    HRESULT GetSelectedDriverIndex(int*) const override { return S_OK; }
    HRESULT OpenSettingsPageByName(const std::string&, const std::string&, void*, int, int) override { return S_OK; }
    HRESULT GetSettingsPageSizeByName(int*, int*, const std::string&, const std::string&) override { return S_OK; }
    HRESULT GetSettingsPageSize(int*, int*, int) override { return S_OK; }
    bool IsSettingsPageOpen() const override { return false; }
    bool IsDeviceOpen() const override { return false; }
    bool IsStreaming() const override { return false; }
    HRESULT GetDsDeviceNames(std::string*, std::string*) override { return S_OK; }
    HRESULT GetMmeDeviceNames(std::string*, std::string*) override { return S_OK; }
    HRESULT GetAsioDeviceNames(std::string*, std::string*) override { return S_OK; }
    HRESULT GetFamilyDeviceNames(const std::string&, std::string*, std::string*) override { return S_OK; }
    int GetFramesPerBuffer() const override { return 0; }
    HRESULT GetChannelMaps(std::vector<uint32_t>&, std::vector<uint32_t>&) const override { return S_OK; }
};

// A manager that hands out counted uses of the engine.
class EngineManager final : public FakePlayRecordManager {
public:
    FakeEngine engine;
    // Uses taken minus uses given back; zero once the controller holds none.
    int uses = 0;
    CBWAudioDeviceEngine* GetAudioDeviceEngine() override
    {
        ++uses;
        return &engine;
    }
    // Clears the holder's pointer, so a second release through the same pointer is not counted
    // again.
    void ReleaseAudioDeviceEngine(CBWAudioDeviceEngine** held) override
    {
        if (held != nullptr && *held != nullptr) {
            --uses;
            *held = nullptr;
        }
    }
};

class ConfigFixture : public recordtest::RecordFixture {
protected:
    // Declared before the controller, so the manager outlives it.
    EngineManager pcm;
    CLDControllerConfigImp config;

    void SetUp() override
    {
        RecordFixture::SetUp();
        // Neither a DSD manager nor a lookup is set here, and the tests of a missing lookup rely
        // on that.
        config.SetPCMPlayRecordManager(&pcm);
        config.SetModelProject(&project);
    }
};

// A manager whose monitor ends a while after Stop, on its own thread, as the recorder's does.
class SlowStoppingManager final : public FakePlayRecordManager {
public:
    // Set while the monitor runs, so it starts set. Manual reset keeps a wait on it from changing
    // the state.
    platform::Event monitor{platform::EventReset::Manual, true};
    std::thread stopper;
    // The thread uses the event and must be joined before the members go; destroying a joinable
    // thread would also end the process.
    ~SlowStoppingManager() override
    {
        if (stopper.joinable())
            stopper.join();
    }
    // Returns at once, while the event is reset 300 ms later on another thread. It may be called
    // only once per manager, because assigning to a thread that is still joinable terminates the
    // process.
    HRESULT Stop() override
    {
        stopper = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            monitor.Reset();
        });
        return S_OK;
    }
    // Lends out the manager's own event; the caller must not delete it.
    HRESULT GetMonitorEvent(platform::Event** event) override
    {
        *event = &monitor;
        return S_OK;
    }
};

TEST(ConfigController, StopAndWaitReturnsOnlyOnceTheMonitorHasEnded)
{
    // Comes before the controller, so it is destroyed after it.
    SlowStoppingManager manager;
    CLDControllerConfigImp config;
    config.SetDSDPlayRecordManager(&manager); // no project: the DSD manager is the current one
    // A controller that returned straight after Stop would come back within the 300 ms and find
    // the event still set.
    EXPECT_EQ(config.StopAndWait(), S_OK);
    EXPECT_FALSE(manager.monitor.IsSet()) << "StopAndWait returned while the monitor was still running";
}

TEST(FormatLists, FillInTheirOrderAfterEmptying)
{
    // Each list starts with a foreign entry, which must be gone after filling.
    std::vector<std::string> bits{"x"}, rates{"y"};
    std::vector<unsigned> channels{9};
    EXPECT_EQ(FillBitsPerSampleList(bits), S_OK);
    EXPECT_EQ(FillSampleRateList(rates), S_OK);
    EXPECT_EQ(FillChannelCountList(channels), S_OK);
    EXPECT_EQ(bits, (std::vector<std::string>{"24", "16"}));
    // Rates run from the highest down, while the channel counts below go up, so the order is part
    // of what is checked.
    EXPECT_EQ(rates, (std::vector<std::string>{"192000", "176400", "96000", "88200", "48000", "44100"}));
    EXPECT_EQ(channels, (std::vector<unsigned>{2, 6}));
}

TEST_F(ConfigFixture, TheFullMeterLightsTwoHundredPixelsAndLeavesOneColumnBeforeTheBack)
{
    // Front red, back blue, 210 wide: the back part starts at left + 201 with width 2.
    const std::filesystem::path images = std::filesystem::path(folder.Path()) / "LevelMeter" / "Horz";
    std::filesystem::create_directories(images);
    // Plain colours in a bitmap without compression loss, so the pixels can be compared exactly.
    QImage front(210, 4, QImage::Format_RGB32), back(210, 4, QImage::Format_RGB32);
    front.fill(Qt::red);
    back.fill(Qt::blue);
    ASSERT_TRUE(front.save(QString::fromStdString((images / "front.bmp").string())));
    ASSERT_TRUE(back.save(QString::fromStdString((images / "back.bmp").string())));
    int w = 0, h = 0;
    // Without images the size is 0 by 0 rather than an error.
    config.GetLevelMeterSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(0, 0));
    ASSERT_EQ(config.LoadLevelMeterBitmapsFrom(folder.Path()), S_OK);
    config.GetLevelMeterSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(210, 4));

    QImage target(220, 4, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        // The painter has to end before the pixels of its image are read, hence the block around
        // it.
        QPainter painter(&target);
        // The rectangle is 203 wide and starts at 5, away from the edge, so drawing that ignored
        // the left offset would show.
        config.DrawLevelMeter(painter, QRect(5, 0, 203, 4), 1.0f);
    }
    for (int x = 0; x < 220; ++x) {
        const QRgb pixel = target.pixel(x, 1);
        QRgb expected = qRgb(255, 255, 255);
        // Full level covers the 200 columns 5 to 204. Column 205 stays white, then the back fills
        // 5 + 201 = 206 and 207, where the rectangle ends. Everything else must be untouched.
        if (x >= 5 && x < 205)
            expected = qRgb(255, 0, 0);
        else if (x >= 206 && x < 208)
            expected = qRgb(0, 0, 255);
        ASSERT_EQ(pixel, expected) << "column " << x;
    }
}

TEST_F(ConfigFixture, AMissingAsioModuleIsNamedAndTheDirectSoundPageStillOpens)
{
    pcm.engine.types = {"DS", "MME"};
    int index = 7;
    // The flag asks for the ASIO page, and the engine lists no such type. The index must be
    // overwritten with -1, so that the 7 from before is not taken for a page.
    EXPECT_EQ(config.OpenDriverSettingsPage(nullptr, true, index, 0, 0), E_FAIL);
    EXPECT_EQ(index, -1);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "BWAsioDriverGUI.so not found.");
    // The same call for DirectSound must work right after the failure and without another message
    // box in between.
    EXPECT_EQ(config.OpenDriverSettingsPage(nullptr, false, index, 0, 0), S_OK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(pcm.engine.opened, 0);
}

TEST_F(ConfigFixture, TheDriverSetupGivesBackEveryUseOfTheEngine)
{
    pcm.engine.types = {"ASIO", "DS"};
    EXPECT_EQ(config.CloseDriverSettingsPage(0), S_OK); // before any set-up: nothing
    EXPECT_EQ(pcm.engine.closes, 0);
    ASSERT_EQ(config.BeginDriverSetup(0), S_OK);
    // A second start of the set-up is accepted but must not reach the engine again.
    ASSERT_EQ(config.BeginDriverSetup(0), S_OK);
    EXPECT_EQ(pcm.engine.begins, 1);
    int index = -1;
    ASSERT_EQ(config.OpenDriverSettingsPage(nullptr, true, index, 0, 0), S_OK);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(config.CloseDriverSettingsPage(index), S_OK);
    // Cancelling after the page was closed is harmless and must give back its use as well.
    ASSERT_EQ(config.CancelDriverSettingsPage(index), S_OK);
    ASSERT_EQ(config.EndDriverSetup(0), S_OK);
    ASSERT_EQ(config.CheckDeviceEngine(0, 0), S_OK);
    EXPECT_EQ(pcm.engine.applies, 1);
    // The balance over the whole sequence: each call above that took the engine has to have
    // released it.
    EXPECT_EQ(pcm.uses, 0);
}

TEST_F(ConfigFixture, StoredDsdDriverNamesStopAtTheFirstGap)
{
    PutUser("Settings\\Play Record\\Audio Driver\\DSD", "AsioDsdDriverName0", "First");
    // Number 1 is left out, so reading from 0 upwards ends there and "Third" is never reached.
    PutUser("Settings\\Play Record\\Audio Driver\\DSD", "AsioDsdDriverName2", "Third");
    std::vector<std::string> names;
    ASSERT_EQ(config.GetAsioDsdDriverNames(names), S_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"First"}));
}

TEST_F(ConfigFixture, WithoutALookupTheLookupCallsFail)
{
    // The fixture sets no lookup. The yes or no question answers false, and the calls that would
    // need one answer E_FAIL.
    EXPECT_FALSE(config.IsLookupAvailable());
    EXPECT_EQ(config.CheckLookupOfflineMode(), E_FAIL);
    EXPECT_EQ(config.ConnectLookup(nullptr), E_FAIL);
    std::string language;
    EXPECT_EQ(config.GetLookupLanguage(language), E_FAIL);
    EXPECT_EQ(config.RestartInputMonitor(), E_FAIL); // no record controller
}

// A lookup that logs its two seven-value operations and answers what the test sets.
class ForwardingLookup final : public NullMetaDataLookup {
public:
    std::string log;
    // By default the offline question is answered with a failure code, which the controller takes
    // as online.
    int32_t earlierAnswer = 0, laterAnswer = 0, workOffline = E_FAIL;

    // The fallback of the pair: the controller calls it only when the other operation has failed.
    int32_t ReservedL(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f, intptr_t g) override
    {
        Log("earlier", {a, b, c, d, e, f, g});
        return earlierAnswer;
    }
    int32_t ReservedM(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f, intptr_t g) override
    {
        Log("later", {a, b, c, d, e, f, g});
        return laterAnswer;
    }
    int32_t IsWorkOffline() override { return workOffline; }

private:
    // Writes one entry per call, such as "later 1 2 3 4 5 6 -7;", so order, number of calls and
    // all seven values are compared in one string.
    void Log(const char* which, std::initializer_list<intptr_t> values)
    {
        log += which;
        for (intptr_t v : values)
            log += " " + std::to_string(v);
        log += ";";
    }
};

TEST_F(ConfigFixture, ForwardedLookupCallsFallBackOnlyAfterAFailureAndAnswerTheFirst)
{
    // S_FALSE is a success code, so it must not cause the second call. In the third row the
    // fallback succeeds, and still the first answer, E_FAIL, is the one returned.
    struct Case {
        int32_t later, earlier;
        const char* log;
    };
    const Case cases[] = {
        {0, E_FAIL, "later 1 2 3 4 5 6 -7;"},
        {S_FALSE, E_FAIL, "later 1 2 3 4 5 6 -7;"},
        {E_FAIL, 0, "later 1 2 3 4 5 6 -7;earlier 1 2 3 4 5 6 -7;"},
        {E_INVALIDARG, E_FAIL, "later 1 2 3 4 5 6 -7;earlier 1 2 3 4 5 6 -7;"},
    };
    for (const Case& c : cases) {
        // A new lookup for each row, so each log starts empty.
        ForwardingLookup lookup;
        lookup.laterAnswer = c.later;
        lookup.earlierAnswer = c.earlier;
        config.SetMetadataLookup(&lookup);
        // The last value is negative to show that the sign survives the forwarding.
        EXPECT_EQ(config.ForwardLookupCall(1, 2, 3, 4, 5, 6, -7), c.later) << c.log;
        EXPECT_EQ(lookup.log, c.log);
        config.SetMetadataLookup(nullptr);
    }
}

TEST_F(ConfigFixture, TheLookupIsOnlineUnlessTheNetworkingIsSwitchedOff)
{
    EXPECT_FALSE(config.IsLookupOnline()) << "no lookup";
    ForwardingLookup lookup;
    config.SetMetadataLookup(&lookup);
    lookup.workOffline = E_FAIL; // networking on
    EXPECT_TRUE(config.IsLookupOnline());
    // Success means "yes, working offline", so 0 turns the online answer to false.
    lookup.workOffline = 0; // switched off by the user
    EXPECT_FALSE(config.IsLookupOnline());
    config.SetMetadataLookup(nullptr);
}

} // namespace

namespace {

// The DSD engine manager as the DSD driver page reaches it: a log of driver calls.
class DriverLog final : public CBWDSDProcessManager {
public:
    std::string log;
    HRESULT loadResult = S_OK;

    // Logs the attempt even when it refuses an empty name, so a test can tell a refused call from
    // one never made.
    HRESULT SetString(int id, const std::string& text) override
    {
        log += "name(" + std::to_string(id) + "," + text + ") ";
        return text.empty() ? E_FAIL : S_OK;
    }
    HRESULT ReloadDriver() override { return Log("reload"); }
    // Logs first and then gives the result the test has set, so a failing load leaves its trace
    // too.
    HRESULT LoadDriver() override
    {
        (void)Log("load");
        return loadResult;
    }
    bool OpenDriverPanel() override
    {
        (void)Log("panel");
        return true;
    }

    // The remaining calls give fixed answers and are not logged; a test comparing the log does not
    // notice them.
    int Initialize() override { return 1; }
    HRESULT Uninitialize() override { return S_OK; }
    HRESULT SetMode(int, CBWDSDProcessSink*) override { return S_OK; }
    HRESULT SetObject(int, CBwPlayList*) override { return S_OK; }
    HRESULT SetDouble(int, double) override { return S_OK; }
    HRESULT SetInt(int, int) override { return S_OK; }
    HRESULT StartProcess() override { return S_OK; }
    HRESULT StopProcess() override { return S_OK; }
    HRESULT SetPlayList(CBwPlayList*) override { return S_OK; }
    HRESULT SetTimelineTime(double) override { return S_OK; }
    HRESULT SetElementTime(int, double) override { return S_OK; }
    double GetTimelineTime() const override { return 0; }
    HRESULT GoToPreviousElement() override { return S_OK; }
    HRESULT GoToFirstElement() override { return S_OK; }
    HRESULT GoToNextElement() override { return S_OK; }
    HRESULT GoToLastElement() override { return S_OK; }
    int GetCurrentElement() const override { return 0; }
    HRESULT SetPlayRange(double, double, bool) override { return S_OK; }
    int GetDriverNames(std::vector<std::string>&, int, bool) override { return 0; }
    bool HasDSDCapability() override { return true; }
    int LoadPcmDriverNames(std::vector<std::string>*, int) override { return 0; }
    int LoadDsdDriverNames(std::vector<std::string>*, int) override { return 0; }
    HRESULT SaveDriverNames(const std::vector<std::string>&, const std::vector<int>&, int) override { return S_OK; }
    HRESULT UnloadDriver() override { return S_OK; }
    CProcessProc* GetProcessProc() override { return nullptr; }
    HRESULT Lock() override { return S_OK; }
    HRESULT Unlock() override { return S_OK; }
    HRESULT CloseReferenceFile() override { return S_OK; }
    void HoldNotices() override {}
    int GetDriverInputChannels() const override { return 2; }
    int GetDriverOutputChannels() const override { return 2; }

private:
    // Ends each entry with a space and returns S_OK, so simple overrides can return it directly.
    HRESULT Log(const char* what)
    {
        log += std::string(what) + " ";
        return S_OK;
    }
};

class DsdEngineManager final : public FakePlayRecordManager {
public:
    // Not owned, and null until a test sets it, which plays the case of a DSD manager without an
    // engine manager.
    DriverLog* engine = nullptr;
    bool IsDSD() const override { return true; }
    CBWDSDProcessManager* GetDSDProcessManager() const override { return engine; }
};

} // namespace

TEST_F(ConfigFixture, TheDsdDriverPageReachesTheEngineManagersDriverOnlyInADsdProject)
{
    DriverLog engine;
    DsdEngineManager dsd;
    dsd.engine = &engine;
    config.SetDSDPlayRecordManager(&dsd);

    config.SelectDsdDriver("Deck A"); // a PCM project: nothing
    EXPECT_EQ(engine.log, "");

    project.SetMode(CLDProject::kModeDsd);
    config.SelectDsdDriver("Deck A");
    config.SelectDsdDriver(""); // refused by the engine manager: no reload
    // The empty name is logged but followed by no reload, because SetString answered E_FAIL.
    EXPECT_EQ(engine.log, "name(10,Deck A) reload name(10,) ");

    engine.log.clear();
    EXPECT_TRUE(config.LoadDsdDriver());
    EXPECT_EQ(config.ShowDsdDriverControlPanel(), S_OK);
    // Two loads: one from LoadDsdDriver, the other from the control panel call, which loads the
    // driver before it opens the panel.
    EXPECT_EQ(engine.log, "load load panel ");
    engine.loadResult = E_FAIL;
    EXPECT_FALSE(config.LoadDsdDriver());

    dsd.engine = nullptr; // no engine manager: nothing to load, no panel shown
    EXPECT_FALSE(config.LoadDsdDriver());
    EXPECT_EQ(config.ShowDsdDriverControlPanel(), E_FAIL);
}
