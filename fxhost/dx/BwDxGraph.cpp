/*
 * Hosts one DirectX audio plug-in in a private filter graph and drives it block by block. The
 * constructor puts a source and a render filter into the graph, and LoadDxFilter creates the
 * plug-in and connects it between them. Once Run has started the graph, WriteInput fills the
 * source, DeliverBlock pushes the block through the plug-in and ReadOutput returns what reached
 * the render filter. Plug-ins that are instruments also receive a tempo map, MIDI events and start
 * and stop calls. A change of block size or rate leaves the graph stopped, so Run has to follow
 * it.
 */
#include "fxhost/dx/BwDxGraph.h"

#include "fxhost/dx/BwComStream.h"
#include "fxhost/vst/BwWindowProvider.h"
#include "platform/filtergraph/ClassRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

namespace fxhost {

using platform::ComPtr;
using platform::fg::IPin;
using platform::fg::PinDirection;

namespace {

void SetError(char* error, std::string_view text) noexcept
{
    if (!error)
        return;
    // Cuts the text to leave room for the terminator; a non-null error must point to at least
    // kDxErrorTextSize bytes.
    const size_t n = std::min(text.size(), kDxErrorTextSize - 1);
    std::memcpy(error, text.data(), n);
    error[n] = 0;
}

} // namespace

BW_DXGRAPH::BW_DXGRAPH(int32_t blockLength)
    : m_queue(platform::MakeCom<BW_DATAQUE_dxunit1>()), m_tempo(platform::MakeCom<BW_TEMPOMAP_dxunit1>())
{
    m_window = MakeWindow();
    m_source = platform::MakeCom<BW_SOURCE_dxisrcfilter2>();
    // Set before anything is connected, because the source pin sizes its channel buffers only on
    // connection.
    m_source->SetBlockSize(blockLength);
    m_render = platform::MakeCom<BW_RENDER_dxirenderfilter2>();
    m_render->SetBlockSize(blockLength);
    CreateGraph();
}

BW_DXGRAPH::~BW_DXGRAPH()
{
    // The instrument and then the graph are stopped before the plug-in is taken out, and the graph
    // is released last because RemovePlugin still needs it.
    if (m_playing)
        StopInstrument(0);
    if (m_graph)
        (void)m_graph->Stop();
    RemovePlugin();
    if (m_window && m_window->HasWindow())
        m_window->DestroyKitWindow();
    m_window.reset();
    m_graph.reset(); // removes and disconnects the own filters
}

std::unique_ptr<BwDxPropertyWindow> BW_DXGRAPH::MakeWindow()
{
    BwWindowProvider* provider = BwGetWindowProvider();
    // There may be no provider, in which case the graph works without an editor; this is why the
    // editor methods test m_window.
    return provider ? provider->MakeDxPropertyWindow() : nullptr;
}

void BW_DXGRAPH::CreateGraph()
{
    // Built in a local and stored only when both filters are in, so a non-null m_graph always
    // contains the source and the render filter.
    auto graph = std::make_unique<platform::fg::FilterGraph>();
    if (!m_source->AudioPin() || FAILED(graph->AddFilter(m_source.Get(), nullptr)) ||
        FAILED(graph->AddFilter(m_render.Get(), nullptr)))
        return; // without a graph every load fails
    m_graph = std::move(graph);
}

// The previous plug-in is removed before the new one is created, so a failed load leaves none
// loaded, with m_clsid already naming the class that was asked for.
bool BW_DXGRAPH::LoadDxFilter(const platform::CLSID& clsid, char* error)
{
    if (m_playing) {
        StopInstrument(0);
    }
    if (m_graph)
        (void)m_graph->Stop();
    RemovePlugin();
    m_clsid = clsid;
    ComPtr<platform::fg::IBaseFilter> filter;
    if (!m_graph ||
        FAILED(platform::fg::ClassRegistry::Instance().CreateInstance(clsid, platform::fg::IBaseFilter::kIid,
                                                                      filter.PutVoid()))) {
        SetError(error, "フィルターのCOMインスタンスの作成に失敗");
        return false;
    }
    // The query decides whether the plug-in is an instrument. For an effect it stays null, and the
    // tempo map, MIDI and start and stop steps are skipped.
    ComPtr<IDxiInstrument> instrument;
    (void)filter.As(instrument);
    if (FAILED(m_graph->AddFilter(filter.Get(), nullptr))) {
        SetError(error, "グラフに設定できません");
        return false;
    }
    if (instrument) {
        ComPtr<platform::IUnknown> context;
        // m_plugin is not set yet, so RemovePlugin would do nothing; on failure the filter has to
        // be taken out of the graph by hand.
        if (FAILED(m_tempo.As(context)) || FAILED(instrument->Connect(context.Get()))) {
            (void)m_graph->RemoveFilter(filter.Get());
            SetError(error, "プラグインが対応していないインターフェースを獲得しようとしました");
            return false;
        }
    }
    m_plugin = std::move(filter);
    m_instrument = std::move(instrument);
    // From here the members hold the plug-in, so RemovePlugin can undo everything, including the
    // instrument's connection made above.
    if (!ConnectPlugin()) {
        RemovePlugin();
        SetError(error, "このフィルターは接続できません");
        return false;
    }
    (void)m_plugin.As(m_pages);
    ReadNameLists();
    return true;
}

// Expects a stopped graph; the callers stop it first. The filter leaves the graph and the
// instrument is disconnected while references are still held, and only then are they released.
// Without a plug-in the call does nothing, so it may be repeated.
void BW_DXGRAPH::RemovePlugin()
{
    if (!m_plugin)
        return;
    if (m_graph)
        (void)m_graph->RemoveFilter(m_plugin.Get());
    if (m_instrument)
        (void)m_instrument->Disconnect();
    m_pages.Reset();
    m_instrument.Reset();
    m_plugin.Reset();
}

// The plug-in's pin of a direction: its first pin when that has it, else its second.
bool BW_DXGRAPH::PluginPin(PinDirection direction, ComPtr<IPin>& out)
{
    out.Reset();
    ComPtr<IPin> pin;
    if (!m_plugin || m_plugin->EnumPin(0, pin.Put()) != S_OK)
        return false;
    // With pins ordered output, input, a request for the input skips the first and takes the
    // second. Further pins are not looked at, so a plug-in whose wanted pin comes third counts as
    // having none.
    if (pin->QueryDirection() != direction && (m_plugin->EnumPin(1, pin.Put()) != S_OK || pin->QueryDirection() != direction))
        return false;
    out = std::move(pin);
    return true;
}

bool BW_DXGRAPH::ConnectPlugin()
{
    if (!m_graph || !m_plugin)
        return false;
    ComPtr<IPin> sourceOut, pluginIn, pluginOut, renderIn;
    // The input side is connected first, since a DirectShow transform filter usually settles its
    // output types from its input format.
    if (m_source->EnumPin(0, sourceOut.Put()) != S_OK || !PluginPin(PinDirection::Input, pluginIn) ||
        FAILED(m_graph->Connect(sourceOut.Get(), pluginIn.Get())))
        return false;
    if (PluginPin(PinDirection::Output, pluginOut) && m_render->EnumPin(0, renderIn.Put()) == S_OK &&
        SUCCEEDED(m_graph->Connect(pluginOut.Get(), renderIn.Get())))
        return true;
    // Half a connection is undone, so that the next attempt starts clean.
    (void)m_graph->Disconnect(sourceOut.Get());
    (void)m_graph->Disconnect(pluginIn.Get());
    return false;
}

bool BW_DXGRAPH::DisconnectPlugin()
{
    if (!m_graph || !m_plugin)
        return false;
    // All four pins are looked up before any is disconnected, so a missing one changes nothing.
    // Both ends of each connection are listed because disconnecting a pin does not release its
    // peer.
    ComPtr<IPin> pins[4];
    if (m_source->EnumPin(0, pins[0].Put()) != S_OK || !PluginPin(PinDirection::Input, pins[1]) ||
        !PluginPin(PinDirection::Output, pins[2]) || m_render->EnumPin(0, pins[3].Put()) != S_OK)
        return false;
    for (auto& p : pins)
        if (FAILED(m_graph->Disconnect(p.Get())))
            return false;
    return true;
}

// A negative frames or rate means that value stays as it is. Stopping and disconnecting come
// before the new values, since a format and its buffers are fixed while connected; the new
// connection then negotiates with them. The graph is not restarted here.
bool BW_DXGRAPH::Reconnect(int32_t frames, int32_t rate)
{
    StopInstrument(0);
    if (m_graph)
        (void)m_graph->Stop();
    const bool loaded = static_cast<bool>(m_plugin);
    if (loaded)
        (void)DisconnectPlugin();
    if (frames >= 0) {
        m_source->SetBlockSize(frames);
        m_render->SetBlockSize(frames);
    }
    if (rate >= 0) {
        m_source->SetSampleRate(rate);
        m_render->SetSampleRate(rate);
    }
    // With nothing loaded this succeeds, and the next load uses the new values.
    return !loaded || ConnectPlugin();
}

bool BW_DXGRAPH::SetBlockSize(int32_t frames)
{
    // Clamped to 0 because Reconnect would take a negative size as no change; SetSampleRate does
    // the same for the rate.
    return Reconnect(std::max(0, frames), -1);
}

bool BW_DXGRAPH::SetSampleRate(int32_t rate)
{
    return Reconnect(-1, std::max(0, rate));
}

HRESULT BW_DXGRAPH::Run()
{
    return m_graph ? m_graph->Run() : E_FAIL;
}

void BW_DXGRAPH::StartInstrument(int32_t ticks)
{
    if (!m_instrument)
        return;
    (void)m_instrument->Start(ticks);
    m_playing = 1;
}

void BW_DXGRAPH::StopInstrument(int32_t ticks)
{
    if (!m_instrument)
        return;
    // The flag lets repeated calls send only one Stop, so callers need not track whether the
    // instrument is playing.
    if (m_playing)
        (void)m_instrument->Stop(ticks);
    m_playing = 0;
}

void BW_DXGRAPH::StopAll()
{
    StopInstrument(0);
    if (m_graph)
        (void)m_graph->Stop();
}

void BW_DXGRAPH::SetTempoMap(const BwTempoMapHandle& handle)
{
    m_tempo->SetTempoMap(handle);
}

void BW_DXGRAPH::SendMidiEvent(const BwMfxEvent& event)
{
    if (!m_instrument)
        return;
    // Each event reaches the instrument alone, in a call of its own.
    if (FAILED(m_queue->Add(&event)))
        return;
    (void)m_instrument->Input(2, static_cast<IMfxDataQueue*>(m_queue.Get()));
    m_queue->ClearQueue();
}

int32_t BW_DXGRAPH::GetInputChannelCount()
{
    return m_source->AudioPin() ? m_source->AudioPin()->ChannelCount() : 0;
}

void BW_DXGRAPH::WriteInput(int32_t channel, const float* samples, int32_t frames)
{
    if (m_source->AudioPin())
        m_source->AudioPin()->WriteChannel(channel, samples, frames);
}

bool BW_DXGRAPH::DeliverBlock(int32_t frames)
{
    // On false the render filter may still hold the output of an earlier block.
    return m_source->AudioPin() && m_source->AudioPin()->DeliverBlock(frames);
}

int32_t BW_DXGRAPH::GetOutputChannelCount()
{
    return m_render->GetBufferCount();
}

int32_t BW_DXGRAPH::GetLastOutputFrames()
{
    return m_render->GetLastFrames();
}

const float* BW_DXGRAPH::ReadOutput(int32_t channel, int32_t* frames)
{
    return m_render->ReadChannel(channel, frames);
}

bool BW_DXGRAPH::SavePluginState(BW_WRITESTREAM& out)
{
    ComPtr<platform::fg::IPersistStream> persist;
    // A plug-in that cannot persist, or none at all, counts as success and writes nothing;
    // LoadPluginState skips reading under the same condition, so the host's stream stays aligned
    // if the same plug-in is loaded.
    if (!m_plugin || FAILED(m_plugin.As(persist)))
        return true;
    if (!out.WriteInt(1))
        return false;
    auto stream = platform::MakeCom<BW_COMSTREAM_comstream1>();
    // The state goes into a buffer of its own first, because its length must be written ahead of
    // it. The record is the version 1, the byte count and the bytes.
    BW_WRITESTREAM data;
    if (!stream->CreateEmpty() || FAILED(persist->Save(stream.Get(), true)) || !stream->CopyToBuffer(data))
        return false;
    return out.WriteInt(static_cast<int32_t>(data.Size())) && (data.Size() == 0 || out.Write(data.Data(), 1, data.Size()));
}

bool BW_DXGRAPH::LoadPluginState(BW_READSTREAM& in)
{
    ComPtr<platform::fg::IPersistStream> persist;
    if (!m_plugin || FAILED(m_plugin.As(persist)))
        return true;
    int32_t version = 0, n = 0;
    if (!in.ReadInt(version) || version != 1 || !in.ReadInt(n))
        return false;
    // The length is checked against what is left before anything is sized from it.
    if (n < 0 || static_cast<size_t>(n) > in.Remaining())
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    if (n > 0 && !in.Read(bytes.data(), 1, bytes.size()))
        return false;
    // The plug-in sees only its own record, and in already stands behind it however much the
    // plug-in reads. A count of 0 gives a stream object without an inner stream, on which reads
    // fail.
    BW_READSTREAM record(bytes.data(), bytes.size());
    auto stream = platform::MakeCom<BW_COMSTREAM_comstream1>();
    if (!stream->CreateFromBuffer(record))
        return false;
    // Anything but S_OK, other success codes included, counts as a failed load.
    return persist->Load(stream.Get()) == S_OK;
}

bool BW_DXGRAPH::OpenEditor(void* parent, int32_t id)
{
    // An open editor is kept as it is; the new parent and id are ignored until CloseEditor.
    if (m_window && m_window->HasWindow())
        return true;
    if (!m_window || !m_plugin)
        return false;
    return SUCCEEDED(m_window->CreateWithPages(m_plugin.Get(), parent, 0, 0, 0, 0, id));
}

void BW_DXGRAPH::CloseEditor()
{
    if (m_window && m_window->HasWindow())
        m_window->DestroyKitWindow();
    // A fresh, windowless object replaces the old one, so a later OpenEditor starts anew.
    m_window = MakeWindow();
}

BW_RECT BW_DXGRAPH::GetEditorSize()
{
    int32_t w = 0, h = 0;
    if (m_window)
        m_window->GetPreferredSize(&w, &h);
    return {0, 0, w, h};
}

void BW_DXGRAPH::SetEditorRect(const BW_RECT& rect)
{
    if (m_window && m_window->HasWindow())
        m_window->Move(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

void BW_DXGRAPH::ReadNameLists()
{
    for (size_t which = 0; which < m_names.size(); ++which) {
        auto& list = m_names[which];
        list.clear();
        if (!m_instrument)
            return;
        ComPtr<IDxiNameList> names;
        if (FAILED(m_instrument->GetNameList(static_cast<int32_t>(which), names.Put())) || !names)
            return;
        int32_t count = 0;
        intptr_t position = 0;
        if (FAILED(names->GetCount(&count)) || FAILED(names->GetStartPosition(&position)))
            return;
        // The count comes from the plug-in, so it is bounded before memory is sized from it.
        count = std::clamp(count, 0, 4096);
        list.resize(static_cast<size_t>(count));
        size_t next = 0;
        char16_t buffer[256];
        int32_t value = 0;
        for (;;) {
            buffer[0] = 0;
            if (names->GetNextName(&position, &value, buffer, 256) != S_OK)
                break;
            // Ends the text even if the plug-in filled the whole buffer, since the view below
            // searches for the terminator.
            buffer[255] = 0;
            // The announced count is the limit: with 128 announced, a 129th name ends the loop,
            // while only 100 delivered leave the last 28 entries empty.
            if (next < list.size())
                list[next++].Assign(std::u16string_view(buffer));
            else
                break;
        }
    }
}

} // namespace fxhost
