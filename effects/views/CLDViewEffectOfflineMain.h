#pragma once
// The offline-effect screen's central item: presets of the noise reduction (choose,
// save, delete), a preview through it with bypass and position. Its commands come in
// any group and are told apart by name; child items are found by name each time.
//
// UI thread only.

#include "platform/ui/stage/CZuKitItems.h"

namespace effectviews {

class CZuStageOfflineEffect;
class IOfflineEffectController;

class CLDViewEffectOfflineMain final : public platform::ui::stage::CZuItemPlain,
                                       public platform::ui::stage::CZuCommandObserver {
public:
    explicit CLDViewEffectOfflineMain(platform::ui::stage::CZuStage* stage);
    ~CLDViewEffectOfflineMain() override;

    void OnXMLLoadEnd() override;
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

    // A play-time report of the controller (time in hundredths of a second): the slider
    // follows unless the user holds it or the preview has no length.
    void OnPlayTime(double value, double time);
    // Stops a running preview (the system asks to suspend).
    void StopIfPlaying();
    void SetCanPlay(bool canPlay);
    [[nodiscard]] bool IsBypassed() const noexcept { return m_bypass != 0; }

private:
    void UpdatePlayControls(bool playing);
    void StartPlaying();
    void StopPlaying();
    void SetSliderPos(int position, bool notify);
    void FillPresetCombo(const std::string& name);
    void OnPresetChanged();
    void SavePreset();
    void DeletePreset();
    [[nodiscard]] platform::ui::stage::CZuItem* Find(const char* name, const char* className) const;

    IOfflineEffectController* m_controller = nullptr;
    int m_canPlay = 1;
    int m_bypass = 0;
    platform::ui::stage::CZuStage* m_stage;
};

} // namespace effectviews
