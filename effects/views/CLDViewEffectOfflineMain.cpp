/*
 * Turns the named commands of the offline-effect page into controller calls and then brings the
 * child items into line with the outcome. The controller is taken from the stage at construction
 * and may stay null, in which case nothing is previewed and the preset list stays empty. Whether a
 * preview runs is not held in a member: UpdatePlayControls writes it into the mode of the Play
 * button, and StopIfPlaying reads it back from there. Commands are observed from the end of the
 * layout load until destruction.
 */
#include "effects/views/CLDViewEffectOfflineMain.h"

#include "effects/views/EffectStages.h"
#include "platform/messages/Messages.h"

namespace effectviews {

using namespace platform::ui::stage;

CLDViewEffectOfflineMain::CLDViewEffectOfflineMain(CZuStage* stage) : m_stage(stage)
{
    // A stage of another kind leaves m_controller null, so each later use has to test it.
    if (auto* offline = dynamic_cast<CZuStageOfflineEffect*>(stage))
        m_controller = offline->GetController();
}

CLDViewEffectOfflineMain::~CLDViewEffectOfflineMain()
{
    // Without this the stage would go on holding a pointer to a destroyed observer.
    if (m_stage != nullptr)
        m_stage->RemoveCommandObserver(this);
}

CZuItem* CLDViewEffectOfflineMain::Find(const char* name, const char* className) const
{
    // Own children first: while the layout loads, the stage does not hold this item yet.
    if (CZuItem* child = SearchChildCItem(name, className, true))
        return child;
    return m_stage != nullptr ? m_stage->FindItem(name, className) : nullptr;
}

void CLDViewEffectOfflineMain::OnXMLLoadEnd()
{
    if (m_stage != nullptr)
        m_stage->AddCommandObserver("", this);
    // The items start in the stopped state, and the presets are listed with none selected.
    UpdatePlayControls(false);
    FillPresetCombo({});
}

bool CLDViewEffectOfflineMain::OnCommand(const CZuCommand& command)
{
    const std::string& name = command.name;
    if (EqualsNoCase(name, "Save"))
        SavePreset();
    else if (EqualsNoCase(name, "Delete"))
        DeletePreset();
    else if (EqualsNoCase(name, "PresetChanged"))
        OnPresetChanged();
    else if (name == "Play")
        StartPlaying();
    else if (name == "Stop")
        StopPlaying();
    else if (name == "BypassChange") {
        // A check box sends its state as the first integer instead of a text.
        const std::string parameter = !command.texts[0].empty() || command.ints.empty() ? command.texts[0]
                                      : command.ints[0] != 0                             ? "On"
                                                                                         : "Off";
        // For example, an empty text with a first integer of 1 becomes "On" and stores 1. The
        // state is stored even without a controller, so IsBypassed follows the check box either
        // way.
        m_bypass = EqualsNoCase(parameter, "On") ? 1 : 0;
        if (m_controller != nullptr)
            (void)m_controller->SetPreviewBypass(m_bypass);
    } else if (name == "PlayPositionChange") {
        if (auto* slider = dynamic_cast<CZuItemSlider*>(Find("PlayPosition", "CZuItemSlider")); slider && m_controller)
            (void)m_controller->SetPreviewPosition(slider->GetPos());
    } else {
        // A name not known here is reported as unhandled.
        return false;
    }
    return true;
}

void CLDViewEffectOfflineMain::SetCanPlay(bool canPlay)
{
    m_canPlay = canPlay ? 1 : 0;
    UpdatePlayControls(false);
}

void CLDViewEffectOfflineMain::UpdatePlayControls(bool playing)
{
    // The play controls and the message exclude each other: m_canPlay decides which one is
    // visible.
    if (CZuItem* group = Find("PlayControl", ""))
        group->SetVisible(m_canPlay != 0);
    if (CZuItem* message = Find("CanNotPlayMessage", ""))
        message->SetVisible(m_canPlay == 0);
    if (CZuItem* play = Find("Play", "CZuItemButton")) {
        play->SetEnable(!playing);
        // The mode doubles as the record of the running preview, so its two words must match the
        // test in StopIfPlaying.
        play->SetMode(playing ? "Play" : "Stop");
    }
    if (CZuItem* stop = Find("Stop", "CZuItemButton"))
        stop->SetEnable(playing);
    if (CZuItem* slider = Find("PlayPosition", "CZuItemSlider"))
        slider->SetEnable(playing);
}

void CLDViewEffectOfflineMain::StartPlaying()
{
    // A failed start leaves the controls in the stopped state.
    if (m_controller == nullptr || FAILED(m_controller->StartPreview(0)))
        return;
    UpdatePlayControls(true);
}

void CLDViewEffectOfflineMain::StopPlaying()
{
    if (m_controller == nullptr || FAILED(m_controller->StopPreview()))
        return;
    // The preview has already stopped, so only the slider goes back and no new position is sent to
    // the controller.
    SetSliderPos(0, false);
    UpdatePlayControls(false);
}

void CLDViewEffectOfflineMain::StopIfPlaying()
{
    if (CZuItem* play = Find("Play", "CZuItemButton"); play != nullptr && play->GetMode() == "Play")
        StopPlaying();
}

void CLDViewEffectOfflineMain::SetSliderPos(int position, bool notify)
{
    if (auto* slider = dynamic_cast<CZuItemSlider*>(Find("PlayPosition", "CZuItemSlider")))
        slider->SetPos(position);
    if (notify && m_controller != nullptr)
        (void)m_controller->SetPreviewPosition(position);
}

void CLDViewEffectOfflineMain::OnPlayTime(double /*value*/, double time)
{
    auto* slider = dynamic_cast<CZuItemSlider*>(Find("PlayPosition", "CZuItemSlider"));
    if (slider == nullptr || slider->IsOperating() || m_controller == nullptr)
        return;
    // A preview without length has no position to show (and nothing to divide by).
    const double length = m_controller->GetPreviewLength();
    // Written as a negated comparison so that a NaN length also returns here.
    if (!(length > 0.0))
        return;
    // Hundredths of a second become seconds and then a percentage of the length: a time of 500
    // with a length of 20 gives 5 * 100 / 20 = 25.
    slider->SetPos(static_cast<int>(time * 0.01 * 100.0 / length));
}

void CLDViewEffectOfflineMain::FillPresetCombo(const std::string& name)
{
    auto* combo = dynamic_cast<CZuItemComboBox*>(Find("EffectOfflineComboBox", "CZuItemComboBoxW"));
    if (combo == nullptr)
        return;
    Texts names;
    if (m_controller != nullptr)
        (void)m_controller->GetPresetNames(names);
    // The list is rebuilt from nothing on each call; without the reset the names would pile up.
    combo->ResetContent();
    for (const std::string& n : names)
        combo->AddString(n);
    // An empty name clears the selection.
    combo->SetCurSel(name.empty() ? -1 : combo->FindStringExact(name));
}

void CLDViewEffectOfflineMain::OnPresetChanged()
{
    auto* combo = dynamic_cast<CZuItemComboBox*>(Find("EffectOfflineComboBox", "CZuItemComboBoxW"));
    if (combo == nullptr || combo->GetCurSel() < 0 || m_controller == nullptr)
        return;
    // Starts as false, so Delete is enabled only when the controller reports a user preset.
    bool isUser = false;
    (void)m_controller->ApplyPreset(combo->GetCurSel(), &isUser);
    if (CZuItem* del = Find("EffectOfflineDeleteButton", "CZuItemButton"))
        del->SetEnable(isUser);
}

void CLDViewEffectOfflineMain::SavePreset()
{
    if (m_controller == nullptr)
        return;
    std::string name;
    // Being static, the message is registered once, on the first save, and then reused.
    static const platform::MessageId dialogMessage =
        platform::RegisterMessage("{967E36C9-D9FA-45AA-ACCF-CE611FC1379E}");
    // The controller gets the address of the name, and what it holds after a successful save is
    // selected in the rebuilt list.
    if (SUCCEEDED(m_controller->SavePreset(&name, dialogMessage)))
        FillPresetCombo(name);
}

void CLDViewEffectOfflineMain::DeletePreset()
{
    auto* combo = dynamic_cast<CZuItemComboBox*>(Find("EffectOfflineComboBox", "CZuItemComboBoxW"));
    if (combo == nullptr || combo->GetCurSel() < 0 || m_controller == nullptr)
        return;
    (void)m_controller->DeletePreset(combo->GetCurSel());
    // The names are read again whatever the deletion returned, so the list shows what the
    // controller now has.
    FillPresetCombo({});
}

} // namespace effectviews
