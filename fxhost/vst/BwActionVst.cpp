/*
 * Connects the action framework to a VST module held in m_host. Load opens the module and copies
 * its ID, name and channel counts outward, and leaves it suspended until OnActiveChanged resumes
 * it. Each active ProcessBlock then queues MIDI, sets the time, hands over buffer pointers, runs
 * the plug-in and passes on the events it sent. The held-note table links blocks together, so that
 * a stop or deactivation can be followed by note-offs. WriteState and ReadState must agree on the
 * same layout.
 */
#include "fxhost/vst/BwActionVst.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace fxhost {

namespace {
constexpr std::u16string_view kFileAccess = u"ファイルアクセス";
}

bool BW_VSTBASE_actionvst1::Load(void* desc, const BwInstanceFormat& format, BW_ERRORLIST_errorlist2* errors)
{
    auto* d = static_cast<BW_VSTDESC*>(desc);
    if (!d || !d->modulePath)
        return false;
    auto text = [](const char16_t* s) { return std::u16string_view(s, BwWideStrLen(s)); };
    // The ID passed in is the one the module may ask for while it loads. A negative block length
    // is raised to 0.
    if (!m_host.Open(this, format.moduleInstance, d->modulePath, format.sampleRate, std::max(0, format.blockLength),
                     text(d->hostName), text(d->hostVendor), d->hostVersion, d->uniqueId)) {
        if (errors)
            errors->AddWide(0, d->modulePath, u"プラグインをロードできませんでした");
        return false;
    }
    // Open leaves the plug-in resumed, so it is suspended here; otherwise the first activation
    // would find it already on and send nothing.
    m_host.SetMains(false);
    AEffect* e = m_host.Effect();
    // The caller's descriptor receives the ID that the loaded plug-in reports, replacing the
    // requested one.
    d->uniqueId = e->uniqueID;
    SetName(m_host.PluginProduct().View());
    SetChannelCount(kEventInputs, 1);
    SetChannelCount(kEventOutputs, 1);
    SetChannelCount(kAudioInputs, e->numInputs);
    SetChannelCount(kAudioOutputs, e->numOutputs);
    return true;
}

void BW_VSTBASE_actionvst1::OnActiveChanged()
{
    if (!IsActive()) {
        // Only a flag is set, because an inactive block returns before any MIDI is queued. The
        // note-offs go out with the first block after reactivation.
        m_flushNotes = true;
        m_host.SetMains(false);
    } else {
        m_host.SetMains(true);
    }
}

void BW_VSTBASE_actionvst1::ProcessBlock(BW_TIMEINFO time)
{
    auto& outs = AudioOut();
    if (!IsActive()) {
        for (auto& b : outs)
            std::fill(b.begin(), b.end(), 0.0f);
        return;
    }
    // Releases are queued at offset 0 before the block's own events, so a note started again in
    // this block is not cut off by its old note-off.
    if (m_flushNotes) {
        for (int ch = 0; ch < 16; ++ch)
            for (int note = 0; note < 128; ++note) {
                uint8_t& held = m_held[static_cast<size_t>(ch * 128 + note)];
                if (held) {
                    m_host.QueueMidiEvent(0, static_cast<uint8_t>(0x80 + ch), static_cast<uint8_t>(note), 0);
                    held = 0;
                }
            }
    }
    const int32_t frames = std::clamp(time.frames, 0, BlockLength());
    if (!EventIn().empty()) {
        const BwEventList& events = EventIn()[0];
        for (int32_t i = 0; i < events.Count(); ++i) {
            const BW_EVENT& ev = events[static_cast<size_t>(i)];
            // The message is packed with the status in the lowest byte: 0x00643C90 gives status
            // 0x90, note 60 and velocity 100, which marks slot 60 as held.
            const auto status = static_cast<uint8_t>(ev.message & 0xFF);
            const auto d1 = static_cast<uint8_t>((ev.message >> 8) & 0xFF);
            const auto d2 = static_cast<uint8_t>((ev.message >> 16) & 0xFF);
            // Control changes (0xB0 to 0xBF) are not queued. Offsets are kept inside the block,
            // and an empty block uses 0.
            if ((status & 0xF0) != 0xB0)
                m_host.QueueMidiEvent(std::clamp(ev.deltaFrames, 0, std::max(0, frames - 1)), status, d1, d2);
            const size_t slot = static_cast<size_t>((status & 0x0F) * 128 + (d1 & 0x7F));
            if ((status & 0xF0) == 0x90 && d1 < 128)
                m_held[slot] = d2 != 0;
            else if ((status & 0xF0) == 0x80 && d1 < 128)
                m_held[slot] = 0;
        }
    }
    const double rate = SampleRate() > 0 ? SampleRate() : 44100.0;
    // The position is converted to nanoseconds: sample 22050 at 44100 Hz becomes 500000000.
    m_host.SetTimeInfo(time.samplePosition, time.samplePosition / rate * 1e9, time.ppqPosition, time.tempo);

    auto& ins = AudioIn();
    if (m_inPtrs.size() != ins.size())
        m_inPtrs.resize(ins.size());
    if (m_outPtrs.size() != outs.size())
        m_outPtrs.resize(outs.size());
    // The pointers are taken afresh for each block, since the buffers may have been reallocated
    // since the last one.
    for (size_t i = 0; i < ins.size(); ++i)
        m_inPtrs[i] = ins[i].data();
    for (size_t i = 0; i < outs.size(); ++i) {
        m_outPtrs[i] = outs[i].data();
        // CallProcess may fall back to the accumulating process function, which adds to the
        // outputs, so they must start at zero.
        std::fill_n(outs[i].begin(), std::min(outs[i].size(), static_cast<size_t>(frames)), 0.0f);
    }
    const int32_t result = m_host.CallProcess(m_inPtrs.empty() ? nullptr : m_inPtrs.data(),
                                              m_outPtrs.empty() ? nullptr : m_outPtrs.data(), frames);
    // HasErrors keeps a plug-in that faults in every block from adding the same message again.
    if (result == kProcessFaulted && !HasErrors())
        AddError(Name().View(), u"このプラグインは処理時に致命的なエラーがあります");
    else if (result == kProcessEventsFaulted && !HasErrors())
        AddError(Name().View(), u"このプラグインはMIDI処理時に致命的なエラーがあります");
    // The events are taken even without an event output, so they do not pile up in the host.
    const std::vector<BW_EVENT>& sent = m_host.TakePluginEvents();
    if (!EventOut().empty())
        for (const BW_EVENT& e : sent)
            EventOut()[0].Append(e);
    m_flushNotes = false;
}

