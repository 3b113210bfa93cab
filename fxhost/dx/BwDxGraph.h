#pragma once
// One DirectX plug-in inside a private filter graph between the host's own source and
// render filters: loaded by class id, connected and reconnected when the block length
// or rate changes, fed one stretch at a time on the caller's thread, given MIDI and
// transport when it is an instrument, saved and restored through its persist-stream,
// and shown through its property pages. The graph host takes no lock: its owner calls
// it under the instance lock.

#include "fxhost/FxHost.h"
#include "fxhost/base/BwString.h"
#include "fxhost/dx/BwDxFilters.h"
#include "fxhost/dx/BwDxPropertyWindow.h"
#include "fxhost/dx/BwDxUnits.h"
#include "platform/filtergraph/Persist.h"

#include <array>
#include <memory>
#include <vector>

namespace fxhost {

// A list of names an instrument offers, walked from its start position.
struct IDxiNameList : platform::IUnknown {
    static constexpr platform::IID kIid{0x5BBDF23A, 0x3046, 0x4DAA, {0x8A, 0xDD, 0x3B, 0x93, 0x73, 0x54, 0x5B, 0x74}};
    [[nodiscard]] virtual HRESULT GetCount(int32_t* count) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetStartPosition(intptr_t* position) noexcept = 0;
    // S_OK with the name at position (then advanced); anything else ends the walk.
    [[nodiscard]] virtual HRESULT GetNextName(intptr_t* position, int32_t* value, char16_t* buffer,
                                              int32_t size) noexcept = 0;

protected:
    ~IDxiNameList() = default;
};

// The instrument side of a DXi plug-in.
struct IDxiInstrument : platform::IUnknown {
    static constexpr platform::IID kIid{0x5BBDF239, 0x3046, 0x4DAA, {0x8A, 0xDD, 0x3B, 0x93, 0x73, 0x54, 0x5B, 0x74}};
    [[nodiscard]] virtual HRESULT Connect(platform::IUnknown* context) noexcept = 0;
    [[nodiscard]] virtual HRESULT Disconnect() noexcept = 0;
    [[nodiscard]] virtual HRESULT Start(int32_t ticks) noexcept = 0;
    [[nodiscard]] virtual HRESULT Stop(int32_t ticks) noexcept = 0;
    // kind 2: MIDI events in the queue.
    [[nodiscard]] virtual HRESULT Input(int32_t kind, IMfxDataQueue* queue) noexcept = 0;
    // which 0..2: the three name lists.
    [[nodiscard]] virtual HRESULT GetNameList(int32_t which, IDxiNameList** out) noexcept = 0;

protected:
    ~IDxiInstrument() = default;
};

inline constexpr size_t kDxErrorTextSize = 100;

class BW_DXGRAPH final {
public:
    explicit BW_DXGRAPH(int32_t blockLength);
    ~BW_DXGRAPH();
    BW_DXGRAPH(const BW_DXGRAPH&) = delete;
    BW_DXGRAPH& operator=(const BW_DXGRAPH&) = delete;

    // error (kDxErrorTextSize bytes, may be null) receives the reason of a failure.
    [[nodiscard]] bool LoadDxFilter(const platform::CLSID& clsid, char* error);
    void RemovePlugin();
    [[nodiscard]] bool IsInstrument() const noexcept { return static_cast<bool>(m_instrument); }
    [[nodiscard]] bool IsLoaded() const noexcept { return static_cast<bool>(m_plugin); }
    [[nodiscard]] HRESULT Run();
    void StartInstrument(int32_t ticks);
    void StopInstrument(int32_t ticks);
    void StopAll();
    // Reconnect with the new value; the graph stays stopped. False when the plug-in
    // could not be connected again.
    [[nodiscard]] bool SetBlockSize(int32_t frames);
    [[nodiscard]] bool SetSampleRate(int32_t rate);
    void SetTempoMap(const BwTempoMapHandle& handle);
    void SendMidiEvent(const BwMfxEvent& event);

    [[nodiscard]] int32_t GetInputChannelCount();
    void WriteInput(int32_t channel, const float* samples, int32_t frames);
    [[nodiscard]] bool DeliverBlock(int32_t frames);
    [[nodiscard]] int32_t GetOutputChannelCount();
    [[nodiscard]] int32_t GetLastOutputFrames();
    [[nodiscard]] const float* ReadOutput(int32_t channel, int32_t* frames);

    [[nodiscard]] bool SavePluginState(BW_WRITESTREAM& out);
    [[nodiscard]] bool LoadPluginState(BW_READSTREAM& in);

    [[nodiscard]] bool OpenEditor(void* parent, int32_t id);
    void CloseEditor();
    [[nodiscard]] BW_RECT GetEditorSize();
    void SetEditorRect(const BW_RECT& rect);

    [[nodiscard]] bool IsPlaying() const noexcept { return m_playing != 0; }
    [[nodiscard]] const std::vector<BW_WSTRING>& NameList(size_t which) const { return m_names.at(which); }
    [[nodiscard]] platform::fg::FilterGraph* Graph() noexcept { return m_graph.get(); }
    [[nodiscard]] BW_SOURCE_dxisrcfilter2& Source() noexcept { return *m_source; }
    [[nodiscard]] BW_RENDER_dxirenderfilter2& Render() noexcept { return *m_render; }

private:
    void CreateGraph();
    [[nodiscard]] bool PluginPin(platform::fg::PinDirection direction, platform::ComPtr<platform::fg::IPin>& out);
    [[nodiscard]] bool ConnectPlugin();
    [[nodiscard]] bool DisconnectPlugin();
    // frames or rate below 0: left as they are.
    [[nodiscard]] bool Reconnect(int32_t frames, int32_t rate);
    void ReadNameLists();
    [[nodiscard]] std::unique_ptr<BwDxPropertyWindow> MakeWindow();

    std::unique_ptr<platform::fg::FilterGraph> m_graph;
    platform::ComPtr<BW_SOURCE_dxisrcfilter2> m_source;
    platform::ComPtr<BW_RENDER_dxirenderfilter2> m_render;
    platform::CLSID m_clsid = platform::GUID_NULL;
    platform::ComPtr<platform::fg::IBaseFilter> m_plugin;
    platform::ComPtr<IDxiInstrument> m_instrument;
    platform::ComPtr<BW_DATAQUE_dxunit1> m_queue;
    platform::ComPtr<BW_TEMPOMAP_dxunit1> m_tempo;
    platform::ComPtr<platform::fg::ISpecifyPropertyPages> m_pages;
    int32_t m_playing = 0;
    std::unique_ptr<BwDxPropertyWindow> m_window;
    std::array<std::vector<BW_WSTRING>, 3> m_names;
};

} // namespace fxhost
