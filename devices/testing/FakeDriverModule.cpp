// A driver module for tests, built from this one source in several variants: the
// variant sets the GUID, the names and the family, may leave out Stop, may show a Qt
// settings page, or may stream through ALSA. Extra exports configure it and pump
// blocks: deterministically on the caller's thread, or on its own streaming thread
// paced by the clock. Everything it is handed on its outputs can be kept for the test.

#include "devices/testing/FakeDriverControl.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#if FAKE_DRIVER_PAGE
#include <QSpinBox>
#include <QWidget>
#endif
#if FAKE_DRIVER_ALSA
#include "platform/audio/AlsaAudioDriver.h"
#endif

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The variant's names, by its number.
constexpr const char16_t* kNames[] = {u"", u"Fake DS", u"Fake DS Two", u"Fake ASIO", u"Fake MME", u"Fake No Stop",
                                      u"Fake Page", u"Fake ALSA"};
// Indexed like kNames: variant 3 is "Fake ASIO" of the family ASIO. Entry 0 stays empty because
// variants count from 1.
constexpr const char16_t* kTypes[] = {u"", u"DS", u"DS", u"ASIO", u"MME", u"DS", u"DS", u"DS"};
// Both tables hold eight entries, so a new variant has to extend both of them as well as this
// bound.
static_assert(FAKE_DRIVER_ID >= 1 && FAKE_DRIVER_ID <= 7);
constexpr const char16_t* kName = kNames[FAKE_DRIVER_ID];
constexpr const char16_t* kType = kTypes[FAKE_DRIVER_ID];

