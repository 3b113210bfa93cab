/*
 * Declares the shared VST instance and its two concrete kinds, which differ only in the type
 * constant given to the base. Load has to succeed before the other calls have a plug-in to act on;
 * most of them simply forward to m_host. ProcessBlock does the real work and shares the held-note
 * table and flush flag with the start, stop and activation handlers.
 */
#pragma once
// The plug-in instance for VST modules: owns one host, runs the module block by
// block with MIDI in and out, remembers held notes to silence them, reports a fault
// once and saves and restores the plug-in's data.

#include "fxhost/base/BwActionBase.h"
#include "fxhost/vst/BwVstHost.h"

#include <algorithm>
#include <array>
#include <vector>

namespace fxhost {

// It also implements the host's callback interface and passes itself to Open, so requests made by
// the plug-in can come back to this object.
class BW_VSTBASE_actionvst1 : public BW_BASE_actionbase1, public BW_INTERFACE_vsthost2 {
public:
    ~BW_VSTBASE_actionvst1() override = default;

    bool Load(void* desc, const BwInstanceFormat& format, BW_ERRORLIST_errorlist2* errors) override;
    void OnBlockSize(int32_t requested) override { m_host.SetBlockSize(std::max(0, requested)); }
    void OnSampleRate(int32_t rate) override { m_host.SetSampleRate(rate); }
    bool SetSpeakerArrangement(void* in, void* out) override { return m_host.SetSpeakerArrangement(in, out); }
    bool GetSpeakerArrangement(void** in, void** out) override { return m_host.GetSpeakerArrangement(in, out); }
    bool WriteState(BW_WRITESTREAM& out, BW_ERRORLIST_errorlist2& errors) override;
    bool ReadState(BW_READSTREAM& in, BW_ERRORLIST_errorlist2& errors) override;
    void OnActiveChanged() override;
    bool OnStart(double) override { return true; }
    bool OnStop(double) override
    {
        // The note-offs are not sent here; the next active ProcessBlock queues them and clears the
        // flag.
        m_flushNotes = true;
        return true;
    }
    void ProcessBlock(BW_TIMEINFO time) override;
    void GetEditorSize(int32_t* width, int32_t* height) override;
    bool HasEditor() override { return m_host.HasEditor(); }
    bool OpenEditor(void* parent) override { return m_host.HasEditor() && m_host.OpenEditorWindow(parent); }
    void CloseEditor() override
    {
        if (m_host.HasEditor())
            m_host.CloseEditorWindow();
    }
    void SetEditorRect(const BW_RECT& r) override
    {
        // The rectangle holds edges while the host wants a size: left 10 and right 110 give a
        // width of 100.
        if (m_host.HasEditor())
            m_host.MoveEditorWindow(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    int32_t GetParameterCount() override { return m_host.ParameterCount(); }
    double GetParameter(int32_t i) override;
    void SetParameter(int32_t i, double v) override;
    BW_WSTRING& GetParameterName(BW_WSTRING& out, int32_t i) override;
    BW_WSTRING& GetParameterDisplay(BW_WSTRING& out, int32_t i) override;
    BW_WSTRING& GetParameterLabel(BW_WSTRING& out, int32_t i) override;

    void ResizeEditor(int32_t, int32_t) override {}

    [[nodiscard]] BW_BS_VSTHOST_vsthost2& Host() noexcept { return m_host; }
    // The caller must keep channel within 0 to 15 and note within 0 to 127, as the index is not
    // checked. Channel 2, note 60 reads entry 316.
    [[nodiscard]] bool IsNoteHeld(int channel, int note) const noexcept
    {
        return m_held[static_cast<size_t>(channel * 128 + note)] != 0;
    }

protected:
    explicit BW_VSTBASE_actionvst1(int32_t type) noexcept : BW_BASE_actionbase1(type) {}

private:
    BW_WSTRING ModuleTitle() const;

    BW_BS_VSTHOST_vsthost2 m_host;
    // Kept between blocks so that the arrays are resized only when the channel count changes, not
    // on every block.
    std::vector<float*> m_inPtrs, m_outPtrs;
    bool m_flushNotes = false;
    // One byte for each of the 128 notes on 16 channels, nonzero while the note is down.
    std::array<uint8_t, 16 * 128> m_held{};
};

class BW_ACTIONVST_actionvst1 final : public BW_VSTBASE_actionvst1 {
public:
    BW_ACTIONVST_actionvst1() noexcept : BW_VSTBASE_actionvst1(kKindVstEffect) {}
};

class BW_ACTIONVSTI_actionvst1 final : public BW_VSTBASE_actionvst1 {
public:
    BW_ACTIONVSTI_actionvst1() noexcept : BW_VSTBASE_actionvst1(kKindVstInstrument) {}
};

} // namespace fxhost
