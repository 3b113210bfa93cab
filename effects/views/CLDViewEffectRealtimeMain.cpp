/*
 * Drives the chainer screen of one effect chain, passing user actions to the chain's edit
 * controller and painting the controller's state back onto items found by name. OnXMLLoadEnd does
 * the setup: it creates the slots and chain pins, registers with the controller, then fills every
 * control. After that, actions arrive in OnCommand as group and name and end in a controller call,
 * usually followed by RefreshControls. The controller's answers arrive in the On...Changed
 * methods, which ignore other chains where they are given a chain number. The bypass flag and the
 * remembered preset are shared state: whatever changes them must do so before RefreshControls
 * reads them.
 */
#include "effects/views/CLDViewEffectRealtimeMain.h"

#include "effects/views/CLDViewEffectRealtimeListView.h"
#include "effects/views/EffectStages.h"
#include "model/song/FadeCurves.h"
#include "platform/messages/Messages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace effectviews {

using namespace platform::ui::stage;

namespace {

// The id is registered on first use and kept. PlayPreview is given this id and the message handler
// compares against it, so both must take it from here.
const platform::MessageId& PlayTimeMessage()
{
    static const platform::MessageId id = platform::RegisterMessage("CLDViewEffectRealtimeMain WM_EFFECTREALTIMENOTIFY");
    return id;
}

// The format must hold exactly one conversion for a double. snprintf cuts a result longer than 63
// characters instead of overrunning the buffer.
std::string Printf(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Lower(std::string text)
{
    // tolower is undefined for negative values other than EOF, so each char goes through unsigned
    // char first; otherwise bytes above 127 could break it where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Same as Printf, but the single conversion must be for an int; mixing up the two would be
// undefined behaviour.
std::string PrintfInt(const char* format, int value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

CLDViewEffectRealtimeMain::CLDViewEffectRealtimeMain(CZuStage* stage) : m_stage(stage)
{
    // On any other stage type the controller and chain keep their initial values. The methods
    // below therefore test m_controller for null before using it.
    if (auto* realtime = dynamic_cast<CZuStageRealtimeEffect*>(stage)) {
        m_controller = realtime->GetController();
        m_chain = realtime->GetChain();
    }
}

CLDViewEffectRealtimeMain::~CLDViewEffectRealtimeMain()
{
    // m_registered is set only after AddView in OnXMLLoadEnd, so a view whose layout never
    // finished loading does not ask to be removed.
    if (m_registered && m_controller != nullptr)
        (void)m_controller->RemoveView(this);
    if (m_stage != nullptr)
        m_stage->RemoveCommandObserver(this);
}

CZuItem* CLDViewEffectRealtimeMain::Find(const char* name, const char* className) const
{
    // Own children first: while the layout loads, the stage does not hold this item yet.
    if (CZuItem* child = SearchChildCItem(name, className, true))
        return child;
    return m_stage != nullptr ? m_stage->FindItem(name, className) : nullptr;
}

CLDViewEffectRealtimeListView* CLDViewEffectRealtimeMain::GetList() const
{
    // Looked up on every call rather than cached. The result is null when no such item exists or
    // when it has another type, so callers must test it.
    return dynamic_cast<CLDViewEffectRealtimeListView*>(Find("ViewEffectRealtimeListView"));
}

// Null for an index outside the created pins, which includes every index before CreateChainPins
// has run.
CLDViewEffectRealtimeMain::CChainerConnectInputPin* CLDViewEffectRealtimeMain::GetInputPin(int pin) const
{
    return pin >= 0 && pin < static_cast<int>(m_inputPins.size()) ? m_inputPins[static_cast<size_t>(pin)] : nullptr;
}

CLDViewEffectRealtimeMain::CChainerConnectOutputPin* CLDViewEffectRealtimeMain::GetOutputPin(int pin) const
{
    return pin >= 0 && pin < static_cast<int>(m_outputPins.size()) ? m_outputPins[static_cast<size_t>(pin)] : nullptr;
}

// Empty until OnXMLLoadEnd has created the message target.
platform::TargetHandle CLDViewEffectRealtimeMain::GetNotifyTarget() const noexcept
{
    return m_notify ? m_notify->Handle() : platform::TargetHandle{};
}

// Overwrites the mode of the item and of its whole subtree. Items that use their mode as state,
// such as the chain pins, lose it and must be refreshed afterwards.
void CLDViewEffectRealtimeMain::SetModeAll(CZuItem& item, const std::string& mode)
{
    item.SetMode(mode);
    for (const auto& child : item.Children())
        SetModeAll(*child, mode);
}

// Builds the chain's own input and output pins from two template elements of the layout. It
// appends to the pin vectors without clearing them, so it must run only once; OnXMLLoadEnd guards
// that by testing m_inputPins.
void CLDViewEffectRealtimeMain::CreateChainPins()
{
    const CZuElement* inTemplate = nullptr;
    const CZuElement* outTemplate = nullptr;
    m_channelNames.clear();
    for (const CZuElement& e : elements) {
        if (EqualsNoCase(e.name, "ChainerConnectInputPin"))
            inTemplate = &e;
        else if (EqualsNoCase(e.name, "ChainerConnectOutputPin"))
            outTemplate = &e;
        else if (EqualsNoCase(e.name, "ChannelName"))
            m_channelNames.push_back(e.text.empty() ? e.Attr("name") : e.text);
    }
    // Converts an anchor item's position from stage coordinates to coordinates relative to this
    // item, because the pins become its children. A missing anchor gives 0,0.
    auto anchor = [this](const char* name) {
        const CZuItem* base = Find(name);
        if (base == nullptr)
            return CZuPoint{};
        const CZuRect a = base->StageRect(), self = StageRect();
        return CZuPoint{a.x - self.x, a.y - self.y};
    };
    const CZuPoint inBase = anchor("ChainerInputPinBase"), outBase = anchor("ChainerOutputPinBase");
    const int outputs = m_controller != nullptr ? m_controller->GetOutputChannelCount(m_chain) : 2;
    for (int i = 0; i < kPins; ++i) {
        // Pins beyond the named channels use their number counted from 1: without a name, pin 2
        // becomes "3" and its inactive picture "ChainerInputPin_OnInact_3_Normal.png".
        const std::string channel = i < static_cast<int>(m_channelNames.size()) ? m_channelNames[static_cast<size_t>(i)]
                                                                                : std::to_string(i + 1);
        // AddChild takes over the unique_ptr, so the pin vectors hold plain pointers that do not
        // own the items. The cast restores the concrete type.
        auto* in = static_cast<CChainerConnectInputPin*>(AddChild(std::make_unique<CChainerConnectInputPin>(*this, i)));
        if (inTemplate != nullptr && m_stage != nullptr)
            (void)m_stage->LoadItemLayout(*in, *inTemplate);
        in->name = "ChainerConnectInputPin";
        // Added rather than assigned, so an offset loaded from the template is kept. Each pin then
        // sits kPinPitch to the right of the one before; this has to follow LoadItemLayout.
        in->rect.x += inBase.x + kPinPitch * i;
        in->rect.y += inBase.y;
        // The key is the mode name in lower case, while the file name keeps the original spelling.
        for (const char* state : {"On", "Off", "OnInact"})
            in->images[Lower(state)] = "ChainerInputPin_" + std::string(state) + "_" + channel + "_Normal.png";
        in->SetText(channel);
        m_inputPins.push_back(in);

        auto* out = static_cast<CChainerConnectOutputPin*>(AddChild(std::make_unique<CChainerConnectOutputPin>(i)));
        if (outTemplate != nullptr && m_stage != nullptr)
            (void)m_stage->LoadItemLayout(*out, *outTemplate);
        out->name = "ChainerConnectOutputPin";
        out->rect.x += outBase.x + kPinPitch * i;
        out->rect.y += outBase.y;
        for (const char* state : {"On", "Off"})
            out->images[Lower(state)] = "ChainerOutputPin_" + std::string(state) + "_" + channel + "_Normal.png";
        out->SetText(channel);
        // Only a first state, taken from the channel count or from 2 without a controller.
        // RefreshChainPins sets it again.
        out->SetMode(i < outputs ? "On" : "Off");
        m_outputPins.push_back(out);
    }
}

void CLDViewEffectRealtimeMain::OnXMLLoadEnd()
{
    // The pins double as the "already loaded" mark: a second call returns here and does not add
    // observers, slots or pins again.
    if (m_stage == nullptr || !m_inputPins.empty())
        return;
    m_stage->AddCommandObserver("", this);
    // Must exist before a Play command, which hands its handle to the controller. Messages with
    // another id are ignored and answered with 0.
    m_notify = std::make_unique<platform::MessageTarget>("CLDViewEffectRealtimeMain", [this](platform::Message& m) {
        if (m.id == PlayTimeMessage())
            OnPlayTime(m.wParam, m.lParam);
        return platform::LResult{0};
    });
    // Title.
    std::string title;
    // Chains 0 and 1 have fixed titles; for any other number the controller's title is put into a
    // format text, and stays empty if there is no controller.
    if (m_chain == 0)
        title = ViewText(15506);
    else if (m_chain == 1)
        title = ViewText(15507);
    else {
        std::string chainTitle;
        if (m_controller != nullptr)
            (void)m_controller->GetChainTitle(&chainTitle, m_chain);
        title = FormatText(15505, chainTitle);
    }
    // Gathers title boxes from the stage and from this item's own children, since the stage does
    // not yet hold this item during loading.
    std::vector<CZuItem*> titles = m_stage->SearchItem("TitleNameString", "CZuItemTextBox");
    FindChildren("TitleNameString", "CZuItemTextBox", true, titles);
    for (CZuItem* text : titles)
        text->SetText(title);

    if (CLDViewEffectRealtimeListView* list = GetList())
        list->CreateElements(CLDViewEffectRealtimeListView::kElements);
    CreateChainPins();
    ApplyChannelModes();
    // The stereo balance belongs to the 2-channel chain, send level and mixer to the song's.
    for (const char* item : {"ViewStereoBalanceSlider", "StereoBalanceText", "StereoBalanceReset"})
        if (CZuItem* found = Find(item); found != nullptr && m_chain != 0)
            found->SetVisible(false);
    for (const char* item : {"ViewSendLevelSlider", "SendLevelText", "ViewMasterEffectMixerComboBox",
                             "MasterEffectMixerShowPropaties"})
        if (CZuItem* found = Find(item); found != nullptr && m_chain < 0)
            found->SetVisible(false);
    // Without a controller the screen stops here, with its slots, pins and title made but no
    // values loaded.
    if (m_controller == nullptr)
        return;
    (void)m_controller->AddView(this);
    m_registered = true;

    if (m_chain == 0) {
        // Half is the centre position and also the fallback when the controller has no value. It
        // becomes slider position 50, and the handler is called directly to write the matching
        // text.
        double balance = 0.5;
        if (FAILED(m_controller->GetStereoBalance(&balance)))
            balance = 0.5;
        if (auto* slider = dynamic_cast<CZuItemSlider*>(Find("ViewStereoBalanceSlider", "CZuItemSlider")))
            slider->SetPos(static_cast<int>(balance * 100.0));
        (void)OnStereoBalanceChanged(balance, m_chain);
    }
    if (m_chain >= 0) {
        // The level is a fraction of the slider's range: with a range of 0 to 200, level 0.25
        // gives position 50. OnCommand does the reverse when the slider moves. A failed read
        // counts as full level.
        double level = 1.0;
        if (FAILED(m_controller->GetSendLevel(&level, m_chain)))
            level = 1.0;
        if (auto* slider = dynamic_cast<CZuItemSlider*>(Find("ViewSendLevelSlider", "CZuItemSlider")))
            slider->SetPos(slider->GetRangeMin() +
                           static_cast<int>((slider->GetRangeMax() - slider->GetRangeMin()) * level));
        (void)OnSendLevelChanged(level, m_chain);

        if (auto* mixer = dynamic_cast<CZuItemComboBox*>(Find("ViewMasterEffectMixerComboBox"))) {
            Texts names, files;
            (void)m_controller->GetMasterMixerNames(names, files, m_chain);
            mixer->ResetContent();
            for (const std::string& n : names)
                mixer->AddString(n);
            // The first mixer is selected provisionally; the loop below moves the selection to the
            // current one, compared without regard to case.
            mixer->SetCurSel(names.empty() ? -1 : 0);
            std::string current;
            bool hasProperties = false;
            if (SUCCEEDED(m_controller->GetMasterMixer(&current, &hasProperties, m_chain))) {
                for (int i = 0; i < mixer->GetCount(); ++i)
                    if (EqualsNoCase(mixer->GetString(i), current))
                        mixer->SetCurSel(i);
                if (CZuItem* show = Find("MasterEffectMixerShowPropaties"))
                    show->SetEnable(hasProperties);
            } else {
                ClearPresetSelection();
            }
        }
        // ShowChainBypass has to come before RefreshControls below, which enables or disables the
        // list, combo box and buttons from the flag it sets.
        if (Find("EffectApplyOnRealtimeEffect") != nullptr) {
            bool bypass = false;
            (void)m_controller->GetChainBypass(&bypass, m_chain);
            ShowChainBypass(bypass);
        }
    }
    // RefreshControls sets the input pins but not the output pins, so RefreshChainPins is still
    // needed after it.
    RefreshControls();
    FillPresetCombo();
    RefreshChainPins();
    RedrawLines(-1);
}

// Applies to chains 0 and 1 only. The mode name joins channel count and role, for example
// "Mode2chMaster" for chain 0 in master mode or "Mode6chMix" for chain 1 outside it.
void CLDViewEffectRealtimeMain::ApplyChannelModes()
{
    if (m_chain != 0 && m_chain != 1)
        return;
    bool master = false;
    if (m_controller != nullptr)
        (void)m_controller->IsMasterMode(m_chain, &master);
    const std::string mode = std::string(m_chain == 0 ? "Mode2ch" : "Mode6ch") + (master ? "Master" : "Mix");
    SetModeAll(*this, mode);
    // SetModeAll has just given the anchors the combined name too, so they are set back to the
    // plain channel mode afterwards.
    for (const char* anchor : {"ChainerInputPinBase", "ChainerOutputPinBase"})
        if (CZuItem* base = Find(anchor))
            base->SetMode(m_chain == 0 ? "Mode2ch" : "Mode6ch");
    // The pins keep their own states.
    RefreshChainPins();
}

HRESULT CLDViewEffectRealtimeMain::OnChannelModeChanged()
{
    ApplyChannelModes();
    RedrawLines(-1);
    return S_OK;
}

// Records the flag and updates the button and shadows, but leaves the other controls alone;
// callers must follow with RefreshControls. The button shows "Off" while the chain is bypassed,
// because it stands for the effects being applied.
void CLDViewEffectRealtimeMain::ShowChainBypass(bool bypass)
{
    m_bypassed = bypass ? 1 : 0;
    if (CZuItem* apply = Find("EffectApplyOnRealtimeEffect"))
        apply->SetMode(bypass ? "Off" : "On");
    if (m_stage == nullptr)
        return;
    std::vector<CZuItem*> shadows = m_stage->SearchItem("EffectEditPanelShadow");
    if (shadows.empty())
        FindChildren("EffectEditPanelShadow", "", true, shadows);
    for (CZuItem* shadow : shadows) {
        if (bypass) {
            // A shadow already fully shown is left alone, so a repeated bypass notice does not
            // restart its fade.
            if (!shadow->IsVisible() || shadow->IsFading() || shadow->GetDepth() < 255)
                shadow->FadeIn(250);
        } else {
            // The fade is stopped before hiding, in case one is still running.
            shadow->FadeStop();
            shadow->SetVisible(false);
        }
    }
}

// Completes the "EffectApply" command: OnCommand only asks the controller for the change, and the
// button and shadows follow here.
HRESULT CLDViewEffectRealtimeMain::OnChainBypassChanged(bool bypass, int chain)
{
    if (chain != m_chain)
        return S_OK;
    ShowChainBypass(bypass);
    RefreshControls();
    return S_OK;
}

HRESULT CLDViewEffectRealtimeMain::OnUnitBypassChanged(int chain)
{
    if (chain == m_chain)
        RefreshControls();
    return S_OK;
}

// Restores the selection by name, because refilling the combo box can leave a different preset at
// the old index. With clear set, the remembered preset is forgotten as well.
void CLDViewEffectRealtimeMain::ReselectPreset(bool clear)
{
    auto* combo = dynamic_cast<CZuItemComboBox*>(Find("ViewEffectRealtimeComboBox"));
    if (combo == nullptr)
        return;
    if (clear)
        ClearPresetSelection();
    else
        combo->SetCurSel(m_presetName.empty() ? -1 : combo->FindStringExact(m_presetName));
}

HRESULT CLDViewEffectRealtimeMain::OnChainPresetDeleted(int index, int chain)
{
    // The Delete command refills the combo box itself for this chain, so only deletions made under
    // another chain are handled here.
    if (chain == m_chain)
        return S_OK;
    auto* combo = dynamic_cast<CZuItemComboBox*>(Find("ViewEffectRealtimeComboBox"));
    // The selection is read before the refill, while its index still refers to the old list that
    // the deleted index belongs to.
    const int selected = combo != nullptr ? combo->GetCurSel() : -1;
    FillPresetCombo();
    ReselectPreset(index == selected);
    return S_OK;
}

HRESULT CLDViewEffectRealtimeMain::OnChainPresetSaved(std::string name, int chain)
{
    if (chain == m_chain)
        return S_OK;
    FillPresetCombo();
    // If another chain saved over the preset selected here, that name no longer stands for what
    // this chain loaded, so the selection is cleared. Any other name just has its place looked up
    // again.
    ReselectPreset(!m_presetName.empty() && name == m_presetName);
    return S_OK;
}

HRESULT CLDViewEffectRealtimeMain::OnUnitInputChanged(int unit, int pin, bool on, int chain)
{
    if (chain != m_chain)
        return S_OK;
    // kChainTerminal means the chain's own pins instead of a slot's. An input that is on beyond
    // the chain's width shows as inactive: on chain 0, pin 1 becomes "On" but pin 3 "OnInact".
    if (unit == kChainTerminal) {
        if (CChainerConnectInputPin* p = GetInputPin(pin))
            p->SetMode(!on ? "Off" : pin < (m_chain == 0 ? 2 : 6) ? "On" : "OnInact");
    } else if (CLDViewEffectRealtimeListView* list = GetList()) {
        if (auto* e = list->GetElement(unit))
            if (auto* b = e->PinButton(true, pin))
                b->SetMode(on ? "ON" : "OFF");
    }
    return S_OK;
}

HRESULT CLDViewEffectRealtimeMain::OnUnitOutputChanged(int unit, int pin, bool on, int chain)
{
    if (chain != m_chain)
        return S_OK;
    if (unit == kChainTerminal) {
        if (CChainerConnectOutputPin* p = GetOutputPin(pin))
            p->SetMode(on ? "On" : "Off");
    } else if (CLDViewEffectRealtimeListView* list = GetList()) {
        if (auto* e = list->GetElement(unit))
            if (auto* b = e->PinButton(false, pin))
                b->SetMode(on ? "ON" : "OFF");
    }
    return S_OK;
}

// Does nothing unless the stage is a CZuStageRealtimeEffect that has a line canvas. Callers not
// concerned with one particular channel pass -1.
void CLDViewEffectRealtimeMain::RedrawLines(int channel)
{
    if (auto* stage = dynamic_cast<CZuStageRealtimeEffect*>(m_stage))
        if (IConnectLineCanvas* canvas = stage->GetLineCanvas())
            (void)canvas->RemoveLinesOfPin(channel);
}

HRESULT CLDViewEffectRealtimeMain::OnConnectLinesChanged(int channel)
{
    RedrawLines(channel);
    return S_OK;
}

std::string CLDViewEffectRealtimeMain::StereoBalanceText(double value)
{
    // Maps 0..1 to 0..-200 so that the centre is -100. For example 0.25 gives -50 and "L  50 %",
    // 0.75 gives -150 and "R  50 %", and 0 and 1 give 100 % left and right.
    const int n = static_cast<int>(value * -200.0);
    if (n == -100)
        return PrintfInt("  %3d %%", 0);
    if (n < -100)
        return PrintfInt("R %3d %%", -n - 100);
    return PrintfInt("L %3d %%", n + 100);
}

std::string CLDViewEffectRealtimeMain::SendLevelText(double value)
{
    const float g = GetFadeCurveGain(static_cast<int>(value * 100.0), 100, 0x14);
    // Gains at or below 0.0001, which is -80 dB, are shown as dashes; this also keeps zero away
    // from the logarithm.
    if (g <= 0.0001f)
        return "-- dB";
    return Printf("%0.2f dB", 20.0 * std::log10(static_cast<double>(g)));
}

// Updates the text only. The slider is not moved, so a change coming from elsewhere leaves its
// position as it was.
HRESULT CLDViewEffectRealtimeMain::OnStereoBalanceChanged(double value, int chain)
{
    if (chain != m_chain)
        return S_OK;
    if (CZuItem* text = Find("StereoBalanceText"))
        text->SetText(StereoBalanceText(value));
    return S_OK;
}

HRESULT CLDViewEffectRealtimeMain::OnPowerBroadcast(uint32_t)
{
    RefreshControls();
    return S_OK;
}

HRESULT CLDViewEffectRealtimeMain::OnSendLevelChanged(double value, int chain)
{
    if (chain != m_chain)
        return S_OK;
    if (CZuItem* text = Find("SendLevelText"))
        text->SetText(SendLevelText(value));
    return S_OK;
}

void CLDViewEffectRealtimeMain::OnPlayTime(uintptr_t seconds, intptr_t hundredths)
{
    auto* slider = dynamic_cast<CZuItemSlider*>(Find("ViewEffectRealtimeSlider", "CZuItemSlider"));
    // The position is not touched while the user operates the slider, otherwise playback would
    // pull it away from them.
    if (slider == nullptr || slider->IsOperating() || m_controller == nullptr)
        return;
    const double length = m_controller->GetPreviewLength();
    // Written as a negated test so that a NaN length is rejected along with zero and negative ones
    // before the division.
    if (!(length > 0.0))
        return;
    // The slider works in percent of the preview: 30 seconds and 50 hundredths of a 120 second
    // preview give 25.4, cut to 25.
    slider->SetPos(static_cast<int>((static_cast<double>(hundredths) * 0.01 + static_cast<double>(seconds)) / length * 100.0));
}

// Brings the combo box in line with the controller entry by entry instead of rebuilding it. Going
// from A, B, C to A, C drops the last entry and renames the second. The selection is not corrected
// here; callers do that.
void CLDViewEffectRealtimeMain::FillPresetCombo()
{
    auto* combo = dynamic_cast<CZuItemComboBox*>(Find("ViewEffectRealtimeComboBox"));
    if (combo == nullptr || m_controller == nullptr)
        return;
    Texts names;
    (void)m_controller->GetChainPresetNames(names, m_chain);
    while (combo->GetCount() > static_cast<int>(names.size()))
        combo->DeleteString(combo->GetCount() - 1);
    for (size_t i = 0; i < names.size(); ++i) {
        const int at = static_cast<int>(i);
        if (at >= combo->GetCount())
            combo->AddString(names[i]);
        else if (combo->GetString(at) != names[i])
            combo->SetString(at, names[i]);
    }
}

// Resets the selection, the remembered name and the user-preset flag together. The flag matters
// because RefreshControls would otherwise enable the delete button again.
void CLDViewEffectRealtimeMain::ClearPresetSelection()
{
    if (auto* combo = dynamic_cast<CZuItemComboBox*>(Find("ViewEffectRealtimeComboBox")))
        combo->SetCurSel(-1);
    m_presetName.clear();
    if (CZuItem* del = Find("ViewEffectRealtimeDeleteButton"))
        del->SetEnable(false);
    m_presetIsUser = 0;
}

void CLDViewEffectRealtimeMain::RefreshChainPins()
{
    if (m_controller == nullptr)
        return;
    const int inputs = m_controller->GetInputChannelCount(m_chain);
    const int outputs = m_controller->GetOutputChannelCount(m_chain);
    for (int i = 0; i < kPins; ++i) {
        if (CChainerConnectInputPin* p = GetInputPin(i)) {
            // Both start at 1, so if the controller leaves them unset the pin stays visible and
            // on. A value of 2 hides the pin, 1 means on, anything else off.
            int in = 1, out = 1;
            std::string inName, outName;
            (void)m_controller->GetChainPin(i, &in, &out, &inName, &outName, m_chain);
            p->SetVisible(in != 2);
            p->SetMode(in == 1 ? (i < inputs ? "On" : "OnInact") : "Off");
        }
        // Output pins follow the channel count alone: with two outputs, pins 0 and 1 are on and
        // the rest off.
        if (CChainerConnectOutputPin* p = GetOutputPin(i))
            p->SetMode(i < outputs ? "On" : "Off");
    }
}

// Brings the controls in line with the controller and the bypass flag, and can be called at any
// time; without a controller only the list is updated. It runs after most commands, so handlers
// need not update these controls themselves.
void CLDViewEffectRealtimeMain::RefreshControls()
{
    CLDViewEffectRealtimeListView* list = GetList();
    const bool bypassed = m_bypassed != 0;
    if (list != nullptr) {
        list->Refresh();
        list->SetEnable(!bypassed);
        for (int t = 0; t < list->GetLineCount(); ++t)
            list->GetLine(t)->SetEnable(!bypassed);
    }
    if (m_controller == nullptr)
        return;
    const bool playing = m_controller->IsPreviewPlaying();
    if (CZuItem* play = Find("ViewEffectRealtimePlaySong"))
        play->SetMode(playing ? "Playing" : "Stop");
    if (auto* slider = dynamic_cast<CZuItemSlider*>(Find("ViewEffectRealtimeSlider", "CZuItemSlider"))) {
        if (!playing)
            slider->SetPos(0);
        slider->SetEnable(playing);
    }
    // Read after list->Refresh(), so the up and down buttons are judged on the refreshed list.
    // Without a list both are disabled.
    const int cursor = list != nullptr ? list->GetCursor() : -1;
    if (CZuItem* up = Find("ViewEffectRealtimeUpButton"))
        up->SetEnable(list != nullptr && list->CanDrag(cursor, -1));
    if (CZuItem* down = Find("ViewEffectRealtimeDownButton"))
        down->SetEnable(list != nullptr && list->CanDrag(cursor, +1));
    if (auto* combo = dynamic_cast<CZuItemComboBox*>(Find("ViewEffectRealtimeComboBox"))) {
        combo->SetEnable(!bypassed);
        combo->EnableEntries(!bypassed);
    }
    const int inputs = m_controller->GetInputChannelCount(m_chain);
    for (int i = 0; i < kPins; ++i)
        if (CChainerConnectInputPin* p = GetInputPin(i)) {
            int in = 1, out = 1;
            std::string inName, outName;
            (void)m_controller->GetChainPin(i, &in, &out, &inName, &outName, m_chain);
            p->SetVisible(in != 2);
            p->SetMode(in == 1 ? (i < inputs ? "On" : "OnInact") : "Off");
        }
    if (CZuItem* save = Find("ViewEffectRealtimeSaveButton"))
        save->SetEnable(!bypassed);
    if (CZuItem* del = Find("ViewEffectRealtimeDeleteButton"))
        del->SetEnable(!bypassed && m_presetIsUser != 0);
}

void CLDViewEffectRealtimeMain::CChainerConnectInputPin::OnClick()
{
    // The click changes nothing on the pin itself; it sends the wanted state, and the pin is
    // repainted after OnCommand has passed it to the controller.
    if (!IsEnabled())
        return;
    CZuCommand command = MakeCommand("Connect", "ChainerInput");
    command.SetInt(0, m_pin);
    // The comparison is case-sensitive, so chain pins must be given exactly "Off". Both "On" and
    // "OnInact" count as on and ask for "Off".
    command.texts[1] = GetMode() == "Off" ? "On" : "Off";
    command.pointers[0] = &m_owner;
    SendCommand(command);
}

// Returns true when the command is dealt with here and false to let it go on. In the
// RealtimeEffect group an unknown name also counts as handled and still refreshes the controls.
bool CLDViewEffectRealtimeMain::OnCommand(const CZuCommand& command)
{
    if (m_controller == nullptr)
        return false;
    const std::string& group = command.group;
    const std::string& name = command.name;
    auto is = [&name](const char* n) { return EqualsNoCase(name, n); };
    CLDViewEffectRealtimeListView* list = GetList();
    auto* combo = dynamic_cast<CZuItemComboBox*>(Find("ViewEffectRealtimeComboBox"));
    if (EqualsNoCase(group, "RealtimeEffect")) {
        const int cursor = list != nullptr ? list->GetCursor() : -1;
        if (is("Up")) {
            // The same CanDrag test that enables the button in RefreshControls is repeated before
            // the move.
            if (list != nullptr && list->CanDrag(cursor, -1))
                list->MoveElement(cursor, cursor - 1);
        } else if (is("Down")) {
            if (list != nullptr && list->CanDrag(cursor, +1))
                list->MoveElement(cursor, cursor + 1);
        } else if (is("Save")) {
            std::string preset;
            if (SUCCEEDED(m_controller->SaveChainPreset(&preset, m_chain))) {
                m_presetName = preset;
                FillPresetCombo();
                if (combo != nullptr)
                    combo->SetCurSel(combo->FindStringExact(preset));
            }
        } else if (is("Delete")) {
            const int selected = combo != nullptr ? combo->GetCurSel() : -1;
            if (selected >= 0) {
                bool deleted = false;
                (void)m_controller->DeleteChainPreset(selected, &deleted, m_chain);
                // The controller decides whether the preset really goes; if it reports no
                // deletion, list and selection stay as they are.
                if (deleted) {
                    m_presetName.clear();
                    FillPresetCombo();
                    ClearPresetSelection();
                }
            }
        } else if (is("PresetChanged")) {
            const int selected = combo != nullptr ? combo->GetCurSel() : -1;
            if (selected >= 0) {
                bool isUser = false;
                (void)m_controller->ApplyChainPreset(selected, &isUser, m_chain);
                // The name is remembered, not just the index, so that ReselectPreset can find the
                // preset again after the list has changed.
                m_presetName = combo->GetString(selected);
                m_presetIsUser = isUser ? 1 : 0;
                if (CZuItem* del = Find("ViewEffectRealtimeDeleteButton"))
                    del->SetEnable(isUser);
                RefreshChainPins();
            }
        } else if (is("EffectApply")) {
            // Without a text the button toggles: on now means bypass next.
            if (const CZuItem* apply = Find("EffectApplyOnRealtimeEffect"))
                (void)m_controller->SetChainBypass(command.texts[0].empty() ? apply->GetMode() == "On"
                                                                            : command.texts[0] != "On",
                                                   m_chain);
        } else if (is("AllBypass")) {
            // The command's first text names the check box whose state is sent.
            if (auto* box = dynamic_cast<CZuItemCheckBox*>(Find(command.texts[0].c_str())))
                (void)m_controller->SetAllBypass(box->IsChecked());
        } else if (is("Clear")) {
            ClearPresetSelection();
            if (m_chain >= 0)
                (void)m_controller->SetModified(true);
        } else if (is("ViewConnectEditor")) {
            // A live host target gets a posted message, handled later; only without one is the
            // host called directly.
            if (auto* stage = dynamic_cast<CZuStageEffectBase*>(m_stage)) {
                if (platform::IsTarget(stage->GetHostTarget()))
                    (void)platform::PostMessage(stage->GetHostTarget(), kMsgToggleConnectEditor, 0, 0);
                else if (stage->GetHost() != nullptr)
                    stage->GetHost()->ToggleConnectEditor();
            }
        } else if (is("StereoBalanceSeekPosChange")) {
            if (command.texts[0] == "1")
                if (auto* slider = dynamic_cast<CZuItemSlider*>(Find("ViewStereoBalanceSlider", "CZuItemSlider")))
                    (void)m_controller->SetStereoBalance(slider->GetPos() * 0.01);
        } else if (is("StereoBalanceReset")) {
            if (auto* slider = dynamic_cast<CZuItemSlider*>(Find("ViewStereoBalanceSlider", "CZuItemSlider")))
                slider->SetPos(50);
            (void)m_controller->SetStereoBalance(0.5);
        } else if (is("SendLevelSeekPosChange")) {
            auto* slider = dynamic_cast<CZuItemSlider*>(Find("ViewSendLevelSlider", "CZuItemSlider"));
            // An empty range is refused, since the division below would otherwise be by zero.
            if (command.texts[0] == "1" && slider != nullptr && slider->GetRangeMax() > slider->GetRangeMin())
                (void)m_controller->SetSendLevel(static_cast<double>(slider->GetPos() - slider->GetRangeMin()) /
                                                     (slider->GetRangeMax() - slider->GetRangeMin()),
                                                 m_chain);
        } else if (is("MixerPluginChanged")) {
            auto* mixer = dynamic_cast<CZuItemComboBox*>(Find("ViewMasterEffectMixerComboBox"));
            if (command.texts[0] == "1" && mixer != nullptr) {
                const std::string selected = mixer->GetString(mixer->GetCurSel());
                if (!selected.empty()) {
                    bool hasProperties = false;
                    (void)m_controller->SetMasterMixer(selected, &hasProperties, m_chain);
                    if (CZuItem* show = Find("MasterEffectMixerShowPropaties"))
                        show->SetEnable(hasProperties);
                }
            }
        } else if (is("MixerShowPropaties")) {
            (void)m_controller->ShowMasterMixerProperties(m_chain);
        }
        RefreshControls();
        return true;
    }
    if (EqualsNoCase(group, "Application") && is("AppClose")) {
        (void)m_controller->CloseProperties(-1, -1);
        return false; // the stage ends the screen
    }
    // Play hands over this view's message target and id, through which play times come back to
    // OnPlayTime. Unknown names are passed on without a refresh.
    if (EqualsNoCase(group, "Play")) {
        if (is("Play"))
            (void)m_controller->PlayPreview(GetNotifyTarget(), PlayTimeMessage());
        else if (is("Stop"))
            (void)m_controller->StopPreview();
        else if (is("SeekPosChange")) {
            if (auto* slider = dynamic_cast<CZuItemSlider*>(Find("ViewEffectRealtimeSlider", "CZuItemSlider")))
                (void)m_controller->SeekPreview(slider->GetPos());
        } else
            return false;
        RefreshControls();
        return true;
    }
    if (EqualsNoCase(group, "Plugin")) {
        if (is("PluginElementDrag")) {
            if (list != nullptr)
                list->ShowDropCursor(command.Int(0));
            return true;
        }
        if (is("PluginElementDrop")) {
            RefreshControls();
            return true;
        }
        return false;
    }
    // Changing a connection by hand means the chain no longer matches the chosen preset, so both
    // commands clear the selection before the pins are refreshed.
    if (EqualsNoCase(group, "Connect")) {
        if (is("ChainerInput")) {
            (void)m_controller->SetInputPinStatus(kChainTerminal, command.Int(0), command.texts[1] == "On", m_chain);
            ClearPresetSelection();
        } else if (is("MultiConnectReset")) {
            (void)m_controller->ResetConnections(m_chain);
            ClearPresetSelection();
        } else
            return false;
        RefreshControls();
        return true;
    }
    return false;
}

} // namespace effectviews
