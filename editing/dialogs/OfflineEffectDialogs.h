#pragma once
// The offline-effect controller's dialogs on Qt: the noise-reduction dialog (the
// offline-effect screen's stage with an anchor for the effect's editor) and the
// preset-name dialog.
//
// UI thread.

#include "editing/controllers/OfflineEffectNeighbours.h"
#include "platform/messages/Message.h"
#include "platform/messages/MessageTarget.h"

#include <QDialog>

#include <memory>
#include <string>

class QLineEdit;
class QPushButton;
class QWidget;

namespace effectviews {
class CLDViewEffectOfflineMain;
}
namespace platform::ui::stage {
class CZuCommandObserver;
class CZuStage;
} // namespace platform::ui::stage

// The name without its trailing run of spaces (U+0020 and the ideographic U+3000);
// spaces before other characters stay.
[[nodiscard]] std::string TrimPresetName(const std::string& name);

// Asks for a preset name: at most 255 characters, OK only for a name that is not all
// spaces; the name comes back without its trailing spaces, its leading ones kept.
// When it opens with a message id and a window to tell, it posts that message there
// (wParam 0, lParam its own target), so that the window can end it: a WM_COMMAND
// with IDCANCEL sent to that target cancels it.
class CDlgEffectRealtimeAskPreset final : public QDialog {
public:
    static constexpr int kMaxLength = 255;
    static constexpr platform::MessageId kCommandMessage = 0x0111; // WM_COMMAND
    explicit CDlgEffectRealtimeAskPreset(QWidget* parent = nullptr);
    ~CDlgEffectRealtimeAskPreset() override;
    void SetNotifyMessage(uint32_t message, platform::TargetHandle window = {}) noexcept
    {
        m_message = message;
        m_window = window;
    }
    // The text the edit opens with (the name entered before, when asked again).
    void SetName(const std::string& name);
    [[nodiscard]] const std::string& GetName() const noexcept { return m_name; }
    [[nodiscard]] QLineEdit* Edit() const noexcept { return m_edit; }
    [[nodiscard]] QPushButton* OkButton() const noexcept { return m_ok; }
    [[nodiscard]] platform::TargetHandle Target() const noexcept;
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnChange();
    QLineEdit* m_edit = nullptr;
    QPushButton* m_ok = nullptr;
    std::string m_name;
    uint32_t m_message = 0;
    platform::TargetHandle m_window{};
    std::unique_ptr<platform::MessageTarget> m_target;
    bool m_told = false;
};

// The noise-reduction dialog: 327 x 637 pixels, the offline-effect screen's stage
// filling it, and at (25, 20) a native child 276 pixels wide into which the effect's
// editor opens. The stage's "Help" button also tells `help` (the main stage) when
// one is given. The screen's "Ok" and "Cancel" end the dialog.
class CDlgEffectOfflineZu final : public QDialog {
public:
    static constexpr int kWidth = 327;
    static constexpr int kHeight = 637;
    CDlgEffectOfflineZu(CLDControllerOfflineEffect& controller, platform::ui::stage::CZuCommandObserver* help = nullptr,
                        QWidget* parent = nullptr);
    ~CDlgEffectOfflineZu() override;
    [[nodiscard]] QWidget* Anchor() const noexcept { return m_anchor; }
    // Made visible: the controller's set-up of the effect and its editor.
    void Initialise();
    // The screen's stage (null when its layout could not be loaded) and its view.
    [[nodiscard]] platform::ui::stage::CZuStage* Stage() const noexcept;
    [[nodiscard]] effectviews::CLDViewEffectOfflineMain* View() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct StageParts;
    CLDControllerOfflineEffect& m_controller;
    std::unique_ptr<StageParts> m_stage;
    QWidget* m_anchor = nullptr;
};

// The Qt dialogs; the noise-reduction dialog's "Help" button also tells `help` (not
// owned, may be null).
[[nodiscard]] std::unique_ptr<IOfflineEffectDialogs>
CreateQtOfflineEffectDialogs(platform::ui::stage::CZuCommandObserver* help = nullptr);
