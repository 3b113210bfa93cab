/*
 * Adds one maker per item class to the program's parts, keyed by class name; each maker ignores
 * the stage it is given and returns a fresh item that the caller owns.
 */
#include "editing/timeline/TimelineParts.h"

#include "editing/timeline/CLDOutputTrackPlayListView.h"
#include "editing/timeline/CLDOutputTrackTimeline.h"
#include "shell/stage/ProgramParts.h"

void AddTimelineParts(CProgramParts& parts)
{
    using platform::ui::stage::CZuItem;
    using platform::ui::stage::CZuStage;
    // The spelled-out return type turns the derived pointer into a CZuItem pointer, so the makers
    // share one signature.
    parts.AddItemClass("CLDOutputTrackTimeline",
                       [](CZuStage*) -> std::unique_ptr<CZuItem> { return std::make_unique<CLDOutputTrackTimeline>(); });
    parts.AddItemClass("CLDOutputTrackTimelineScrollView", [](CZuStage*) -> std::unique_ptr<CZuItem> {
        return std::make_unique<CLDOutputTrackTimelineScrollView>();
    });
    parts.AddItemClass("CLDOutputTrackPlayListView", [](CZuStage*) -> std::unique_ptr<CZuItem> {
        return std::make_unique<CLDOutputTrackPlayListView>();
    });
}