// All that the exports share. CreateDevice sets the callbacks, channel counts and buffers, and the
// streaming thread reads them without a lock, so they may change only while no stream runs. The
// block count and the stop flag are atomic because both sides touch them during a stream.
struct State {
    FakeDriverConfig config;
    FakeDriverStats stats;
    DriverOutputCallback output = nullptr;
    DriverInputCallback input = nullptr;
    void* user = nullptr;
    DriverNotifyCallback notify = nullptr;
    void* notifyContext = nullptr;
    bool created = false;
    int32_t frames = 0;
    int32_t inputs = 0;
    int32_t outputs = 0;
    std::vector<std::vector<float>> inputBlocks;
    std::vector<std::vector<float>> outputBlocks;
    std::vector<std::vector<float>> recorded;
    int64_t recordedFrames = 0;
    std::atomic<int64_t> blocks{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    DriverPropertyRecord page{};
    bool pageOpen = false;
#if FAKE_DRIVER_PAGE
    QWidget* pageWidget = nullptr;
#endif
#if FAKE_DRIVER_ALSA
    std::unique_ptr<platform::audio::AlsaAudioDriver> alsa;
    std::vector<platform::audio::AsioBufferInfo> alsaBuffers;
#endif
};

// One state per loaded module, built on first use. Its thread must have been joined before the
// state is destroyed at exit or unload, since destroying a joinable std::thread terminates the
// process.
State& S()
{
    static State state;
    return state;
}

// A positive blockFrames in the configuration overrides the buffer size told to the host, so
// blocks can differ from it. CreateDevice sizes the blocks with this same value, so a larger one
// needs a new CreateDevice before streaming.
int32_t BlockFrames(const State& s) { return s.config.blockFrames > 0 ? s.config.blockFrames : s.frames; }

// One block: every input channel with the ramp, then every output channel, kept for
// the test while there is room. No allocation.
void StreamBlock(State& s, float* const* deviceInputs, float* const* deviceOutputs)
{
    const int32_t n = BlockFrames(s);
    // The ramp runs on across blocks: with 256 frames, block 3 starts at frame 768. The count goes
    // back to zero in CreateDevice only, so the ramp also continues over Stop and Play.
    const int64_t first = s.blocks.load(std::memory_order_relaxed) * n;
    for (int32_t c = 0; c < s.inputs; ++c) {
        float* block = s.inputBlocks[static_cast<size_t>(c)].data();
        if (deviceInputs != nullptr)
            std::memcpy(block, deviceInputs[c], sizeof(float) * static_cast<size_t>(n));
        else
            for (int32_t k = 0; k < n; ++k)
                block[k] = FakeDriverRamp(c, first + k);
        // Withholds one channel's input callback in one chosen block, counted from zero since
        // CreateDevice. The other channels and the outputs of that block go on as usual.
        const bool skipped = c == s.config.skipChannel && s.blocks.load(std::memory_order_relaxed) == s.config.skipBlock;
        if (s.input != nullptr && !skipped)
            s.input(c, s.inputs, n, block, s.user);
    }
    for (int32_t c = 0; c < s.outputs; ++c) {
        // The module's own block is not cleared before the callback, so samples the host leaves
        // unwritten keep the values of the block before and are recorded that way.
        float* block = deviceOutputs != nullptr ? deviceOutputs[c] : s.outputBlocks[static_cast<size_t>(c)].data();
        if (s.output != nullptr)
            s.output(c, s.outputs, n, block, s.user);
        // Whole blocks only: with room for 1000 frames and blocks of 256, three are kept and the
        // fourth, which would end at 1024, is dropped.
        if (s.recordedFrames + n <= static_cast<int64_t>(s.recorded[static_cast<size_t>(c)].size()))
            std::memcpy(s.recorded[static_cast<size_t>(c)].data() + s.recordedFrames, block,
                        sizeof(float) * static_cast<size_t>(n));
    }
    // Moves on only after the last channel, so that every channel of a block is copied to the same
    // offset. All recorded vectors have one length, so the first stands for the others.
    if (s.outputs > 0 && s.recordedFrames + n <= static_cast<int64_t>(s.recorded[0].size()))
        s.recordedFrames += n;
    s.blocks.fetch_add(1, std::memory_order_relaxed);
}

// Ends whichever stream runs and returns once the streaming thread is gone; with nothing running
// it only clears the playing flag. It must not be reached from a stream callback, because the
// thread would then join itself.
void StopStream(State& s)
{
#if FAKE_DRIVER_ALSA
    if (s.alsa) {
        (void)s.alsa->Stop();
        (void)s.alsa->DisposeBuffers();
        (void)s.alsa->Exit();
        s.alsa.reset();
    }
#endif
    s.stop = true;
    if (s.thread.joinable())
        s.thread.join();
    s.stats.playing = 0;
}

#if FAKE_DRIVER_ALSA
// Streams the device's float halves through the callbacks at every buffer switch.
class AlsaHost final : public platform::audio::IAsioHost {
public:
    void BufferSwitch(int32_t half, bool) override { Run(half); }
    const platform::audio::AsioTimeInfo* BufferSwitchTimeInfo(const platform::audio::AsioTimeInfo* time,
                                                              int32_t half, bool) override
    {
        Run(half);
        return time;
    }
    int32_t AsioMessage(int32_t, int32_t, void*, double*) override { return 0; }
    void SampleRateDidChange(double) override {}

private:
    // Takes the switched half of each buffer pair and streams one block through it. The cast to
    // float relies on StartAlsa asking for FLOAT_LE. With no input buffers in the list,
    // StreamBlock gets null and uses the ramp.
    void Run(int32_t half)
    {
        State& s = S();
        float* ins[kDriverMaxChannels] = {};
        float* outs[kDriverMaxChannels] = {};
        int32_t ni = 0, no = 0;
        for (auto& b : s.alsaBuffers)
            (b.isInput ? ins[ni++] : outs[no++]) = static_cast<float*>(b.buffers[half & 1]);
        StreamBlock(s, ni > 0 ? ins : nullptr, outs);
        (void)s.alsa->OutputReady();
    }
};
// Has no data of its own and reaches the stream through S(), so one object can serve each start.
AlsaHost g_alsaHost;

// Opens ALSA's null device, which needs no sound hardware, and starts it on the created outputs.
// On failure the driver object is dropped again, so StopStream finds nothing to end.
bool StartAlsa(State& s)
{
    using namespace platform::audio;
    platform::audio::AlsaDriverOptions options;
    options.device = "null";
    options.pcmFormat = "FLOAT_LE";
    s.alsa = std::make_unique<AlsaAudioDriver>(options);
    AsioDriverInfo info;
    int32_t inputs = 0, outputs = 0;
    if (s.alsa->Init(info) != kAseOK || s.alsa->SetSampleRate(s.config.rate) != kAseOK ||
        s.alsa->GetChannels(inputs, outputs) != kAseOK || outputs < s.outputs) {
        s.alsa.reset();
        return false;
    }
    // Run reads the buffer pointers from this same vector, so it must not change between
    // CreateBuffers and the end of the stream.
    s.alsaBuffers.clear();
    // Inputs come from the ramp; the device plays the outputs.
    for (int32_t c = 0; c < s.outputs; ++c)
        s.alsaBuffers.push_back({false, c, {}});
    if (s.alsa->CreateBuffers(s.alsaBuffers.data(), static_cast<int32_t>(s.alsaBuffers.size()), s.frames,
                              &g_alsaHost) != kAseOK ||
        s.alsa->Start() != kAseOK) {
        (void)s.alsa->Exit();
        s.alsa.reset();
        return false;
    }
    return true;
}
#endif

} // namespace

