/*
 * Runs a DirectX plug-in inside a BW_DXGRAPH and adapts it to the block processing of the base
 * class. Load builds and starts the graph; ProcessBlock then sorts the incoming events, cuts the
 * block into stretches that begin at event offsets, and has ProcessStretch send the events and
 * move the audio for each. Two flags steer this path: m_connected is false after a failed
 * reconnection and turns the output into silence, while m_flush, set on stop or deactivation,
 * makes the next stretch send note-offs for the notes recorded in m_notes.
 */
#include "fxhost/dx/BwActionDx.h"

#include <algorithm>
#include <cstring>

namespace fxhost {

namespace {

constexpr int32_t kTicksPerQuarter = 960;
constexpr int32_t kEditorId = 100;

} // namespace

BW_BASEDX_actiondx1::BW_BASEDX_actiondx1(int32_t type) : BW_BASE_actionbase1(type)
{
    // Room for kGrowth events up front lets ProcessBlock sort lists up to that size without
    // allocating.
    m_order.reserve(BwEventList::kGrowth);
    m_offsets.reserve(BwEventList::kGrowth);
    m_stretches.reserve(BwEventList::kGrowth);
}

BW_BASEDX_actiondx1::~BW_BASEDX_actiondx1()
{
    // The graph goes away under the lock that OnStart and OnStop hold while they use it.
    Lock();
    m_graph.reset();
    Unlock();
}

bool BW_BASEDX_actiondx1::Load(void* desc, const BwInstanceFormat& format, BW_ERRORLIST_errorlist2* errors)
{
    // The previous graph is dropped before anything is tried, so a failed load leaves the instance
    // without one and ProcessBlock writes zeros.
    m_graph.reset();
    const auto* d = static_cast<const BW_DXDESC*>(desc);
    bool loaded = false;
    if (d) {
        m_graph = std::make_unique<BW_DXGRAPH>(std::max(0, format.blockLength));
        m_graph->SetTempoMap(format.tempoMap);
        // The plug-in is connected at the rate the instance runs at.
        m_graph->Source().SetSampleRate(format.sampleRate);
        m_graph->Render().SetSampleRate(format.sampleRate);
        char error[kDxErrorTextSize] = {};
        loaded = m_graph->LoadDxFilter(d->clsid, error);
    }
    if (!loaded) {
        m_graph.reset();
        if (errors)
            errors->Add(0, "DX PLUGIN", "フィルターをロードできません");
        return false;
    }
    m_clsid = d->clsid;
    // The channel counts are known only once the plug-in is loaded. Only an instrument gets an
    // event input, so an effect has its block processed in one piece.
    SetChannelCount(kAudioInputs, m_graph->GetInputChannelCount());
    SetChannelCount(kAudioOutputs, m_graph->GetOutputChannelCount());
    SetChannelCount(kEventInputs, m_graph->IsInstrument() ? 1 : 0);
    SetName(d->name ? std::u16string_view(d->name) : std::u16string_view());
    (void)m_graph->Run();
    m_connected = true;
    return true;
}

void BW_BASEDX_actiondx1::NoteReconnection(bool connected)
{
    // A plug-in that no longer connects is reported once and kept silent until it does.
    if (!connected && m_connected)
        AddError(Name().View(), u"このフィルターは接続できません");
    m_connected = connected;
}

void BW_BASEDX_actiondx1::OnBlockSize(int32_t frames)
{
    if (!m_graph)
        return;
    // The graph is stopped before the block size changes and runs again only when the new size was
    // accepted; otherwise it remains stopped and m_connected keeps ProcessBlock away from it.
    m_graph->StopAll();
    const bool ok = m_graph->SetBlockSize(std::max(0, frames));
    NoteReconnection(ok);
    if (ok)
        (void)m_graph->Run();
}

void BW_BASEDX_actiondx1::OnSampleRate(int32_t rate)
{
    if (!m_graph)
        return;
    const bool ok = m_graph->SetSampleRate(rate);
    NoteReconnection(ok);
    if (ok)
        (void)m_graph->Run();
}

// The record is the int32 version 1, an int32 length and the plug-in's own bytes. When this
// returns false, out may already hold the beginning of the record.
bool BW_BASEDX_actiondx1::WriteState(BW_WRITESTREAM& out, BW_ERRORLIST_errorlist2& errors)
{
    if (!out.WriteInt(1)) {
        errors.Add(0, "ファイルアクセス", "ファイルに書き込めません");
        return false;
    }
    // The plug-in saves into a separate stream first, because its length has to be written ahead
    // of its bytes.
    BW_WRITESTREAM inner;
    if (!m_graph || !m_graph->SavePluginState(inner)) {
        errors.Add(0, Name().Utf8(), "プラグインのデータをセーブできません");
        return false;
    }
    if (!out.WriteInt(static_cast<int32_t>(inner.Size())) ||
        (inner.Size() > 0 && !out.Write(inner.Data(), 1, inner.Size()))) {
        errors.Add(0, "ファイルアクセス", "ファイルに書き込めません");
        return false;
    }
    return true;
}

bool BW_BASEDX_actiondx1::ReadState(BW_READSTREAM& in, BW_ERRORLIST_errorlist2& errors)
{
    int32_t version = 0, n = 0;
    if (!in.ReadInt(version)) {
        errors.Add(0, "ファイルアクセス", "ファイルの読み込みができません");
        return false;
    }
    if (version != 1) {
        errors.Add(0, "ファイルバージョン", "ファイルのバージョンが異なります");
        return false;
    }
    // The length is checked against the bytes left before anything is sized from it.
    if (!in.ReadInt(n) || n < 0 || static_cast<size_t>(n) > in.Remaining()) {
        errors.Add(0, "ファイルアクセス", "ファイルの読み込みができません");
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    if (n > 0 && !in.Read(bytes.data(), 1, bytes.size())) {
        errors.Add(0, "ファイルアクセス", "ファイルの読み込みができません");
        return false;
    }
    // The plug-in gets a stream with just its own n bytes. However many it reads, in already
    // stands behind this record.
    BW_READSTREAM inner(bytes.data(), bytes.size());
    if (!m_graph || !m_graph->LoadPluginState(inner)) {
        errors.Add(0, Name().Utf8(), "プラグインのデータをロードできません");
        return false;
    }
    return true;
}

void BW_BASEDX_actiondx1::OnActiveChanged()
{
    // Lets ProcessBlock run once more after deactivation, so that sounding notes are ended instead
    // of being left hanging.
    if (!IsActive())
        m_flush = true;
}

bool BW_BASEDX_actiondx1::OnStart(double ppq)
{
    Lock();
    // The position is converted from quarter notes to whole ticks, with the fraction cut off: 2.5
    // becomes 2400.
    if (m_graph)
        m_graph->StartInstrument(static_cast<int32_t>(ppq * kTicksPerQuarter));
    Unlock();
    return true;
}

bool BW_BASEDX_actiondx1::OnStop(double ppq)
{
    Lock();
    if (m_graph)
        m_graph->StopInstrument(static_cast<int32_t>(ppq * kTicksPerQuarter));
    // Notes still recorded as sounding are not ended here but by the next stretch that is
    // processed.
    m_flush = true;
    Unlock();
    return true;
}

void BW_BASEDX_actiondx1::ZeroOutputs()
{
    for (auto& b : AudioOut())
        std::fill(b.begin(), b.end(), 0.0f);
}

void BW_BASEDX_actiondx1::ProcessBlock(BW_TIMEINFO time)
{
    // An inactive instance still goes on while a flush is pending, because the note-offs are sent
    // from ProcessStretch.
    if (!IsActive() && !m_flush) {
        ZeroOutputs();
        return;
    }
    if (!m_graph || !m_connected) {
        ZeroOutputs();
        return;
    }
    // A count above the block would run past every channel buffer.
    const int32_t frames = std::clamp(time.frames, 0, BlockLength());
    if (frames == 0)
        return;
    const int32_t count = EventIn().empty() ? 0 : EventIn()[0].Count();
    if (count == 0) {
        ProcessStretch(0, frames, 0, 0);
        return;
    }
    // Events sorted by offset (clamped into the block; a negative offset counts as 0),
    // keeping the input order of equal offsets: an insertion sort, stable and without
    // allocation.
    const BwEventList& events = EventIn()[0];
    m_order.clear();
    m_offsets.clear();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t offset = std::clamp(events[static_cast<size_t>(i)].deltaFrames, 0, frames - 1);
        size_t at = m_offsets.size();
        m_order.push_back(i);
        m_offsets.push_back(offset);
        // Offsets 5, 0, 5 end up as m_offsets 0, 5, 5 and m_order 1, 0, 2. Comparing with >= would
        // swap the two events at 5.
        while (at > 0 && m_offsets[at - 1] > offset) {
            m_offsets[at] = m_offsets[at - 1];
            m_order[at] = m_order[at - 1];
            --at;
        }
        m_offsets[at] = offset;
        m_order[at] = i;
    }
    m_stretches.clear();
    // Frames ahead of the first event form a stretch with no events. In a block of 64 with offsets
    // 10, 10, 30 the stretches start at 0, 10 and 30 and last 10, 20 and 34 frames.
    if (m_offsets[0] > 0)
        m_stretches.push_back({0, 0, 0});
    for (int32_t b = 0; b < count;) {
        int32_t e = b + 1;
        while (e < count && m_offsets[static_cast<size_t>(e)] == m_offsets[static_cast<size_t>(b)])
            ++e;
        m_stretches.push_back({m_offsets[static_cast<size_t>(b)], b, e});
        b = e;
    }
    for (size_t s = 0; s < m_stretches.size(); ++s) {
        const int32_t next = s + 1 < m_stretches.size() ? m_stretches[s + 1].first : frames;
        ProcessStretch(m_stretches[s].first, next - m_stretches[s].first, m_stretches[s].begin, m_stretches[s].end);
    }
}

// Handles length frames starting at first. The stretch begins at the offset its events share, so
// they are sent before the audio of that frame is delivered.
void BW_BASEDX_actiondx1::ProcessStretch(int32_t first, int32_t length, int32_t eventBegin, int32_t eventEnd)
{
    if (!m_flush) {
        for (int32_t k = eventBegin; k < eventEnd; ++k) {
            // The status is in the lowest byte and the data bytes follow: 0x643C90 is a note-on
            // (0x90) on channel 0 for note 60 with velocity 100, recorded in entry 60.
            const int32_t message = EventIn()[0][static_cast<size_t>(m_order[static_cast<size_t>(k)])].message;
            const auto status = static_cast<uint8_t>(message & 0xFF);
            const auto d1 = static_cast<uint8_t>((message >> 8) & 0xFF);
            const auto d2 = static_cast<uint8_t>((message >> 16) & 0xFF);
            const uint8_t kind = status & 0xF0;
            if (kind == 0xB0)
                continue; // control changes go nowhere
            m_graph->SendMidiEvent({0, status, d1, d2, 0});
            const size_t entry = static_cast<size_t>((status & 0x0F) * 128 + d1);
            // A raw data byte can reach 255, which would touch another channel's entries or run
            // past the array, hence the limit of 128. A note-on with velocity 0 counts as a
            // note-off.
            if (kind == 0x90 && d1 < 128)
                m_notes[entry] = d2 != 0 ? 1 : 0;
            else if (kind == 0x80 && d1 < 128)
                m_notes[entry] = 0;
        }
    } else {
        for (int channel = 0; channel < 16; ++channel)
            for (int note = 0; note < 128; ++note) {
                uint8_t& on = m_notes[static_cast<size_t>(channel * 128 + note)];
                if (!on)
                    continue;
                m_graph->SendMidiEvent({0, static_cast<uint8_t>(0x80 + channel), static_cast<uint8_t>(note), 0, 0});
                // Cleared at once, so that a later flush does not end the same note again.
                on = 0;
            }
    }
    const auto& inputs = AudioIn();
    for (size_t c = 0; c < inputs.size(); ++c)
        m_graph->WriteInput(static_cast<int32_t>(c), inputs[c].data() + first, length);
    (void)m_graph->DeliverBlock(length);
    // A plug-in must return as many frames as it was given. An instance that already has an error
    // gets no further message, which would otherwise come with every stretch.
    if (m_graph->GetLastOutputFrames() != length && !HasErrors())
        AddError(Name().View(), u"リアルタイム実行に対応していません");
    auto& outputs = AudioOut();
    for (size_t c = 0; c < outputs.size(); ++c) {
        int32_t available = 0;
        const float* from = m_graph->ReadOutput(static_cast<int32_t>(c), &available);
        float* to = outputs[c].data() + first;
        // A missing or short output is completed with silence: with length 64 and 50 frames
        // available, 50 are copied and 14 zeroed.
        const int32_t n = from ? std::min(length, available) : 0;
        if (n > 0)
            std::copy_n(from, n, to);
        std::fill(to + std::max(n, 0), to + length, 0.0f);
    }
    // Reset only after a stretch has run, so a flush requested while the graph is missing or
    // disconnected, or before a block of no frames, stays pending.
    m_flush = false;
}

void BW_BASEDX_actiondx1::GetEditorSize(int32_t* width, int32_t* height)
{
    // Without a graph the size is reported as 0 by 0.
    BW_RECT r{0, 0, 0, 0};
    if (m_graph)
        r = m_graph->GetEditorSize();
    if (width)
        *width = r.right - r.left;
    if (height)
        *height = r.bottom - r.top;
}

bool BW_BASEDX_actiondx1::OpenEditor(void* parent)
{
    return m_graph && m_graph->OpenEditor(parent, kEditorId);
}

void BW_BASEDX_actiondx1::CloseEditor()
{
    if (m_graph)
        m_graph->CloseEditor();
}

void BW_BASEDX_actiondx1::SetEditorRect(const BW_RECT& rect)
{
    if (m_graph)
        m_graph->SetEditorRect(rect);
}

} // namespace fxhost
