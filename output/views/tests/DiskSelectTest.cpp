// The disc chooser of a multi-disc output, run as the label print runs it.

#include "output/views/OutputDialogs.h"

#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTimer>

#include <functional>

namespace {

// Runs ChooseDisc and, once its dialog is up, lets `answer` handle it; a dialog that never
// shows, or is not answered, is rejected after twenty seconds.
int ChooseWith(int count, const std::function<void(QDialog&)>& answer, QString* title, int* offered)
{
    platform::ui::uitest::EnsureApplication();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != "CDlgOutputDiskSelect")
            return;
        poll.stop();
        *title = dialog->windowTitle();
        auto* discs = dialog->findChild<QComboBox*>();
        *offered = discs != nullptr ? discs->count() : -1;
        answer(*dialog);
    });
    poll.start();
    // The guard ends with this call: a timer left behind would reject whatever dialog a later
    // test of the same process has open when it fires.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    guard.start(20000);
    return ChooseDisc("Label print", "Which disc?", count);
}

TEST(DiskSelect, OffersAtMostFiveDiscsAndGivesTheChosenOneOrNoneWhenCancelled)
{
    const auto pick = [](int index) {
        return [index](QDialog& dialog) {
            dialog.findChild<QComboBox*>()->setCurrentIndex(index);
            dialog.accept();
        };
    };
    const struct {
        int count;
        std::function<void(QDialog&)> answer;
        int offered, result;
    } cases[] = {
        {3, pick(2), 3, 2},
        {7, pick(4), 5, 4}, // larger numbers are cut to five
        {2, [](QDialog& dialog) { dialog.reject(); }, 2, -1},
    };
    for (const auto& c : cases) {
        QString title;
        int offered = 0;
        EXPECT_EQ(ChooseWith(c.count, c.answer, &title, &offered), c.result) << c.count;
        EXPECT_EQ(offered, c.offered) << c.count;
        EXPECT_EQ(title, "Label print");
    }
    // No disc: nothing to ask.
    EXPECT_EQ(ChooseDisc("Label print", "Which disc?", 0), -1);
}

} // namespace