BW_WSTRING BW_VSTBASE_actionvst1::ModuleTitle() const
{
    // For "C:\fx\Echo.dll" the part after the last separator is "Echo.dll"; a path without a
    // separator is used whole.
    const std::u16string_view path = m_host.ModulePath().View();
    const size_t sep = path.find_last_of(u"/\\");
    return BW_WSTRING(sep == std::u16string_view::npos ? path : path.substr(sep + 1)).WithoutExtension();
}

bool BW_VSTBASE_actionvst1::WriteState(BW_WRITESTREAM& out, BW_ERRORLIST_errorlist2& errors)
{
    // The layout is the version 2, the program number, then the plug-in's data.
    if (!out.WriteInt(2) || !out.WriteInt(m_host.GetProgram())) {
        errors.AddWide(0, kFileAccess, u"ファイルに書き込めません");
        return false;
    }
    if (!m_host.SaveData(out)) {
        errors.AddWide(0, ModuleTitle().View(), u"プラグインのデータをセーブできません");
        return false;
    }
    return true;
}

bool BW_VSTBASE_actionvst1::ReadState(BW_READSTREAM& in, BW_ERRORLIST_errorlist2& errors)
{
    int32_t version = 0;
    if (!in.ReadInt(version)) {
        errors.AddWide(0, kFileAccess, u"ファイルを読み込めません");
        return false;
    }
    if (version != 1 && version != 2) {
        errors.AddWide(0, u"ファイルバージョン", u"ファイルのバージョンが異なります");
        return false;
    }
    // Version 1 has no program number, so its plug-in data follows at once. The program is
    // selected before the data is loaded, so that the switch cannot replace the restored values.
    if (version == 2) {
        int32_t program = 0;
        if (!in.ReadInt(program)) {
            errors.AddWide(0, kFileAccess, u"ファイルを読み込めません");
            return false;
        }
        m_host.SetProgram(program);
    }
    // Failed plug-in data is reported but does not fail the load, unlike an unreadable header.
    if (!m_host.LoadData(in))
        errors.AddWide(1, ModuleTitle().View(), u"プラグインデータをロードできません");
    m_held.fill(0);
    return true;
}

void BW_VSTBASE_actionvst1::GetEditorSize(int32_t* width, int32_t* height)
{
    if (m_host.HasEditor()) {
        m_host.EditorWindowSize(width, height);
        return;
    }
    if (width)
        *width = 0;
    if (height)
        *height = 0;
}

double BW_VSTBASE_actionvst1::GetParameter(int32_t i)
{
    return i >= 0 && i < m_host.ParameterCount() ? m_host.GetParameter(i) : 0.0;
}

void BW_VSTBASE_actionvst1::SetParameter(int32_t i, double v)
{
    if (i >= 0 && i < m_host.ParameterCount())
        m_host.SetParameter(i, v);
}

BW_WSTRING& BW_VSTBASE_actionvst1::GetParameterName(BW_WSTRING& out, int32_t i)
{
    // The host's text request does not check the index itself, so this test keeps a bad index from
    // reaching the plug-in.
    if (i >= 0 && i < m_host.ParameterCount())
        m_host.GetParameterName(out, i);
    else
        out.Assign(std::u16string_view());
    return out;
}

BW_WSTRING& BW_VSTBASE_actionvst1::GetParameterDisplay(BW_WSTRING& out, int32_t i)
{
    if (i >= 0 && i < m_host.ParameterCount())
        m_host.GetParameterDisplay(out, i);
    else
        out.Assign(std::u16string_view());
    return out;
}

BW_WSTRING& BW_VSTBASE_actionvst1::GetParameterLabel(BW_WSTRING& out, int32_t i)
{
    if (i >= 0 && i < m_host.ParameterCount())
        m_host.GetParameterLabel(out, i);
    else
        out.Assign(std::u16string_view());
    return out;
}

} // namespace fxhost
