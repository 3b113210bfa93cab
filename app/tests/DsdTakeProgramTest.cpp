// A native DSD take from the window: a DSD project on a machine whose driver list holds a
// clock-paced DSD device. Step 1's "ASIO and RF inputs" lists the device as its ASIO input
// and watches it; a take from the recording panel writes a DSF whose 1-bit streams are the
// ones the device delivered, bit for bit after the device's first buffer.

#include "app/tests/SessionTestSupport.h"
#include "app/tests/SoundFileReading.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "devices/input/CLDControllerInputImp.h"
#include "devices/recording/RecordingParts.h"
#include "model/helpers/CBWRegistry.h"
#include "platform/audio/AudioDriverList.h"
#include "platform/audio/FakeAudioDevice.h"
#include "playrec/CBWPlayRecordManager.h"
#include "shell/controllers/CLDModelProject.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sessiontest;
using startuptest::StartupHostTest;

constexpr double kPi = 3.141592653589793;
constexpr size_t kPeriodBytes = 1764; // 14112 bits: 5 cycles of 1 kHz, 10 of 2 kHz
// The device's buffer: one engine packet of DSD64 (256 positions of 64 bits).
constexpr int32_t kBufferBits = 16384;
constexpr size_t kBufferBytes = kBufferBits / 8;

// One channel's repeating 1-bit stream: a tone of `hz` at `level` modulation by a
// second-order delta-sigma modulator, bits into each byte from its lowest on.
std::vector<unsigned char> TonePeriod(double hz, double level)
{
    std::vector<unsigned char> bytes(kPeriodBytes, 0);
    double first = 0, second = 0;
    for (size_t n = 0; n < kPeriodBytes * 8; ++n) {
        const double y = second >= 0 ? 1.0 : -1.0;
        first += level * std::sin(2 * kPi * hz * static_cast<double>(n) / 2822400.0) - y;
        second += first - y;
        if (y > 0)
            bytes[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
    }
    return bytes;
}

// Each channel's bytes of a DSF's data, in time order.
std::vector<std::vector<unsigned char>> DsfChannelBytes(const fs::path& path)
{
    const std::vector<uint8_t> bytes = pooltest::ReadAll(path.string());
    if (bytes.size() < 92)
        return {};
    const auto channels = static_cast<size_t>(pooltest::Le(bytes, 28 + 24, 4));
    const uint64_t bits = pooltest::Le(bytes, 28 + 36, 8);
    const auto block = static_cast<size_t>(pooltest::Le(bytes, 28 + 44, 4));
    if (channels == 0 || block == 0)
        return {};
    std::vector<std::vector<unsigned char>> out(channels);
    for (size_t at = 92; at + block * channels <= bytes.size(); at += block * channels)
        for (size_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), bytes.begin() + static_cast<ptrdiff_t>(at + c * block),
                          bytes.begin() + static_cast<ptrdiff_t>(at + (c + 1) * block));
    for (auto& channel : out)
        channel.resize(std::min<size_t>(channel.size(), bits / 8));
    return out;
}

