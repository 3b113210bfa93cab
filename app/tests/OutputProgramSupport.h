#pragma once
// What the program tests of the output step share: a bounded pump of the UI thread, a
// scripted user who answers the self-closing message boxes of a run, and the program's
// parts without sound devices.

#include "app/DefaultProgramParts.h"
#include "platform/ui/Skin.h"
#include "shell/stage/tests/StageFakes.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace outputtest {

// Pumps the UI thread until done; 100 s at most (a loaded sanitizer run takes many times a
// quiet one's time, and the fixture's own guard ends the window at 120 s).
inline bool PumpUntil(const std::function<bool()>& done, const std::string& what)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "gave up waiting for " << what;
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Answers every self-closing box with the button that `choose` picks for its text, as a
// user reading it would; the texts are kept in order.
class ScriptedBoxes final : public QObject {
public:
    explicit ScriptedBoxes(std::function<int(const std::string&)> choose) : m_choose(std::move(choose))
    {
        qApp->installEventFilter(this);
    }
    ~ScriptedBoxes() override { qApp->removeEventFilter(this); }
    ScriptedBoxes(const ScriptedBoxes&) = delete;
    ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<CAutoCloseMessageBox*>(watched);
        if (box != nullptr && event->type() == QEvent::Show)
            QMetaObject::invokeMethod(
                box,
                [this, box] {
                    const auto* label = qobject_cast<QLabel*>(platform::ui::FindControl(*box, CAutoCloseMessageBox::kTextControl));
                    const std::string text = label != nullptr ? label->text().toStdString() : std::string();
                    texts.push_back(text);
                    const int id = m_choose(text);
                    if (auto* button = qobject_cast<QAbstractButton*>(platform::ui::FindControl(*box, id)))
                        button->click();
                    else {
                        ADD_FAILURE() << "no button " << id << " on the box \"" << text << "\"";
                        box->close();
                    }
                },
                Qt::QueuedConnection);
        return false;
    }

    std::vector<std::string> texts;

private:
    std::function<int(const std::string&)> m_choose;
};

// The program's parts with play/record managers that open no device.
inline CProgramParts PartsWithoutDevices(FakeManagerState& pcm, FakeManagerState& dsd)
{
    CProgramParts parts = DefaultProgramParts();
    parts.pcmManager = [&pcm](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(pcm); };
    parts.dsdManager = [&dsd](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(dsd); };
    return parts;
}

} // namespace outputtest
