#pragma once
// The tab page of the input-device screen that holds the automatic level arrangement
// controls. What it does once made belongs to the recording step's input controller;
// here it is a page that observes its own controls' commands. Its children go with
// the item part first, while the whole object still stands.
//
// UI thread only.

#include "platform/ui/stage/CZuKitItems.h"
#include "shell/controllers/CLDViewInput.h"

class CLDSelectInputDeviceLevelArrangement final : public CLDViewInput,
                                                   public platform::ui::stage::CZuItemPlain,
                                                   public platform::ui::stage::CZuCommandObserver {
public:
    CLDSelectInputDeviceLevelArrangement();
    ~CLDSelectInputDeviceLevelArrangement() override;
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;
};
