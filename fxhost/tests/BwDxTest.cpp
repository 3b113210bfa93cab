// The DirectX side of the host: its own source and render filters, the stream a
// plug-in saves into, the graph host and the instances behind the effect interface,
// all over filters compiled into the tests.

#include "fxhost/FxHost.h"
#include "fxhost/dx/BwActionDx.h"
#include "fxhost/dx/BwComStream.h"
#include "fxhost/dx/BwDxGraph.h"
#include "fxhost/tests/DxTestFilters.h"
#include "platform/com/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace fxhost;
using namespace fxtest;

namespace {

struct Sink final : BW_ERRORSINK {
    std::vector<std::u16string> texts;
    void OnError(int32_t, const char16_t* title, const char16_t* text) override
    {
        // Title and text are joined into one string, so a single comparison checks both and the
        // number of reports; the code is not kept.
        texts.push_back(std::u16string(title) + u"|" + text);
    }
};

// Gives an error list the same "title|text" form as Sink, but in UTF-8, so that it compares with
// plain string literals.
std::vector<std::string> Texts(const BW_ERRORLIST_errorlist2& list)
{
    std::vector<std::string> out;
    for (const auto& e : list.Entries())
        out.push_back(e.title.Utf8() + "|" + e.text.Utf8());
    return out;
}

// A sample of the given size from an allocator of its own.
struct OwnSample {
    explicit OwnSample(int32_t size)
    {
        // One buffer of the wanted size, with alignment 1 and no prefix. The allocator hands out
        // buffers only once committed, hence the order of the three calls.
        AllocatorProperties p{1, size, 1, 0}, actual;
        EXPECT_EQ(allocator.SetProperties(p, &actual), S_OK);
        EXPECT_EQ(allocator.Commit(), S_OK);
        EXPECT_EQ(allocator.GetBuffer(sample), S_OK);
    }
    uint8_t* Data()
    {
        uint8_t* d = nullptr;
        EXPECT_EQ(sample->GetPointer(&d), S_OK);
        return d;
    }
    // Members are destroyed in reverse order, so the sample goes back before its allocator ends.
    // Keep the allocator declared first.
    Allocator allocator;
    ComPtr<IMediaSample> sample;
};

// The source pin joined straight to the render pin with the type of the given row.
struct SourceToRender {
    // The members are already built when this body runs. Both filters get their block size before
    // the pins are joined. Rows: 0 float stereo, 1 float mono, 2 16-bit stereo, 3 16-bit mono.
    SourceToRender(int32_t row, int32_t blockLength)
    {
        source->SetBlockSize(blockLength);
        render->SetBlockSize(blockLength);
        const MediaType t = BwDxAudioType(row, 44100);
        EXPECT_EQ(Pin()->Connect(&render->Pin(), &t), S_OK);
    }
    // Disconnecting a pin releases only its own side, so both ends are told; otherwise each filter
    // could keep a reference to the other's pin.
    ~SourceToRender() { (void)Pin()->Disconnect(), (void)render->Pin().Disconnect(); }
    BW_SRC_PIN_EXE_dxisrcfilter2* Pin() { return source->AudioPin(); }
    ComPtr<BW_SOURCE_dxisrcfilter2> source = MakeCom<BW_SOURCE_dxisrcfilter2>();
    ComPtr<BW_RENDER_dxirenderfilter2> render = MakeCom<BW_RENDER_dxirenderfilter2>();
};

class BwDxTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterDxTestFilters(); }
    void TearDown() override { UnregisterDxTestFilters(); }
};

} // namespace

TEST_F(BwDxTest, SourceOffersFourTypesAndFindsItsOnePin)
{
    auto source = MakeCom<BW_SOURCE_dxisrcfilter2>();
    auto* pin = source->AudioPin();
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->Name(), u"CONSOLE DX ");
    // The order is part of the contract, because the graph host offers the types in turn: float
    // before 16-bit, stereo before mono. The block alignment is channels times bits over 8, so 2 *
    // 32 / 8 = 8 for the first row.
    struct Row {
        uint16_t tag, channels, bits, align;
    } const rows[] = {{3, 2, 32, 8}, {3, 1, 32, 4}, {1, 2, 16, 4}, {1, 1, 16, 2}};
    MediaType t;
    for (int32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(pin->GetMediaType(i, &t), S_OK);
        const WaveFormat* w = t.Wave();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(t.majorType, MEDIATYPE_Audio);
        EXPECT_EQ(w->formatTag, rows[i].tag);
        EXPECT_EQ(w->channels, rows[i].channels);
        EXPECT_EQ(w->bitsPerSample, rows[i].bits);
        EXPECT_EQ(w->blockAlign, rows[i].align);
        // For the first row 8 * 44100 = 352800 bytes a second.
        EXPECT_EQ(w->avgBytesPerSec, rows[i].align * 44100u);
        EXPECT_EQ(w->cbSize, 0);
        EXPECT_EQ(pin->CheckMediaType(t), S_OK);
    }
    // Running past the last type is a success code in DirectShow, so a caller must compare with
    // S_OK; a negative index is a real error.
    EXPECT_EQ(pin->GetMediaType(4, &t), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(pin->GetMediaType(-1, &t), E_INVALIDARG);
    // The layout matches row 0, but the pin is still at 44100, so the rate alone makes the type
    // unacceptable.
    EXPECT_EQ(pin->CheckMediaType(BwDxAudioType(0, 48000)), E_FAIL);

    ComPtr<IPin> found;
    EXPECT_EQ(source->FindPin(u"1", found.Put()), S_OK);
    // Compared as IPin pointers, since converting the pin object to its interface may change the
    // address.
    EXPECT_EQ(found.Get(), static_cast<IPin*>(pin));
    EXPECT_EQ(source->FindPin(u"2", found.Put()), VFW_E_NOT_FOUND);
    EXPECT_EQ(source->FindPin(u"1", nullptr), E_POINTER);
    char16_t* id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), u"1");
    // QueryId allocates the text with the COM task allocator, and the caller has to free it.
    CoTaskMemFree(id);
}