// ---- the eleven entry points ----

FAKE_EXPORT DriverGuid* GetGuid(DriverGuid* out)
{
    // The variant number goes into the first field and the last byte, so the variants have
    // distinct GUIDs: variant 3 starts with 0xFA4E0003.
    if (out != nullptr)
        *out = DriverGuid{0xFA4E0000u + FAKE_DRIVER_ID, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, FAKE_DRIVER_ID}};
    return out;
}

// The text is a constant of the module: the caller does not free it, and it is gone once the
// module is unloaded.
FAKE_EXPORT const char16_t* GetName() { return kName; }

FAKE_EXPORT const char16_t* GetTypeName() { return kType; }

FAKE_EXPORT uint8_t GetDefaultSheet(DriverPropertyRecord* record)
{
    State& s = S();
    if (record == nullptr || s.config.failDefault)
        return 0;
    // Clears only the fields in front of the reserved area; whatever the caller keeps in that area
    // stays.
    std::memset(record, 0, offsetof(DriverPropertyRecord, reserved));
    std::memcpy(record->outputDevice, s.config.outputDevice, sizeof s.config.outputDevice);
    std::memcpy(record->inputDevice, s.config.inputDevice, sizeof s.config.inputDevice);
    record->framesPerBuffer = s.config.frames;
    record->bufferCount = s.config.bufferCount;
    record->sampleRate = s.config.rate;
    record->inputChannels = s.config.inputs;
    record->outputChannels = s.config.outputs;
    record->bits = s.config.bits;
    return 1;
}

FAKE_EXPORT void GetPropertySize(int32_t* width, int32_t* height)
{
    if (width != nullptr)
        *width = 100;
    if (height != nullptr)
        *height = 100;
}

// Keeps a copy of the record rather than the pointer; DestroyProperty later writes the result to
// the record it is given. A page without a parent window still counts as open, but has no widget.
FAKE_EXPORT void CreateProperty(void* parent, int32_t, int32_t, DriverPropertyRecord* record)
{
    State& s = S();
    if (record == nullptr)
        return;
    s.page = *record;
    s.pageOpen = true;
    ++s.stats.pagesCreated;
    if (parent != nullptr)
        ++s.stats.pagesWithParent;
#if FAKE_DRIVER_PAGE
    if (parent != nullptr) {
        auto* spin = new QSpinBox(static_cast<QWidget*>(parent)); // owned by the parent widget
        spin->setObjectName(QStringLiteral("FakeDriverFrames"));
        // The range has to come before the value: a spin box starts with 0 to 99 and would cut 512
        // down to 99.
        spin->setRange(1, kDriverMaxFrames);
        spin->setValue(s.page.framesPerBuffer > 0 ? s.page.framesPerBuffer : s.config.frames);
        spin->setGeometry(4, 4, 90, 24);
        spin->show();
        s.pageWidget = spin;
    }
#endif
}

