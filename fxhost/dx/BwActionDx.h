#pragma once
// The plug-in instances of DirectX effects (kind 0) and instruments (kind 1): each
// loads its plug-in into a private graph, feeds every block through it, split at the
// MIDI events for instruments, remembers sounding notes so that it can silence them,
// and saves and restores the plug-in's settings.

#include "fxhost/base/BwActionBase.h"
#include "fxhost/dx/BwDxGraph.h"

#include <array>
#include <memory>
#include <vector>

namespace fxhost {

class BW_INTERFACE_actiondx1 {
public:
    virtual void Notify(int32_t) {}
    virtual void GetWindowSize(int32_t* width, int32_t* height)
    {
        if (width)
            *width = 100;
        if (height)
            *height = 100;
    }

protected:
    ~BW_INTERFACE_actiondx1() = default;
};

class BW_BASEDX_actiondx1 : public BW_BASE_actionbase1, public BW_INTERFACE_actiondx1 {
public:
    ~BW_BASEDX_actiondx1() override;

    bool Load(void* desc, const BwInstanceFormat& format, BW_ERRORLIST_errorlist2* errors) override;
    void OnBlockSize(int32_t frames) override;
    void OnSampleRate(int32_t rate) override;
    bool WriteState(BW_WRITESTREAM& out, BW_ERRORLIST_errorlist2& errors) override;
    bool ReadState(BW_READSTREAM& in, BW_ERRORLIST_errorlist2& errors) override;
    void OnActiveChanged() override;
    bool OnStart(double ppq) override;
    bool OnStop(double ppq) override;
    void ProcessBlock(BW_TIMEINFO time) override;
    void GetEditorSize(int32_t* width, int32_t* height) override;
    bool HasEditor() override { return true; }
    bool OpenEditor(void* parent) override;
    void CloseEditor() override;
    void SetEditorRect(const BW_RECT& rect) override;

    [[nodiscard]] BW_DXGRAPH* Graph() noexcept { return m_graph.get(); }
    [[nodiscard]] bool IsNoteOn(int channel, int note) const noexcept
    {
        return m_notes[static_cast<size_t>(channel * 128 + note)] != 0;
    }

protected:
    explicit BW_BASEDX_actiondx1(int32_t type);

private:
    struct Stretch {
        int32_t first;     // first frame
        int32_t begin;     // first event (index into m_order)
        int32_t end;       // one past the last event
    };
    void ProcessStretch(int32_t first, int32_t length, int32_t eventBegin, int32_t eventEnd);
    void ZeroOutputs();
    void NoteReconnection(bool connected);

    std::unique_ptr<BW_DXGRAPH> m_graph;
    platform::CLSID m_clsid = platform::GUID_NULL;
    bool m_flush = false;
    bool m_connected = true;
    std::array<uint8_t, 16 * 128> m_notes{};
    // Storage kept between blocks: no allocation per block or event once running.
    std::vector<int32_t> m_order;
    std::vector<int32_t> m_offsets;
    std::vector<Stretch> m_stretches;
};

class BW_ACTIONDX_actiondx1 final : public BW_BASEDX_actiondx1 {
public:
    BW_ACTIONDX_actiondx1() : BW_BASEDX_actiondx1(kKindDxEffect) {}
};

class BW_ACTIONDXI_actiondx1 final : public BW_BASEDX_actiondx1 {
public:
    BW_ACTIONDXI_actiondx1() : BW_BASEDX_actiondx1(kKindDxInstrument) {}
};

} // namespace fxhost
