// The skin's fields on its dark dialogs, as they are drawn: every kind of field that
// holds text is dark with light text, whatever the application's palette.
#include "platform/ui/Skin.h"
#include "platform/ui/tests/FieldFace.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>

namespace {

// Each kind of field is put alone into a skinned dialog, drawn to a picture and judged by its
// pixels. With a background lightness of 50, for example, the lightest pixel must reach at least
// 151 and the darkest must not fall below 10.
TEST(SkinFields, EveryKindOfFieldIsDarkWithLightTextOnALightApplicationPalette)
{
    platform::ui::uitest::EnsureApplication();
    // The light palette of a desktop: the skin alone decides how its fields look.
    const QPalette previous = QApplication::palette();
    // A changed copy; the untouched palette is kept so that it can be put back at the end.
    QPalette light = previous;
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    QApplication::setPalette(light);

    // The maker gets the dialog as parent, so the dialog owns the field and deletes it at the end
    // of each pass.
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget&)> make;
    };
    const Case cases[] = {
        {"line edit", [](QWidget& parent) { return new QLineEdit(QStringLiteral("120 minutes"), &parent); }},
        {"read-only line edit",
         [](QWidget& parent) {
             auto* edit = new QLineEdit(QStringLiteral("/home/music"), &parent);
             edit->setReadOnly(true);
             return edit;
         }},
        {"combo box",
         [](QWidget& parent) {
             auto* combo = new QComboBox(&parent);
             combo->addItems({QStringLiteral("24 bit"), QStringLiteral("16 bit")});
             return combo;
         }},
        {"editable combo box",
         [](QWidget& parent) {
             auto* combo = new QComboBox(&parent);
             combo->setEditable(true);
             combo->addItem(QStringLiteral("Untitled"));
             return combo;
         }},
        {"spin box",
         [](QWidget& parent) {
             auto* spin = new QSpinBox(&parent);
             spin->setValue(42);
             return spin;
         }},
        {"list",
         [](QWidget& parent) {
             auto* list = new QListWidget(&parent);
             list->addItems({QStringLiteral("English"), QStringLiteral("Deutsch")});
             list->setFixedHeight(60);
             return list;
         }},
        {"text box",
         [](QWidget& parent) { return new QPlainTextEdit(QStringLiteral("Notes on the take"), &parent); }},
    };
    // Made before the loop, because saving a picture does not create its directory.
    std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog dialog;
        // The skin is put on the dialog alone, before the field exists, so the field has to take
        // its look from its parent.
        platform::ui::ApplySkin(dialog);
        auto* layout = new QVBoxLayout(&dialog);
        QWidget* field = c.make(dialog);
        layout->addWidget(field);
        dialog.resize(240, 100);
        dialog.show();
        // Grabbing the whole dialog instead of the field keeps what the skin draws around and
        // behind it, and the field's place is then found within that picture.
        const QImage shot = dialog.grab().toImage();
        (void)shot.save(QStringLiteral(QVLD_SCREENSHOT_DIR "/skin-field-%1.png").arg(QString(c.name).replace(' ', '-')));
        // Filled only when the check fails, to say which of its conditions did not hold.
        std::string why;
        EXPECT_TRUE(platform::ui::uitest::IsDarkWithLightText(platform::ui::uitest::FaceOf(shot, dialog, *field), &why))
            << why;
    }
    // The palette belongs to the whole application, so later tests in this program would inherit
    // the light one. The checks above do not end the test on failure, so this line is still
    // reached after them.
    QApplication::setPalette(previous);
}

} // namespace
