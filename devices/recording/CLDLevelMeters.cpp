/*
 * Carries levels, clips and channel counts from the controllers to the meter items on the stage.
 * Once its XML is loaded, a meter binds its child items by name and then registers as a view,
 * after which the controllers' callbacks drive it. Levels go through ShowLevel, which finds the
 * items in maps filled by Bind. The maps hold unowned pointers into the active layout group, so a
 * layout change has to bind again. Item names count channels from 1, while the controllers count
 * from 0.
 */
#include "devices/recording/CLDLevelMeters.h"

#include "devices/input/CLDControllerInputImp.h"
#include "devices/recording/CLDControllerRecordImp.h"
#include "devices/recording/LevelMeterScales.h"
#include "devices/recording/RecordingParts.h"
#include "shell/prefs/LevelScale.h"
#include "shell/stage/CZuCustomItems.h"
#include "shell/stage/CZuStageCustom.h"

#include <cstdio>

using platform::ui::stage::CZuItem;

namespace {

// Appends matching descendants depth first, searching below matches too. Each child is compared
// with its own name, so only the class decides.
void Collect(const CZuItem& item, std::string_view className, std::vector<CZuItem*>& out)
{
    for (const auto& child : item.Children()) {
        if (child->Matches(child->name, className))
            out.push_back(child.get());
        Collect(*child, className, out);
    }
}

// Gives null when the item's stage isn't a CZuStageCustom or has no recording extension; the meter
// then stays bound but unregistered.
CLDRecordingExtension* ExtensionOf(const CZuItem& item)
{
    auto* stage = dynamic_cast<CZuStageCustom*>(item.GetStage());
    return stage != nullptr ? stage->FindExtension<CLDRecordingExtension>() : nullptr;
}

} // namespace

// --- Common ---

CZuItem* CLDLevelMeterBase::Group(const char* name) const
{
    return SearchChildCItem(name, "CZuItemPlain", false);
}

// Shows the group of the given layout and hides the others; groups that the stage lacks are
// skipped. Virtual, so that SetLayout also reaches the input meter's handling of a missing device.
void CLDLevelMeterBase::ShowGroups(int layout)
{
    if (CZuItem* g = Group("PCM2CH"))
        g->SetVisible(layout == 0);
    if (CZuItem* g = Group("PCM6CH"))
        g->SetVisible(layout == 1);
    if (CZuItem* g = Group("DSD"))
        g->SetVisible(layout == 2);
}

void CLDLevelMeterBase::SetLayout(int layout)
{
    m_layout = layout;
    ShowGroups(layout);
    std::vector<CZuItem*> items;
    FindChildren("ClipClear", "CZuItemButton", true, items);
    // The clear buttons are hidden in the DSD layout.
    for (CZuItem* button : items)
        button->SetVisible(layout != 2);
    items.clear();
    FindChildren("ClipButtonCaption", "CZuItemTextBox", true, items);
    for (CZuItem* caption : items)
        caption->SetMode(layout == 2 ? "DSD" : "PCM");
    // Comes last because Bind picks its group by the new m_layout.
    Bind();
}

void CLDLevelMeterBase::Bind()
{
    static const char* const kGroups[] = {"PCM2CH", "PCM6CH", "DSD"};
    // The layout is used as an index here, so it must stay within 0 to 2.
    const CZuItem* group = Group(kGroups[m_layout]);
    if (group == nullptr)
        group = this;
    // Cleared first, so that no channel of the previous group keeps receiving levels.
    m_meters.clear();
    m_clips.clear();
    m_records.clear();
    std::vector<CZuItem*> items;
    Collect(*group, "CZuItemLevelMeter", items);
    for (CZuItem* item : items)
        if (auto* meter = dynamic_cast<CZuItemLevelMeter*>(item)) {
            m_meters[meter->name] = meter;
            // A fresh record, so levels kept for the previous layout don't carry over.
            m_records[meter->name] = CLevelMeterData();
        }
    items.clear();
    Collect(*group, "CZuItemButton", items);
    for (CZuItem* item : items)
        m_clips[item->name] = item;
    SwitchOffClips();
}