TEST_F(BwDxTest, SourceStampsTimesAndMarksTheFirstSampleAfterActivation)
{
    SourceToRender g(0, 1024);
    // Pausing activates the source and starts its time count at zero; the first FillBuffer after
    // it is the one to be marked.
    ASSERT_EQ(g.source->Pause(), S_OK);
    // Room for the whole block: 1024 frames of 8 bytes.
    OwnSample s(8192);
    // 441 frames at 44100 Hz last 10 ms, or 100000 units of 100 ns. Each later block starts one
    // unit after the previous stop, in both time scales: 100000 + 1 = 100001, and 441 + 1 = 442
    // with the stop at 442 + 441 = 883.
    struct Expect {
        int64_t start, stop, mediaStart, mediaStop;
        bool first;
    } const blocks[] = {{0, 100000, 0, 441, true}, {100001, 200001, 442, 883, false}};
    for (const Expect& e : blocks) {
        ASSERT_EQ(g.Pin()->FillBuffer(*s.sample, 441), S_OK);
        int64_t a = 0, b = 0;
        // 441 frames of 8 bytes.
        EXPECT_EQ(s.sample->GetActualDataLength(), 3528);
        ASSERT_EQ(s.sample->GetTime(&a, &b), S_OK);
        EXPECT_EQ(a, e.start);
        EXPECT_EQ(b, e.stop);
        ASSERT_EQ(s.sample->GetMediaTime(&a, &b), S_OK);
        EXPECT_EQ(a, e.mediaStart);
        EXPECT_EQ(b, e.mediaStop);
        EXPECT_EQ(s.sample->IsDiscontinuity(), e.first);
        EXPECT_EQ(s.sample->IsSyncPoint(), e.first);
        EXPECT_FALSE(s.sample->IsPreroll());
    }
    // Stopping and activating again starts the times over.
    ASSERT_EQ(g.source->Stop(), S_OK);
    ASSERT_EQ(g.source->Pause(), S_OK);
    ASSERT_EQ(g.Pin()->FillBuffer(*s.sample, 441), S_OK);
    // Starting at -1 makes a GetTime that writes nothing fail the check for 0.
    int64_t a = -1, b = -1;
    ASSERT_EQ(s.sample->GetTime(&a, &b), S_OK);
    EXPECT_EQ(a, 0);
    EXPECT_TRUE(s.sample->IsDiscontinuity());
    EXPECT_TRUE(s.sample->IsSyncPoint());
    (void)g.source->Stop();
}

TEST_F(BwDxTest, SourceWritesSixteenBitsTruncatedAndClamped)
{
    SourceToRender g(3, 16); // PCM 16 mono
    const float in[] = {1.5f, -1.5f, 0.5f, -0.5f, 1.0f, -1.0f, 0.99999f, 0.0f};
    // Samples are scaled by 32767, held to the 16-bit range and cut towards zero. 0.5 gives
    // 16383.5 and so 16383, -0.5 gives -16383, and 0.99999 gives 32766. Only a value below full
    // scale reaches -32768: -1.0 gives -32767, while -1.5 is clamped.
    const int16_t expected[] = {32767, -32768, 16383, -16383, 32767, -32767, 32766, 0};
    // WriteChannel puts the floats into the pin's own channel buffer; the conversion is seen only
    // once FillBuffer writes the sample.
    g.Pin()->WriteChannel(0, in, 8);
    OwnSample s(64);
    ASSERT_EQ(g.Pin()->FillBuffer(*s.sample, 8), S_OK);
    EXPECT_EQ(s.sample->GetActualDataLength(), 16);
    int16_t out[8];
    std::memcpy(out, s.Data(), sizeof out);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], expected[i]) << in[i];
    // A frame count beyond the block is held to the block.
    ASSERT_EQ(g.Pin()->FillBuffer(*s.sample, 1000), S_OK);
    // 16 frames of one 2-byte value; the sample itself would have had room for 32 frames.
    EXPECT_EQ(s.sample->GetActualDataLength(), 32);
}

