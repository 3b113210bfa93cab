/*
 * Turns class names into stage items through a table of makers that runs parallel to the list of
 * names. NewItem asks the base factory first and goes to the table only when that yields nothing.
 * RegisterItemClass fills or replaces a slot, and CreateItem calls the slot's maker with the
 * stage. The table is shared by all factories and has no lock, so makers must be registered before
 * the layouts that name their classes are loaded.
 */
#include "shell/stage/CZuClassFactoryCustom.h"

#include "model/helpers/Trace.h"
#include "shell/stage/CZuCustomItems.h"
#include "shell/stage/CZuItemMenuBar.h"

#include <string>

using platform::ui::stage::CZuItem;
using platform::ui::stage::EqualsNoCase;

namespace {

// A name's position is its index in Makers(): "CZuItemMenuBar" is at 37 and its maker is m[37].
// Reordering the names means renumbering there.
constexpr std::array<std::string_view, 40> kNames = {
    "CZuItemLevelMeter", "CLDInputLevelMeter", "CLDOutputLevelMeter", "CLDSelectInputDeviceMain",
    "CLDSelectInputDeviceNoiseReduction", "CLDSelectInputDeviceLevelArrangement", "CZuItemVolumeControl",
    "CZuItemToolTipButton", "CZuItemIconButton", "CLDOutputTrackTimeline", "CLDSelectOutputCDR",
    "CLDSelectOutputCDRConv", "CLDSelectOutputSongList", "CLDSelectOutputWaveFile", "CLDSelectOutputWaveFileConv",
    "CLDSelectOutputDsdFile", "CLDSelectOutputDsdFileConv", "CLDSelectOutputMain", "CLDViewRecordMain",
    "CLDViewRecordEdit", "CLDViewRecordSetup", "CLDOutputTrackTimelineScrollView", "CLDOutputTrackPlayListView",
    "CLDSelectOutputSongListView", "CLDSelectOutputSongListViewElement", "CLDDlgFadeInOutSetting",
    "CLDDlgDivideSetting", "CLDSelectOutputWaveFileSongList", "CLDSelectOutputWaveFileSongListView",
    "CLDSelectOutputWaveFileSongListElement", "CLDSelectOutputDsdFileSongList", "CLDSelectOutputDsdFileSongListView",
    "CLDSelectOutputDsdFileSongListElement", "CLDZuControllerEditView", "CLDViewEffectRealtimeMain",
    "CLDViewEffectOfflineMain", "CLDDlgEffectNormalize", "CZuItemMenuBar", "CLDConnectLineCanvas",
    "CLDSelectOutputDVRA1000FileSongList",
};

template <class T>
CZuClassFactoryCustom::Maker MakerOf()
{
    return [](platform::ui::stage::CZuStage*) { return std::unique_ptr<CZuItem>(std::make_unique<T>()); };
}

std::array<CZuClassFactoryCustom::Maker, 40>& Makers()
{
    // Built on the first call, so a registration made during static initialisation already finds
    // the table ready. The 35 slots not set here start empty.
    static std::array<CZuClassFactoryCustom::Maker, 40> makers = [] {
        std::array<CZuClassFactoryCustom::Maker, 40> m{};
        m[0] = MakerOf<CZuItemLevelMeter>();
        m[6] = MakerOf<CZuItemVolumeControl>();
        m[7] = MakerOf<CZuItemToolTipButton>();
        m[8] = MakerOf<CZuItemIconButton>();
        m[37] = MakerOf<CZuItemMenuBar>();
        return m;
    }();
    return makers;
}

} // namespace

const std::array<std::string_view, 40>& CZuClassFactoryCustom::ClassNames() noexcept
{
    return kNames;
}

// Overwrites whatever the slot holds, the built-in makers included; passing an empty maker makes
// the name unavailable again.
bool CZuClassFactoryCustom::RegisterItemClass(std::string_view className, Maker maker)
{
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (EqualsNoCase(kNames[i], className)) {
            Makers()[i] = std::move(maker);
            return true;
        }
    }
    return false;
}

std::unique_ptr<CZuItem> CZuClassFactoryCustom::NewItem(std::string_view className)
{
    if (std::unique_ptr<CZuItem> item = CZuClassFactory::NewItem(className))
        return item;
    return CreateItem(className, GetZuStage());
}

std::unique_ptr<CZuItem> CZuClassFactoryCustom::CreateItem(std::string_view className,
                                                           platform::ui::stage::CZuStage* stage)
{
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (!EqualsNoCase(kNames[i], className))
            continue;
        // Calling an empty std::function would throw, so a known name without a maker is traced
        // and yields null. An unknown name yields null without a trace.
        if (!Makers()[i]) {
            TracePrintf(2, "CZuClassFactoryCustom::CreateItem: %s is not available yet", std::string(kNames[i]).c_str());
            return nullptr;
        }
        return Makers()[i](stage);
    }
    return nullptr;
}