TEST_F(StartupHostTest, ANativeDsdTakeFromTheWindowHoldsTheDevicesBits)
{
    UseSoundDevices("pcm.nulltake { type null hint { show on description \"Null take device\" } }\n",
                    "qvld-no-server-" + std::to_string(::getpid()));
    UseWorkFolder(sandbox.Root() / "work");
    UseProgramTexts();
    // The device switches its buffers at its own rate, but never more than a switch ahead of
    // the engine (a device that outruns a worker held up by a loaded machine tears the buffers
    // the worker is still reading, which is the machine's fault and not the road's); its inputs
    // deliver a minute of the two tones (left 1 kHz at 50 % modulation, right 2 kHz at 25 %),
    // then silence.
    using namespace platform::audio;
    auto backend = std::make_shared<FakeAudioBackend>();
    FakeDeviceConfig config;
    config.mode = FakeSwitchMode::Timed;
    config.waitsForHost = true;
    config.keepPlayed = false;
    config.preferredBuffer = kBufferBits;
    auto device = std::make_shared<FakeAudioDevice>("Fake DSD Deck", config);
    backend->Add(device);
    AudioDriverList::Instance().AddBackend(backend);
    struct Remove {
        IAudioBackend* backend;
        ~Remove() { AudioDriverList::Instance().RemoveBackend(backend); }
    } remove{backend.get()};
    const std::vector<unsigned char> periods[2] = {TonePeriod(1000, 0.5), TonePeriod(2000, 0.25)};
    for (int c = 0; c < 2; ++c) {
        std::vector<unsigned char> input;
        input.reserve(60 * 352800);
        while (input.size() < 60 * 352800)
            input.insert(input.end(), periods[c].begin(), periods[c].end());
        device->SetInput(c, std::move(input));
    }
    CBWRegistry dsd;
    dsd.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\DSD");
    ASSERT_TRUE(dsd.WriteString("DriverName", "Fake DSD Deck", true));

    constexpr int64_t kPositions = 44100; // a second of DSD64
    bool checked = false;
    // The window ends at once however the steps end, so a failure never waits out the guard.
    auto steps = [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        window.resize(1280, 800);
        window.show();
        // A DSD project, saved and opened as a user opens one, in Step 1.
        ASSERT_TRUE(stage.NewProject());
        auto* built = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(built, nullptr);
        built->Model().SetMode(CLDProject::kModeDsd);
        built->Model().SetAudioFormat(2, 64, 44100);
        ASSERT_EQ(built->Model().GetManager()->SetSampleRate(44100), S_OK);
        const fs::path saved = sandbox.Root() / "work" / "Deck" / "Deck.smp";
        fs::create_directories(saved.parent_path());
        ASSERT_TRUE(stage.GetProjectController().SaveProjectTo(saved.string()));
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(saved.string()));
        ASSERT_EQ(Project(stage)->Model().GetMode(), CLDProject::kModeDsd);
        stage.DispatchCommand({"SceneChange", "Change", {"Scene", "Step1", ""}, {}, {}});

        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        ASSERT_TRUE(manager && recording);
        CLDControllerInputImp& input = recording->GetInputController();
        ASSERT_TRUE(input.IsRFView());
        // The device is the view's ASIO input, watched at once; nothing says no input.
        platform::ui::stage::CZuItem* notFound = stage.FindItem("DeviceNotFound", "CZuItemPlain");
        platform::ui::stage::CZuItem* asio = stage.FindItem("AsioInBox", "CZuItemPlain");
        ASSERT_TRUE(notFound && asio);
        ASSERT_TRUE(PumpUntil([&] { return manager->IsMonitoring(); }, "the DSD device watched", 30));
        EXPECT_EQ(input.GetSelectedDevice(), 4);
        EXPECT_TRUE(PumpUntil([&] { return stage.IsShown(*asio) && !stage.IsShown(*notFound); },
                              "the ASIO input shown", 10));

        const fs::path folder = Project(stage)->Model().GetFolder();
        ASSERT_TRUE(RecordTakesFromThePanel(stage, {kPositions}));
        const std::vector<Range> sections = Sections(stage);
        ASSERT_EQ(sections.size(), 1u);
        const std::vector<fs::path> takes = soundread::FilesUnder(folder, ".dsf");
        ASSERT_EQ(takes.size(), 1u);
        const soundread::DsfContent content = soundread::ReadDsf(takes.front().string());
        EXPECT_EQ(content.channels, 2u);
        EXPECT_EQ(content.rate, 2822400u);
        EXPECT_GE(content.bits, static_cast<uint64_t>(kPositions) * 64);
        EXPECT_EQ(static_cast<int64_t>(content.bits / 64), sections[0].end - sections[0].start);
        // Bit for bit a stretch of what each input delivered, from wherever the take began.
        const auto streams = DsfChannelBytes(takes.front());
        ASSERT_EQ(streams.size(), 2u);
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(c == 0 ? "left" : "right");
            const std::vector<unsigned char>& got = streams[c];
            ASSERT_GE(got.size(), kPeriodBytes * 2);
            // The device's input reaches the engine a buffer late: the take's first buffer
            // is idle.
            size_t idle = 0;
            for (size_t i = 0; i < kBufferBytes; ++i)
                idle += got[i] == 0x69 ? 1 : 0;
            EXPECT_EQ(idle, kBufferBytes);
            // Every buffer after it is, bit for bit, the device's next one: none is lost.
            auto matches = [&](size_t block, size_t offset) {
                for (size_t i = 0; i < kBufferBytes && block + i < got.size(); ++i)
                    if (got[block + i] != periods[c][(offset + i) % kPeriodBytes])
                        return false;
                return true;
            };
            size_t offset = kPeriodBytes;
            for (size_t o = 0; o < kPeriodBytes && offset == kPeriodBytes; ++o)
                if (matches(kBufferBytes, o))
                    offset = o;
            ASSERT_LT(offset, kPeriodBytes) << "the take's first sound is nowhere in the device's stream";
            size_t blocks = 1, lost = 0, foreign = 0;
            for (size_t block = 2 * kBufferBytes; block < got.size(); block += kBufferBytes, ++blocks) {
                size_t step = 1;
                while (step <= 4 && !matches(block, (offset + step * kBufferBytes) % kPeriodBytes))
                    ++step;
                if (step > 4) {
                    ++foreign;
                    continue;
                }
                lost += step - 1;
                offset = (offset + step * kBufferBytes) % kPeriodBytes;
            }
            EXPECT_EQ(foreign, 0u) << "buffers of the take's " << blocks << " that are not the device's next";
            EXPECT_EQ(lost, 0u) << lost << " of " << blocks << " buffers lost";
        }
        checked = true;
    };
    const int code = RunStepsThenFinish(DefaultProgramParts(), steps);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