TEST_F(BwDxTest, RenderCopiesAtMostTheBlockAndZeroFillsTheRestInEveryFormat)
{
    // Rows 0 to 3 cover all four formats. With 100 frames the remaining 156 of the block must be
    // zero; with 300 the last 44 frames must be left out.
    struct Case {
        int32_t row;
        int32_t frames;
        int32_t copied; // frames that hold the delivered value
    } const cases[] = {{2, 100, 100}, {0, 100, 100}, {1, 100, 100}, {3, 300, 256}, {0, 300, 256}};
    for (const Case& c : cases) {
        SourceToRender g(c.row, 256);
        const MediaType type = BwDxAudioType(c.row, 44100);
        const WaveFormat* w = type.Wave();
        ASSERT_EQ(g.render->GetBufferCount(), w->channels);
        // Stale audio of an earlier block in every buffer.
        OwnSample stale(256 * w->blockAlign);
        // Bytes of 0x40 are far from zero in either format, about 3.004 as a float and 16448 as a
        // 16-bit value, so a frame that was not cleared stands out.
        std::memset(stale.Data(), 0x40, 256 * w->blockAlign);
        ASSERT_EQ(stale.sample->SetActualDataLength(256 * w->blockAlign), S_OK);
        ASSERT_EQ(g.render->Pin().Receive(stale.sample.Get()), S_OK);
        stale.sample.Reset();

        // Sized by the delivered frames, not by the block, so 300 frames really arrive at a
        // renderer that holds 256.
        OwnSample s(c.frames * w->blockAlign);
        for (int32_t i = 0; i < c.frames * w->channels; ++i) {
            if (w->bitsPerSample == 32)
                reinterpret_cast<float*>(s.Data())[i] = 0.5f;
            else
                reinterpret_cast<int16_t*>(s.Data())[i] = 16384;
        }
        ASSERT_EQ(s.sample->SetActualDataLength(c.frames * w->blockAlign), S_OK);
        ASSERT_EQ(g.render->Pin().Receive(s.sample.Get()), S_OK);
        // The count is the one delivered, before it is limited to the block: 300 even when only
        // 256 frames were copied.
        EXPECT_EQ(g.render->GetLastFrames(), c.frames) << c.row;
        for (int32_t ch = 0; ch < w->channels; ++ch) {
            int32_t n = 0;
            const float* b = g.render->ReadChannel(ch, &n);
            ASSERT_EQ(n, 256);
            // 3.0518509e-5 is 1 / 32767 as a float, so 16384 becomes slightly more than 0.5. The
            // comparison is exact and holds only while the renderer scales by this same factor.
            const float value = w->bitsPerSample == 32 ? 0.5f : 16384 * 3.0518509e-5f;
            for (int32_t i = 0; i < 256; ++i)
                ASSERT_EQ(b[i], i < c.copied ? value : 0.0f) << "row " << c.row << " frame " << i;
        }
    }
    auto render = MakeCom<BW_RENDER_dxirenderfilter2>();
    EXPECT_EQ(render->Pin().CheckMediaType(BwDxAudioType(0, 48000)), E_FAIL);
    EXPECT_EQ(render->Pin().CheckMediaType(BwDxAudioType(0, 44100)), S_OK);
    EXPECT_EQ(render->GetPin(1), nullptr);
}

