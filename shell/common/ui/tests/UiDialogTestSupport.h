#pragma once
// Helpers of the dialog tests: a screenshot folder the test owns, a catalogue with the
// program's own texts installed as the message-box sink, and an answerer that clicks
// a button of the next skinned message box as soon as it is shown.

#include "platform/ui/Skin.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/common/ui/CQtMessageBoxSink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>

namespace uitest {

inline std::filesystem::path ScreenshotFolder()
{
    const char* base = std::getenv("QVLD_TEST_TMP");
    std::filesystem::path folder =
        std::filesystem::path(base != nullptr && *base != '\0' ? base : std::filesystem::temp_directory_path().string()) /
        "screenshots";
    std::filesystem::create_directories(folder);
    return folder;
}

inline void SaveScreenshot(QWidget& widget, const std::string& name)
{
    widget.grab().save(QString::fromStdString((ScreenshotFolder() / (name + ".png")).string()));
}

// Installs a sink over the program's text catalogue for the life of the object.
class CatalogueSink {
public:
    CatalogueSink()
    {
        platform::ui::uitest::EnsureApplication();
        EXPECT_EQ(m_catalogue.LoadFile(std::filesystem::path(QVLD_DATA_DIR) / "Text" / "QVLDRes.txt"), S_OK);
        m_previous = SetMessageBoxSink(&m_sink);
    }
    ~CatalogueSink() { SetMessageBoxSink(m_previous); }
    platform::ui::CTextCatalogue& Catalogue() { return m_catalogue; }

private:
    platform::ui::CTextCatalogue m_catalogue;
    CQtMessageBoxSink m_sink{m_catalogue, "Marovane Loomdeck"};
    CMessageBoxSink* m_previous = nullptr;
};

// Clicks the button with `buttonId` in every message box shown while it lives, after
// `inspect` has seen the box.
class BoxAnswerer final : public QObject {
public:
    BoxAnswerer(int buttonId, std::function<void(CAutoCloseMessageBox&)> inspect = {})
        : m_buttonId(buttonId), m_inspect(std::move(inspect))
    {
        qApp->installEventFilter(this);
    }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }
    int shown = 0;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<CAutoCloseMessageBox*>(watched);
        if (box != nullptr && event->type() == QEvent::Show) {
            ++shown;
            QMetaObject::invokeMethod(
                box,
                [this, box] {
                    if (m_inspect)
                        m_inspect(*box);
                    if (auto* button = qobject_cast<QAbstractButton*>(platform::ui::FindControl(*box, m_buttonId)))
                        button->click();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    int m_buttonId;
    std::function<void(CAutoCloseMessageBox&)> m_inspect;
};

} // namespace uitest
