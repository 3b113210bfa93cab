#pragma once
// What the editor tests share: one offscreen application, a listener that records
// reports, and chooser scopes that answer menus and text fields.

#include "platform/vst/gui/Popups.h"
#include "platform/vst/gui/VstGui.h"

#include <QApplication>

#include <cstdlib>
#include <vector>

namespace builtin::editors::testing {

inline void EnsureApp()
{
    if (QApplication::instance() != nullptr)
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "builtin_editors_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv); // lives for the whole test program
    (void)app;
}

struct Recorder final : platform::vst::gui::CControlListener {
    std::vector<float> values;
    void valueChanged(platform::vst::gui::CDrawContext*, platform::vst::gui::CControl* c) override
    {
        values.push_back(c->getValue());
    }
};

// Answers every menu with `choice` and counts the menus.
struct MenuAnswer {
    int choice;
    int shown = 0;
    std::vector<QString> entries;
    int checked = -2;
    platform::vst::gui::MenuChooser before;
    explicit MenuAnswer(int c) : choice(c)
    {
        before = platform::vst::gui::SetMenuChooser([this](const std::vector<QString>& e, int chk, platform::vst::gui::CPoint) {
            ++shown;
            entries = e;
            checked = chk;
            return choice;
        });
    }
    ~MenuAnswer() { platform::vst::gui::SetMenuChooser(before); }
};

// Answers every text field with `text`.
struct TextAnswer {
    QString text;
    platform::vst::gui::TextChooser before;
    explicit TextAnswer(QString t) : text(std::move(t))
    {
        before = platform::vst::gui::SetTextChooser([this](const QString&, QString& out) {
            out = text;
            return true;
        });
    }
    ~TextAnswer() { platform::vst::gui::SetTextChooser(before); }
};

} // namespace builtin::editors::testing