// Resets each bound clip both at the controller, through ClearClip, and on screen.
void CLDLevelMeterBase::SwitchOffClips()
{
    for (auto& [name, indicator] : m_clips) {
        // The button "3" clears channel 2. A name that isn't a number gives -1, which the
        // overrides of ClearClip ignore.
        ClearClip(std::atoi(name.c_str()) - 1);
        indicator->SetMode("Off");
    }
}

void CLDLevelMeterBase::ChangeChannelCount(int channels)
{
    char mode[16];
    std::snprintf(mode, sizeof mode, "%dCH", channels);
    // DSD keeps its layout whatever the count. For PCM, 2 channels select PCM2CH with the mode
    // "2CH", and 6 select PCM6CH with "6CH". SetLayout binds again and switches the clips off even
    // if the layout stays the same.
    if (m_layout != 2)
        SetLayout(channels > 2 ? 1 : 0);
    const char* target = m_layout == 2 ? "DSD" : (channels > 2 ? "PCM6CH" : "PCM2CH");
    if (CZuItem* g = Group(target))
        g->SetMode(mode);
}

CZuItemLevelMeter* CLDLevelMeterBase::ChannelMeter(int channel) const
{
    const auto found = m_meters.find(std::to_string(channel));
    return found != m_meters.end() ? found->second : nullptr;
}

CZuItem* CLDLevelMeterBase::ClipIndicator(int channel) const
{
    const auto found = m_clips.find(std::to_string(channel));
    return found != m_clips.end() ? found->second : nullptr;
}

// Updates the channel's meter and clip indicator independently; a channel without a bound item is
// skipped.
void CLDLevelMeterBase::ShowLevel(int channel, float level, bool clip)
{
    const std::string name = std::to_string(channel);
    const auto meter = m_meters.find(name);
    if (meter != m_meters.end()) {
        const double fraction = m_layout == 2 ? DsdMeterFraction(level) : LevelToMeterPosition(level);
        CLevelMeterData& record = m_records[name];
        // The record works in whole percent, with the fraction cut off: 0.505 becomes 50.
        record.SetLevel(static_cast<int32_t>(fraction * 100.0));
        meter->second->SetValues(record.GetLevel(), record.GetPeak());
    }
    // A clip is only switched on here; a later level without one leaves the indicator lit until
    // SwitchOffClips.
    if (clip)
        if (CZuItem* indicator = ClipIndicator(channel))
            indicator->SetMode("On");
}

// --- Input meter ---

CLDInputLevelMeter::~CLDInputLevelMeter()
{
    // The controller clears its views' controller when it goes first.
    if (m_input != nullptr && GetController() != nullptr)
        (void)m_input->RemoveView(this);
}

void CLDInputLevelMeter::OnXMLLoadEnd()
{
    Bind();
    if (CLDRecordingExtension* extension = ExtensionOf(*this))
        Attach(&extension->GetInputController());
}

void CLDInputLevelMeter::Attach(CLDControllerInputImp* input)
{
    // Leaves the previous controller first, but only while GetController shows that it still
    // exists.
    if (m_input != nullptr && GetController() != nullptr)
        (void)m_input->RemoveView(this);
    m_input = input;
    if (input != nullptr)
        (void)input->AddView(this);
}

void CLDInputLevelMeter::ShowGroups(int layout)
{
    // Before a controller is attached, a device is assumed, so the normal groups are shown.
    const bool any = m_input == nullptr || m_input->HasAnyInputDevice();
    if (CZuItem* g = Group("PCM2CH"))
        g->SetVisible(layout == 0 && any);
    if (CZuItem* g = Group("PCM6CH"))
        g->SetVisible(layout == 1);
    if (CZuItem* g = Group("DSD"))
        g->SetVisible(layout == 2 && any);
    // The replacement groups appear only when there is no input device.
    for (const char* name : {"PCM2CH_DISABLE", "DSD_DISABLE"})
        if (CZuItem* g = Group(name))
            g->SetVisible(!any);
}

