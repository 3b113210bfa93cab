#pragma once
// The skinned message box: an icon, the text and the buttons that the style flags ask
// for, laid out around the text. A holder may close an open box from outside
// (CloseFromOutside), which ends it as Cancel. While asked to, it refuses the
// desktop's automatic start for a disc inserted meanwhile (nothing to refuse on
// Linux; the request is only kept). UI thread only.
//
// Style flags: low four bits the buttons (0 OK, 1 OK/Cancel, 3 Yes/No/Cancel,
// 4 Yes/No, other values all four as the template has them), bits 0xF0 the icon.

#include "platform/messages/Message.h"

#include <array>
#include <cstdint>
#include <string>

#include <QDialog>
#include <QRect>
#include <QSize>

class QLabel;
class QPushButton;

class CAutoCloseMessageBox : public QDialog {
    Q_OBJECT
public:
    static constexpr int kIconControl = 1100;
    static constexpr int kTextControl = 1258;
    static constexpr int kMinimumWidth = 215;
    static constexpr QSize kTemplateSize{400, 116};

    // Geometry of a box in client coordinates; buttons in the order OK, Cancel, Yes, No.
    struct Layout {
        QRect icon;
        QRect text;
        std::array<QRect, 4> buttons;
        std::array<bool, 4> shown{};
        QSize client;
    };
    [[nodiscard]] static Layout ComputeLayout(const QSize& textSize, uint32_t flags);
    // The bitmap id of the icon bits, 0 for none.
    [[nodiscard]] static int IconBitmapId(uint32_t flags) noexcept;

    explicit CAutoCloseMessageBox(QWidget* parent = nullptr);
    ~CAutoCloseMessageBox() override;

    // Runs the box with the text, caption and flags as given; the button id.
    int ShowText(const std::string& text, const std::string& caption, uint32_t flags);
    // Runs the box with the text of an id, the exclamation icon when the flags name
    // none and the application's title as caption.
    int ShowStringId(uint32_t id, uint32_t flags);
    void EnableQueryCancelAutoPlay(bool on);
    [[nodiscard]] bool RefusesAutoPlay() const noexcept { return m_queryCancelAutoPlay != 0; }
    // Ends an open box as Cancel from outside (queued, any time while it runs).
    void CloseFromOutside();
    [[nodiscard]] bool ClosedFromOutside() const noexcept { return m_closedFromOutside; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape ends the box as Cancel.
    void reject() override { done(2); }

private:
    int Run();
    void InitDialog();

    std::string m_text;
    std::string m_caption;
    uint32_t m_flags = 0;
    platform::MessageId m_queryCancelAutoPlay = 0;
    bool m_closedFromOutside = false;
    QLabel* m_icon;
    QLabel* m_label;
    std::array<QPushButton*, 4> m_buttons{};
};