TEST_F(BwDxTest, MemoryStreamHoldsExactlyWhatThePluginWrote)
{
    auto empty = MakeCom<BW_COMSTREAM_comstream1>();
    BW_READSTREAM nothing;
    // An empty input is no failure, but it creates no stream either. Callers have to ask
    // HasStream, because every later operation then answers E_FAIL.
    ASSERT_TRUE(empty->CreateFromBuffer(nothing));
    EXPECT_FALSE(empty->HasStream());
    uint8_t b[4] = {};
    uint64_t v = 0;
    EXPECT_EQ(empty->Read(b, 4, nullptr), E_FAIL);
    EXPECT_EQ(empty->Write(b, 4, nullptr), E_FAIL);
    EXPECT_EQ(empty->Seek(0, SeekOrigin::Begin, &v), E_FAIL);
    EXPECT_EQ(empty->SetSize(4), E_FAIL);
    EXPECT_EQ(empty->GetSize(&v), E_FAIL);
    BW_WRITESTREAM out;
    EXPECT_FALSE(empty->CopyToBuffer(out));

    auto s = MakeCom<BW_COMSTREAM_comstream1>();
    ASSERT_TRUE(s->CreateEmpty());
    const char ten[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_EQ(s->Write(ten, 10, nullptr), S_OK);
    ASSERT_TRUE(s->CopyToBuffer(out));
    // The size is the number of bytes written, not that of the memory behind the stream; any
    // surplus would end up in the saved record.
    ASSERT_EQ(out.Size(), 10u);
    EXPECT_EQ(std::memcmp(out.Data(), ten, 10), 0);

    BW_READSTREAM back(ten, 10);
    auto r = MakeCom<BW_COMSTREAM_comstream1>();
    ASSERT_TRUE(r->CreateFromBuffer(back));
    char got[10] = {};
    uint32_t read = 0;
    ASSERT_EQ(r->Read(got, 10, &read), S_OK);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(std::memcmp(got, ten, 10), 0);

    constexpr IID kSequentialStream{0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
    // Set to a non-null address first, because QueryInterface has to clear the out pointer when it
    // refuses an interface.
    void* p = &b;
    EXPECT_EQ(s->QueryInterface(kSequentialStream, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST_F(BwDxTest, GraphHostConnectsWhatItCanAndRefusesTheRest)
{
    {
        BW_DXGRAPH g(256);
        char error[kDxErrorTextSize] = {};
        ASSERT_TRUE(g.LoadDxFilter(DxClass(DxKind::OutputFirst), error));
        ComPtr<IPin> peer;
        ASSERT_EQ(g.Source().AudioPin()->ConnectedTo(peer.Put()), S_OK);
        ASSERT_NE(g_lastFilter, nullptr);
        EXPECT_EQ(peer.Get(), static_cast<IPin*>(g_lastFilter->GetPin(1))); // its second pin is the input
        // Both counts come from the connection that was made, here the first offer, float stereo.
        EXPECT_EQ(g.GetInputChannelCount(), 2);
        EXPECT_EQ(g.GetOutputChannelCount(), 2);
        // No persist-stream: nothing written, and that is a success.
        BW_WRITESTREAM out;
        EXPECT_TRUE(g.SavePluginState(out));
        EXPECT_EQ(out.Size(), 0u);
        EXPECT_FALSE(g.IsInstrument());
    }
    {
        BW_DXGRAPH g(256);
        char error[kDxErrorTextSize] = {};
        ASSERT_TRUE(g.LoadDxFilter(DxClass(DxKind::Pcm16Only), error));
        ASSERT_NE(g_lastFilter, nullptr);
        const auto& offered = g_lastFilter->offered;
        // The plug-in logs each type it is asked about, and the first three show the search: both
        // float types are refused, then 16-bit stereo is taken. More questions may follow, hence
        // no exact count.
        ASSERT_GE(offered.size(), 3u);
        EXPECT_EQ(offered[0], BwDxAudioType(0, 44100));
        EXPECT_EQ(offered[1], BwDxAudioType(1, 44100));
        EXPECT_EQ(offered[2], BwDxAudioType(2, 44100));
        MediaType t;
        ASSERT_EQ(g.Source().AudioPin()->ConnectionMediaType(&t), S_OK);
        EXPECT_EQ(t, BwDxAudioType(2, 44100));
        // A rate the plug-in refuses: the real result, the graph stopped.
        EXPECT_FALSE(g.SetSampleRate(48000));
        EXPECT_EQ(g.Graph()->GetState(), FilterState::Stopped);
        // The same plug-in connects again at the old rate without being loaded anew, so a refused
        // rate must not unload it.
        EXPECT_TRUE(g.SetSampleRate(44100));
    }
    // The two refusals happen at different stages. The first filter is created and then cannot be
    // connected; the second class id is registered nowhere, so creation itself fails. Both must
    // end in the same clean state, with the plug-in out of the graph and the source pin free.
    struct Refusal {
        CLSID clsid;
        const char* text;
    } const refusals[] = {
        {DxClass(DxKind::TwoInputs), "このフィルターは接続できません"},
        {{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, "フィルターのCOMインスタンスの作成に失敗"},
    };
    for (const Refusal& r : refusals) {
        BW_DXGRAPH g(256);
        char error[kDxErrorTextSize] = {};
        EXPECT_FALSE(g.LoadDxFilter(r.clsid, error));
        EXPECT_STREQ(error, r.text);
        EXPECT_EQ(g.Graph()->FilterCount(), 2u); // only the own filters are left
        EXPECT_FALSE(g.IsLoaded());
        EXPECT_FALSE(g.Source().AudioPin()->IsConnected());
    }
}

TEST_F(BwDxTest, GraphHostBlockSizeStopsEverythingAndEachEventGoesAlone)
{
    BW_DXGRAPH g(256);
    char error[kDxErrorTextSize] = {};
    ASSERT_TRUE(g.LoadDxFilter(DxClass(DxKind::Instrument), error));
    // The pointer does not own the filter. It stays usable while the graph host keeps the plug-in,
    // and the next filter created takes over g_lastFilter.
    DxTestFilter* f = g_lastFilter;
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(g.IsInstrument());
    EXPECT_EQ(f->tempoAtStart, 12000); // the tempo object answered 120 BPM
    EXPECT_EQ(g.NameList(0).size(), 2u);
    EXPECT_EQ(g.NameList(1).size(), 3u);
    EXPECT_TRUE(g.NameList(2)[0].Equals(u"Volume"));
    // Run and StartInstrument set up the two states, graph running and instrument playing, that
    // the new block size has to end.
    ASSERT_EQ(g.Run(), S_OK);
    g.StartInstrument(960);
    EXPECT_TRUE(g.IsPlaying());
    // A new block length needs new buffers, so the host stops graph and instrument itself. It does
    // not resume them: the caller has to run and start again.
    EXPECT_TRUE(g.SetBlockSize(512));
    EXPECT_EQ(g.Graph()->GetState(), FilterState::Stopped);
    EXPECT_FALSE(g.IsPlaying());
    EXPECT_EQ(f->stopTicks, 0);
    EXPECT_EQ(g.Render().GetBufferCount(), 2);
    int32_t n = 0;
    (void)g.ReadOutput(0, &n);
    // The buffers already have the new length although the graph stands still.
    EXPECT_EQ(n, 512);

    // Drops what loading, running and stopping logged, so just the two events remain.
    f->log.clear();
    g.SendMidiEvent({0, 0x90, 60, 100, 0});
    g.SendMidiEvent({0, 0x80, 60, 0, 0});
    // The log shows status and data bytes in hex: 0x90, 60, 100 reads 903C64. Two entries mean
    // that the events were not joined into one buffer.
    EXPECT_EQ(f->log, (std::vector<std::string>{"in 903C64", "in 803C00"}));
}

namespace {

// Effects are given back through BwDeleteEffect, not by a plain delete, so the smart pointer needs
// its own deleter.
struct Deleter {
    void operator()(BW_EFFECT_effectlib1* e) const { BwDeleteEffect(e); }
};
using EffectPtr = std::unique_ptr<BW_EFFECT_effectlib1, Deleter>;

class BwDxInstanceTest : public BwDxTest {
protected:
    EffectPtr Make(DxKind kind, int32_t type, int32_t block = 512)
    {
        // The descriptor ends with this function, so the effect may use it only while being
        // created.
        BW_DXDESC desc{DxClass(kind), u"Test DX"};
        format.blockLength = block;
        EffectPtr e(CreateEffectInstance(type, &desc, &format, &sink));
        // Taken at once, because the next plug-in created replaces g_lastFilter. The pointer is
        // usable only as long as the effect returned here lives.
        filter = g_lastFilter;
        return e;
    }
    // One block as the effect chain runs it; returns output channel 0.
    static std::vector<float> Block(BW_EFFECT_effectlib1& e, float value, std::vector<BW_EVENT> events = {},
                                    int32_t frames = 512)
    {
        std::vector<float> in(static_cast<size_t>(frames), value);
        // The lock covers the whole block, from clearing the inputs to reading the output, so no
        // setting can change the buffers in between.
        e.Lock();
        // Inputs and events of the block before are cleared first, so this one starts with exactly
        // what is added below.
        e.ClearInputs(frames);
        e.ClearEvents();
        for (int c = 0; c < e.GetChannelCount(kAudioInputs); ++c)
            e.AddInput(c, in.data(), frames);
        e.QueueEvents(0, events.data(), static_cast<int32_t>(events.size()));
        const BW_TIMEINFO t{120.0, 0.0, 0.0, frames};
        e.Process(&t);
        int32_t n = 0;
        const float* out = e.GetOutput(0, &n);
        // Copied while still locked: the output pointer leads into the effect's own buffer, which
        // a later call may change or replace.
        std::vector<float> result(out, out + n);
        e.Unlock();
        return result;
    }

    BW_AUDIOFORMAT format{512, 44100, nullptr};
    // Members of the fixture outlive the effects held in a test's body, so an effect can report
    // here until it is deleted.
    Sink sink;
    DxTestFilter* filter = nullptr;
};

BW_EVENT Midi(int32_t at, uint8_t status, uint8_t d1, uint8_t d2)
{
    return {at, BwPackMidi(status, d1, d2)};
}

} // namespace

TEST_F(BwDxInstanceTest, EffectRunsBlocksThroughItsPlugin)
{
    auto e = Make(DxKind::Passthrough, kKindDxEffect);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::u16string(e->GetName()), u"Test DX");
    EXPECT_EQ(e->GetChannelCount(kAudioInputs), 2);
    EXPECT_EQ(e->GetChannelCount(kAudioOutputs), 2);
    EXPECT_EQ(e->GetChannelCount(kEventInputs), 0);
    EXPECT_TRUE(e->HasEditor());
    // Inactive: silence, nothing delivered.
    EXPECT_EQ(Block(*e, 0.25f), std::vector<float>(512, 0.0f));
    EXPECT_TRUE(filter->log.empty());
    e->SetActive(true);
    // Set on the plug-in itself, so 0.25 turning into 0.5 proves that the audio went through it
    // and was not just copied.
    filter->gain = 2.0f;
    EXPECT_EQ(Block(*e, 0.25f), std::vector<float>(512, 0.5f));
    EXPECT_EQ(filter->log, std::vector<std::string>{"deliver 512"});
    // A frame count beyond the block is held to it.
    filter->log.clear();
    e->Lock();
    // 100000 frames are asked of an effect with a 512-frame block. The log shows one delivery of
    // 512, not several until the count is reached.
    const BW_TIMEINFO big{120.0, 0.0, 0.0, 100000};
    e->Process(&big);
    e->Unlock();
    EXPECT_EQ(filter->log, std::vector<std::string>{"deliver 512"});
    EXPECT_FALSE(e->HasErrors());
}

TEST_F(BwDxInstanceTest, InstrumentBlocksSplitAtEventsInOrder)
{
    // Each event splits the block at its offset, and equal offsets keep their queue order. Events
    // at 100, 300 and 100 give pieces of 100, 200 and 212 frames, 512 in all, with note 62 after
    // note 60. Offset 600 is held to the last frame, 511, which leaves a piece of 1; -5 is held to
    // 0, where no empty piece is delivered.
    struct Case {
        std::vector<BW_EVENT> events;
        std::vector<std::string> log;
    } const cases[] = {
        {{Midi(100, 0x90, 60, 100), Midi(300, 0x90, 64, 100), Midi(100, 0x90, 62, 90)},
         {"deliver 100", "in 903C64", "in 903E5A", "deliver 200", "in 904064", "deliver 212"}},
        {{Midi(600, 0x90, 60, 100)}, {"deliver 511", "in 903C64", "deliver 1"}},
        {{Midi(-5, 0x91, 61, 1), Midi(0, 0xB0, 7, 100)}, {"in 913D01", "deliver 512"}},
        {{}, {"deliver 512"}},
    };
    for (const Case& c : cases) {
        // A new instance for each case, so notes held by one cannot add note-offs to the next.
        auto e = Make(DxKind::Instrument, kKindDxInstrument);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetChannelCount(kEventInputs), 1);
        e->SetActive(true);
        // Drops entries made while the plug-in was created and activated.
        filter->log.clear();
        (void)Block(*e, 0.1f, c.events);
        EXPECT_EQ(filter->log, c.log);
    }
}

TEST_F(BwDxInstanceTest, HeldNotesAreSwitchedOffAfterDeactivation)
{
    BW_DXDESC desc{DxClass(DxKind::Instrument), u"Synth"};
    BwInstanceFormat f;
    f.blockLength = 64;
    // Made without the effect interface, because the table of held notes is reached only through
    // the instance class.
    auto inst = BW_BASE_actionbase1::Create(kKindDxInstrument, &desc, f, nullptr);
    ASSERT_NE(inst, nullptr);
    auto* dx = dynamic_cast<BW_BASEDX_actiondx1*>(inst.get());
    ASSERT_NE(dx, nullptr);
    DxTestFilter* synth = g_lastFilter;
    inst->SetActive(true);
    // Notes 60 on channel 0 and 70 on channel 2 are left held. Note 61 is released by its velocity
    // 0, the control change with data byte 62 must not count as a note, and the note-off for 99
    // belongs to nothing held.
    const BW_EVENT events[] = {Midi(0, 0x90, 60, 100), Midi(0, 0x92, 70, 100), Midi(0, 0x90, 61, 100),
                               Midi(1, 0x90, 61, 0),   Midi(2, 0xB0, 62, 100), Midi(3, 0x80, 99, 0)};
    inst->QueueEvents(0, events, 6);
    inst->ProcessBlock({120.0, 0.0, 0.0, 64});
    EXPECT_TRUE(dx->IsNoteOn(0, 60));
    EXPECT_TRUE(dx->IsNoteOn(2, 70));
    EXPECT_FALSE(dx->IsNoteOn(0, 61)); // velocity 0 is a note-off
    EXPECT_FALSE(dx->IsNoteOn(0, 62)); // a control change is no note
    // Without this the events just played would still be queued, and the next block could not show
    // the note-offs alone.
    inst->ClearEvents();

    synth->log.clear();
    // Deactivating only marks the work to do; the note-offs go out with the next block, so the
    // caller must process at least one more.
    inst->SetActive(false);
    inst->ProcessBlock({120.0, 0.0, 0.0, 64});
    // One note-off per held note, by channel: 0x80 with 60 reads 803C00, 0x82 with 70 reads
    // 824600. A full block is delivered after them, so the plug-in gets time to act on them.
    EXPECT_EQ(synth->log, (std::vector<std::string>{"in 803C00", "in 824600", "deliver 64"}));
    EXPECT_FALSE(dx->IsNoteOn(0, 60));
    synth->log.clear();
    inst->ProcessBlock({120.0, 0.0, 0.0, 64});
    EXPECT_TRUE(synth->log.empty()); // later blocks only zero the outputs
    int32_t n = 0;
    const float* out = inst->GetOutput(0, &n);
    ASSERT_EQ(n, 64);
    EXPECT_EQ(std::count(out, out + n, 0.0f), 64);

    inst->SetActive(true);
    // Positions are turned into ticks at 960 to the unit: 1.5 * 960 = 1440, and 2.0 * 960 = 1920
    // for the stop.
    EXPECT_TRUE(inst->Start(1.5));
    EXPECT_EQ(synth->startTicks, 1440);
    EXPECT_TRUE(inst->Stop(2.0));
    EXPECT_EQ(synth->stopTicks, 1920);
}

TEST_F(BwDxInstanceTest, PluginDeliveringFewerFramesIsReportedOnce)
{
    auto e = Make(DxKind::FewerFrames, kKindDxEffect);
    ASSERT_NE(e, nullptr);
    e->SetActive(true);
    (void)Block(*e, 0.5f);
    (void)Block(*e, 0.5f);
    // Errors met while processing are kept in the effect and fetched with GetErrors, so a sink of
    // its own shows them apart from those of creation.
    Sink errors;
    e->GetErrors(&errors);
    // Both blocks came back short, yet one entry is listed; otherwise a plug-in of this kind would
    // add one per block.
    EXPECT_EQ(errors.texts, std::vector<std::u16string>{u"Test DX|リアルタイム実行に対応していません"});
}

TEST_F(BwDxInstanceTest, AConnectionLostOnARateChangeSilencesUntilItIsBack)
{
    auto e = Make(DxKind::Pcm16Only, kKindDxEffect);
    ASSERT_NE(e, nullptr);
    e->SetActive(true);
    // Here 0.5 is cut to 16383 on the way to 16 bits and scaled back by 1 / 32767, so the result
    // is a little below 0.5.
    EXPECT_EQ(Block(*e, 0.5f)[10], 16383 * 3.0518509e-5f);
    // Two refused rates in a row must still leave a single error entry, and the effect stays
    // usable as an object.
    e->SetSampleRate(48000); // the plug-in takes 44100 only
    e->SetSampleRate(32000);
    filter->log.clear();
    EXPECT_EQ(Block(*e, 0.5f), std::vector<float>(512, 0.0f));
    EXPECT_TRUE(filter->log.empty()); // nothing delivered into the broken graph
    Sink errors;
    e->GetErrors(&errors);
    EXPECT_EQ(errors.texts, std::vector<std::u16string>{u"Test DX|このフィルターは接続できません"});
    // The accepted rate brings the connection back by itself. The effect was never deactivated, so
    // audio flows again without another SetActive.
    e->SetSampleRate(44100);
    EXPECT_EQ(Block(*e, 0.5f)[10], 16383 * 3.0518509e-5f);
}

TEST_F(BwDxInstanceTest, StateRoundTripsAndBadRecordsAreRefused)
{
    auto e = Make(DxKind::Passthrough, kKindDxEffect);
    ASSERT_NE(e, nullptr);
    filter->gain = 0.5f;
    auto saved = MakeCom<MemoryStream>();
    ASSERT_TRUE(e->SaveState(saved.Get(), nullptr));
    // Moves the gain away from the saved value, so finding 0.5 again can only come from the load.
    filter->gain = 1.0f;
    // Saving leaves the stream position behind the record, and loading reads from the current
    // position.
    ASSERT_EQ(saved->Seek(0, SeekOrigin::Begin, nullptr), S_OK);
    ASSERT_TRUE(e->LoadState(saved.Get(), nullptr));
    EXPECT_EQ(filter->gain, 0.5f);

    // The instance record: version, length, then the graph host's record (version,
    // length, the plug-in's 4 bytes).
    auto le = [](std::initializer_list<int32_t> v) {
        std::vector<uint8_t> b;
        for (int32_t x : v)
            for (int i = 0; i < 4; ++i)
                b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
        return b;
    };
    const uint32_t gain = 0x3F400000; // 0.75f
    // The outer length 12 covers the inner version, the inner length and 4 bytes of data. Damage
    // in the outer record is reported as a file error: another version, a header cut short, a
    // negative length, or 12 promised with 8 present. When the outer record is sound and the inner
    // one is not, the error carries the plug-in's name.
    struct Case {
        std::vector<uint8_t> bytes;
        const char* error; // null: loads
    } const cases[] = {
        {le({1, 12, 1, 4, static_cast<int32_t>(gain)}), nullptr},
        {le({2, 12, 1, 4, static_cast<int32_t>(gain)}), "ファイルバージョン|ファイルのバージョンが異なります"},
        {{1, 0}, "ファイルアクセス|ファイルの読み込みができません"},
        {le({1, 0x7FFFFFFF}), "ファイルアクセス|ファイルの読み込みができません"},
        {le({1, -4, 0}), "ファイルアクセス|ファイルの読み込みができません"},
        {le({1, 12, 1, 4}), "ファイルアクセス|ファイルの読み込みができません"},
        {le({1, 8, 1, 0x7FFFFFF0}), "Test DX|プラグインのデータをロードできません"},
        {le({1, 8, 1, -1}), "Test DX|プラグインのデータをロードできません"},
        {le({1, 8, 3, 0}), "Test DX|プラグインのデータをロードできません"},
    };
    BW_DXDESC desc{DxClass(DxKind::Passthrough), u"Test DX"};
    BwInstanceFormat f;
    f.blockLength = 64;
    auto inst = BW_BASE_actionbase1::Create(kKindDxEffect, &desc, f, nullptr);
    ASSERT_NE(inst, nullptr);
    DxTestFilter* plugin = g_lastFilter;
    for (const Case& c : cases) {
        // One instance serves all cases, so the gain is reset each time; a refused record that had
        // been applied in part would move it away from 1.0.
        plugin->gain = 1.0f;
        BW_READSTREAM in(c.bytes.data(), c.bytes.size());
        BW_ERRORLIST_errorlist2 errors;
        EXPECT_EQ(inst->ReadState(in, errors), c.error == nullptr) << c.bytes.size();
        if (c.error) {
            EXPECT_EQ(Texts(errors), std::vector<std::string>{c.error});
            EXPECT_EQ(plugin->gain, 1.0f); // settings left as they were
        } else {
            EXPECT_EQ(plugin->gain, 0.75f);
        }
    }
    // A plug-in without persist-stream keeps an empty inner record.
    auto plain = Make(DxKind::OutputFirst, kKindDxEffect);
    ASSERT_NE(plain, nullptr);
    auto s = MakeCom<MemoryStream>();
    ASSERT_TRUE(plain->SaveState(s.Get(), nullptr));
    ASSERT_EQ(s->Seek(0, SeekOrigin::Begin, nullptr), S_OK);
    EXPECT_TRUE(plain->LoadState(s.Get(), nullptr));
}

TEST_F(BwDxInstanceTest, APluginTheProgramDoesNotContainFailsToLoad)
{
    // TearDown unregisters once more after this, so a second call must do no harm.
    UnregisterDxTestFilters(); // the registry as the program has it
    for (int32_t type : {kKindDxEffect, kKindDxInstrument}) {
        Sink s;
        BW_DXDESC desc{DxClass(DxKind::Passthrough), u"Echo"};
        EXPECT_EQ(CreateEffectInstance(type, &desc, &format, &s), nullptr);
        // Both kinds report through the sink given at creation, as there is no effect left to ask
        // for errors.
        EXPECT_EQ(s.texts, std::vector<std::u16string>{u"DX PLUGIN|フィルターをロードできません"});
    }
    // A missing descriptor gives no effect either.
    EXPECT_EQ(CreateEffectInstance(kKindDxEffect, nullptr, &format, &sink), nullptr);
}

// Run under the thread sanitizer too: block-size changes and state saves from another
// thread go through the instance lock while blocks are processed.
TEST_F(BwDxInstanceTest, BlockSizeAndStateSavesRaceProcessingSafely)
{
    auto e = Make(DxKind::Passthrough, kKindDxEffect, 256);
    ASSERT_NE(e, nullptr);
    e->SetActive(true);
    filter->logging = false;
    // Block sizes alternate between 128 and 256, so nearly every round replaces the buffers while
    // the main thread is processing. Each save writes to a stream of its own, which leaves the
    // effect as the only shared object.
    std::thread other([&] {
        for (int i = 0; i < 40; ++i) {
            e->SetBlockSize(i % 2 ? 256 : 128);
            auto s = MakeCom<MemoryStream>();
            EXPECT_TRUE(e->SaveState(s.Get(), nullptr));
        }
    });
    // As long as the larger of the two block sizes, so whatever GetBlockSize returns below fits
    // into it.
    std::vector<float> in(256, 0.25f);
    for (int i = 0; i < 200; ++i) {
        e->Lock();
        // Read under the lock and used until Unlock. Read earlier, it could be out of date by the
        // time the inputs are added.
        const int32_t frames = e->GetBlockSize();
        e->ClearInputs(frames);
        for (int c = 0; c < 2; ++c)
            e->AddInput(c, in.data(), frames);
        const BW_TIMEINFO t{120.0, 0.0, 0.0, frames};
        e->Process(&t);
        e->Unlock();
    }
    // The thread uses the effect by reference, so it has to end before the last check and before
    // the effect is destroyed.
    other.join();
    EXPECT_FALSE(e->HasErrors());
}