void CLDInputLevelMeter::ClearClip(int channel)
{
    // The check drops the -1 that SwitchOffClips passes for a button without a channel number.
    if (m_input != nullptr && channel >= 0)
        (void)m_input->ResetRecordClip(channel);
}

// Clears what the previous device left on the meters and clips, then enables the volume controls
// to match the new one. The device argument isn't used; the controller is asked instead.
HRESULT CLDInputLevelMeter::OnSelectedDevice(int)
{
    // Channels without a meter in the active layout give null and are skipped.
    for (int channel = 1; channel <= 6; ++channel)
        if (CZuItemLevelMeter* meter = ChannelMeter(channel))
            meter->SetValues(0, 0);
    SwitchOffClips();
    if (m_input != nullptr) {
        if (CZuItem* volume = SearchChildCItem("MasterVolume", "CZuItemSlider", true))
            volume->SetEnable(m_input->IsRecordVolumeAvailable());
        // Balance needs at least two channels as well as an available volume.
        if (CZuItem* balance = SearchChildCItem("VolumeBalance", "CZuItemSlider", true))
            balance->SetEnable(m_input->IsRecordVolumeAvailable() && m_input->GetRecordChannelCount() >= 2);
    }
    return S_OK;
}

HRESULT CLDInputLevelMeter::OnRecordLevels(int count, const float* levels, const bool* clips)
{
    // Entry 0 goes to the items named "1". A null clips array means that no channel clipped.
    for (int i = 0; i < count; ++i)
        ShowLevel(i + 1, levels[i], clips != nullptr && clips[i]);
    return S_OK;
}

HRESULT CLDInputLevelMeter::OnRecordChannelCount(int channels)
{
    ChangeChannelCount(channels);
    return S_OK;
}

HRESULT CLDInputLevelMeter::OnProjectChanged(bool hasProject)
{
    // DSD is tested first, so the channel count matters only for PCM. Closing a project leaves the
    // layout as it was.
    if (hasProject && m_input != nullptr)
        SetLayout(m_input->IsDSDProject() ? 2 : (m_input->GetRecordChannelCount() > 2 ? 1 : 0));
    return S_OK;
}

// --- Output meter ---

CLDOutputLevelMeter::~CLDOutputLevelMeter()
{
    if (m_input != nullptr && GetController() != nullptr) {
        (void)m_input->RemoveView(this);
        if (m_record != nullptr)
            (void)m_record->RemoveView(this);
    }
}

void CLDOutputLevelMeter::OnXMLLoadEnd()
{
    Bind();
    if (CLDRecordingExtension* extension = ExtensionOf(*this))
        Attach(&extension->GetRecordController(), &extension->GetInputController());
}

void CLDOutputLevelMeter::Attach(CLDControllerRecordImp* record, CLDControllerInputImp* input)
{
    // Both controllers live and go together; the input controller's liveness stands
    // for both.
    m_record = record;
    m_input = input;
    if (record != nullptr)
        (void)record->AddView(this);
    if (input != nullptr)
        (void)input->AddView(this);
}

// Clears the clip at the record controller, where the input meter's override uses the input
// controller.
void CLDOutputLevelMeter::ClearClip(int channel)
{
    if (m_record != nullptr && channel >= 0)
        (void)m_record->ClearClipIndicator(channel);
}

HRESULT CLDOutputLevelMeter::SetPlayLevel(int channel, float level, bool clip)
{
    // The controller's channel 0 is shown on the items named "1".
    ShowLevel(channel + 1, level, clip);
    return S_OK;
}

HRESULT CLDOutputLevelMeter::SetMasterGain(float gain)
{
    if (CZuItem* text = SearchChildCItem("MasterFaderLevelText", "CZuItemTextBox", true))
        text->SetText(FormatGainText(gain));
    return S_OK;
}

HRESULT CLDOutputLevelMeter::OnPlayChannelCount(int channels)
{
    ChangeChannelCount(channels);
    return S_OK;
}