// Closes the page and hands back the validated fields. A second call, or one without an open page,
// leaves the record untouched.
FAKE_EXPORT void DestroyProperty(DriverPropertyRecord* record)
{
    State& s = S();
    if (record == nullptr || !s.pageOpen)
        return;
    s.pageOpen = false;
    ++s.stats.pagesDestroyed;
#if FAKE_DRIVER_PAGE
    if (s.pageWidget != nullptr) {
        // The value is read before the widget goes. Deleting a child also takes it out of its
        // parent, but the parent has to be alive until here, or it would have deleted the widget
        // already.
        s.page.framesPerBuffer = static_cast<QSpinBox*>(s.pageWidget)->value();
        delete s.pageWidget;
        s.pageWidget = nullptr;
    }
#endif
    // Validation: the page's fields where they are usable, the device's own elsewhere.
    DriverPropertyRecord& p = s.page;
    if (p.framesPerBuffer < 1 || p.framesPerBuffer > kDriverMaxFrames)
        p.framesPerBuffer = s.config.frames;
    if (p.bufferCount < 1)
        p.bufferCount = s.config.bufferCount;
    // Written as a negation so that NaN is replaced too, along with zero and negative rates.
    if (!(p.sampleRate > 0.0))
        p.sampleRate = s.config.rate;
    // Zero channels is a valid choice and is kept; only negative counts and those above the
    // maximum fall back to the configured number.
    if (p.inputChannels < 0 || p.inputChannels > kDriverMaxChannels)
        p.inputChannels = s.config.inputs;
    if (p.outputChannels < 0 || p.outputChannels > kDriverMaxChannels)
        p.outputChannels = s.config.outputs;
    if (p.bits < 1)
        p.bits = s.config.bits;
    if (s.config.fillDevices && p.inputDevice[0] == u'\0')
        std::memcpy(p.inputDevice, s.config.inputDevice, sizeof s.config.inputDevice);
    if (s.config.fillDevices && p.outputDevice[0] == u'\0')
        std::memcpy(p.outputDevice, s.config.outputDevice, sizeof s.config.outputDevice);
    std::memcpy(record, &p, offsetof(DriverPropertyRecord, reserved));
}

