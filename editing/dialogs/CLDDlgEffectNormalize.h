#pragma once
// The stage dialog in which the user picks the normalize level in percent: a slider
// ("EffectLevel") and a percent text ("PercentText") that follows the thumb. The
// offline-effect controller writes the stored level in, runs it modally and reads
// GetLevel afterwards.
//
// UI thread only.

#include "editing/dialogs/CZuItemModal.h"
#include "editing/dialogs/CLDStageSlider.h"

class CLDDlgEffectNormalize final : public CZuItemModal {
public:
    class CLDDlgEffectNormalizeSlider final : public CLDStageSlider {};

    void SetController(CLDControllerEdit*) override {}
    void SetLevel(int percent);
    [[nodiscard]] int GetLevel() const noexcept { return m_level; }
    [[nodiscard]] int GetSliderLevel() const;
    void UpdatePercentText();

    [[nodiscard]] std::unique_ptr<platform::ui::stage::CZuItem> NewChildItem(std::string_view className) override;

protected:
    void OnStart() override { SetLevel(m_level); }
    bool DoCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    [[nodiscard]] CLDStageSlider* Slider() const;
    int m_level = 100;
};
