#pragma once
// The chainer window: the real-time effect stage of one chain target, run modally
// over the current element's chain (OK keeps the edit, Cancel restores the chain) or
// shown as the master chainer of one of the bus' chains. Every chainer opens 425 x 450;
// the connection editor widens the window to 794 pixels and back, in ten equal steps,
// and whether it is wide is one flag of the whole program. Disabling
// nests: every Enable(false) needs its Enable(true). The title strip ("WindowFrame")
// and the title ("TitleNameString") take the mode "Active" while the window is the
// active one and enabled, else "Inactive".
//
// UI thread only.

#include "effects/views/EffectStages.h"

#include <QDialog>

#include <memory>

namespace platform::ui::stage {
class CZuCommandObserver;
class CZuStageView;
} // namespace platform::ui::stage

class CDlgEffectRealtimeChainerZu final : public QDialog, public effectviews::IEffectStageHost {
public:
    static constexpr int kNarrowWidth = 425;
    static constexpr int kWideWidth = 794;
    static constexpr int kOpenHeight = 450;
    static constexpr int kStereoMasterHeight = 547;
    static constexpr int kSurroundMasterHeight = 498;

    CDlgEffectRealtimeChainerZu(QWidget* owner, effectviews::IChainEditController& controller, int target);
    ~CDlgEffectRealtimeChainerZu() override;

    // What hears the help button's commands (the application stage); set before Create.
    void SetHelpObserver(platform::ui::stage::CZuCommandObserver* observer) noexcept { m_helpObserver = observer; }
    // Loads the real-time effect layout; false when it cannot be loaded.
    bool Create();
    [[nodiscard]] int GetTarget() const noexcept { return m_target; }
    // Whether the connection editor is shown, in every chainer (narrow at start).
    [[nodiscard]] static bool IsWide() noexcept;
    // Narrows the connection editor again (a new run of the program starts so).
    static void ResetWidth() noexcept;
    // A master chainer's height in a channel mode (-1 none, 4 stereo, 5 six channels,
    // 0 other): the stereo master's 547 in modes 0, 4 and 5, the surround master's 498
    // in 3, 4 and 5; otherwise it keeps its height.
    void SetHeightForChannelMode(int mode);
    [[nodiscard]] effectviews::CZuStageRealtimeEffect* Stage() const noexcept { return m_stage.get(); }
    // Nested disable and enable; the window is enabled when the count is back at 0.
    void Enable(bool enable);
    [[nodiscard]] int GetDisableCount() const noexcept { return m_disabled; }
    // Ends the stage (its views leave the controller) before the window goes.
    void DropStage();

    // Sets the title items' mode.
    void ShowActiveLook(bool active);

    // IEffectStageHost
    void EndScreen(bool ok) override;
    void ToggleConnectEditor() override;
    [[nodiscard]] platform::ui::stage::CZuStage* GetStage() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    static constexpr int kWidthSteps = 10;
    effectviews::IChainEditController& m_controller;
    int m_target;
    std::unique_ptr<effectviews::CZuStageRealtimeEffect> m_stage;
    platform::ui::stage::CZuStageView* m_view = nullptr;
    platform::ui::stage::CZuCommandObserver* m_helpObserver = nullptr;
    int m_disabled = 0;
    int m_height = kOpenHeight;
};
