#include "editing/views/CLDSelectInputDeviceLevelArrangement.h"

CLDSelectInputDeviceLevelArrangement::CLDSelectInputDeviceLevelArrangement()
{
    AddItemObserver(this);
}

CLDSelectInputDeviceLevelArrangement::~CLDSelectInputDeviceLevelArrangement()
{
    RemoveItemObserver(this);
    // The page's children go while the observer and the view parts still stand.
    while (!Children().empty())
        (void)RemoveChild(Children().back().get());
}

bool CLDSelectInputDeviceLevelArrangement::OnCommand(const platform::ui::stage::CZuCommand&)
{
    // The level arrangement's commands are the input controller's.
    return false;
}