FAKE_EXPORT uint8_t CreateDevice(void*, DriverPropertyRecord* record, DriverOutputCallback output,
                                 DriverInputCallback input, void* user, DriverNotifyCallback notify,
                                 void* notifyContext)
{
    State& s = S();
    if (record == nullptr)
        return 0;
    if (s.config.createDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(s.config.createDelayMs));
    // Kept before the configured failure, so a test can see what the host asked for even when
    // creation is refused. The creates counter rises only past that point.
    s.stats.lastCreate = *record;
    if (s.config.failCreate)
        return 0;
    // Allocation may throw, and an exception must not leave through the C interface; it becomes
    // the failure answer 0.
    try {
        ++s.stats.creates;
        s.frames = s.config.frames;
        s.inputs = s.config.inputs;
        s.outputs = s.config.outputs;
        const auto n = static_cast<size_t>(std::max(BlockFrames(s), 1));
        s.inputBlocks.assign(static_cast<size_t>(std::max(s.inputs, 0)), std::vector<float>(n, 0.0f));
        s.outputBlocks.assign(static_cast<size_t>(std::max(s.outputs, 0)), std::vector<float>(n, 0.0f));
        s.recorded.assign(static_cast<size_t>(std::max(s.outputs, 0)),
                          std::vector<float>(static_cast<size_t>(s.config.recordFrames), 0.0f));
        s.recordedFrames = 0;
        s.blocks = 0;
        s.output = output;
        s.input = input;
        s.user = user;
        s.notify = notify;
        s.notifyContext = notifyContext;
        s.created = true;
        // The configuration wins over the request, and the host learns it here: asked for 1024
        // frames with 512 configured, the record comes back with 512. Rate, bits and buffer count
        // are filled in only where the request is unusable.
        record->framesPerBuffer = s.frames;
        record->inputChannels = s.inputs;
        record->outputChannels = s.outputs;
        if (!(record->sampleRate > 0.0))
            record->sampleRate = s.config.rate;
        if (record->bits < 1)
            record->bits = s.config.bits;
        if (record->bufferCount < 1)
            record->bufferCount = s.config.bufferCount;
        int32_t* area = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(record) + kDriverAreaInputMapCount);
        // Only the ASIO family reports channel maps. As 32-bit slots, the input count is slot 0
        // with its map from slot 1, the output count slot 7 with its map from slot 8, which leaves
        // six slots for the input map.
        if (std::u16string_view(kType) == u"ASIO") {
            area[0] = s.config.inputMapCount;
            std::memcpy(area + 1, s.config.inputMap, sizeof s.config.inputMap);
            area[7] = s.config.outputMapCount;
            std::memcpy(area + 8, s.config.outputMap, sizeof s.config.outputMap);
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

FAKE_EXPORT void DestroyDevice()
{
    State& s = S();
    // The stream ends first, so no callback is under way when the pointers are cleared. The
    // recorded blocks stay readable afterwards.
    StopStream(s);
    ++s.stats.destroys;
    s.created = false;
    s.output = s.input = nullptr;
    s.user = nullptr;
    s.notify = nullptr;
}

// Each call is counted, even a refused one. A refusal through failPlay comes before StopStream, so
// a stream already running goes on. Without the threaded setting no block moves until
// FakeDriverPump is called.
FAKE_EXPORT uint8_t Play()
{
    State& s = S();
    ++s.stats.plays;
    if (!s.created || s.config.failPlay)
        return 0;
    StopStream(s);
#if FAKE_DRIVER_ALSA
    if (!StartAlsa(s))
        return 0;
#else
    if (s.config.threaded) {
        // StopStream has just set the flag, so it is cleared before the thread starts; otherwise
        // the loop would end at once.
        s.stop = false;
        try {
            s.thread = std::thread([&s] {
                // Deadlines add up from the start instead of from each wake-up, so a late block
                // does not shift the later ones. At 48000 Hz a block of 480 frames is due every 10
                // ms, which is also about how long a stop may wait.
                const auto period = std::chrono::duration<double>(BlockFrames(s) / s.config.rate);
                auto due = std::chrono::steady_clock::now();
                while (!s.stop.load()) {
                    StreamBlock(s, nullptr, nullptr);
                    due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                    std::this_thread::sleep_until(due);
                }
            });
        } catch (...) {
            return 0;
        }
    }
#endif
    s.stats.playing = 1;
    return 1;
}

#if !FAKE_DRIVER_NO_STOP
FAKE_EXPORT void Stop()
{
    State& s = S();
    ++s.stats.stops;
    StopStream(s);
}
#endif

// ---- test controls ----

FAKE_EXPORT void FakeDriverConfigure(const FakeDriverConfig* config)
{
    State& s = S();
    // The streaming thread reads the configuration, so it has to be gone before the exchange. A
    // null pointer brings back the defaults.
    StopStream(s);
    s.config = config != nullptr ? *config : FakeDriverConfig{};
    s.stats = FakeDriverStats{};
}

// Streams `blocks` blocks on the calling thread; only while playing without a thread.
FAKE_EXPORT int32_t FakeDriverPump(int32_t blocks)
{
    State& s = S();
    // While the streaming thread exists, pumping would run two streams over the same blocks, so
    // the call is refused with 0.
    if (!s.created || !s.stats.playing || s.thread.joinable())
        return 0;
    for (int32_t i = 0; i < blocks; ++i)
        StreamBlock(s, nullptr, nullptr);
    return blocks;
}

FAKE_EXPORT void FakeDriverGetStats(FakeDriverStats* out)
{
    State& s = S();
    if (out == nullptr)
        return;
    *out = s.stats;
    // The block count lives outside the stats because the streaming thread raises it. It is not
    // cleared by FakeDriverConfigure, only by CreateDevice.
    out->blocks = s.blocks.load();
}

// What the host wrote to output `channel`; valid until the device is created again.
FAKE_EXPORT const float* FakeDriverRecorded(int32_t channel, int64_t* frames)
{
    State& s = S();
    // The length is reported even when the channel number is out of range and the answer is null.
    if (frames != nullptr)
        *frames = s.recordedFrames;
    if (channel < 0 || channel >= static_cast<int32_t>(s.recorded.size()))
        return nullptr;
    return s.recorded[static_cast<size_t>(channel)].data();
}

// Reports a streaming error the way a device does; false with no device.
FAKE_EXPORT uint8_t FakeDriverNotify(uint32_t first, int32_t second)
{
    State& s = S();
    if (!s.created || s.notify == nullptr)
        return 0;
    // The host's callback runs on the caller's thread, before this function returns.
    s.notify(s.notifyContext, first, second);
    return 1;
}
