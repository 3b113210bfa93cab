/*
 * Finds and loads the text catalogue a settings value names, and asks the user Yes/No questions
 * through a message box or a replacement function held for the whole process.
 */
#include "driver-modules/common/DriverResources.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/module/Module.h"
#include "platform/ui/Skin.h"

#include <QApplication>
#include <QMessageBox>

#include <atomic>

namespace drivermodules {

namespace {

std::atomic<DriverQuestion> g_question{nullptr};

} // namespace

std::filesystem::path DriverResourcePath(std::string_view valueName)
{
    CBWRegistry key;
    key.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    // The result is ignored: the path comes from whatever the string holds afterwards, and it
    // starts as the default.
    std::string value = kDriverResourceDefault;
    (void)key.ReadString(valueName, value);
    std::filesystem::path path(value);
    if (path.is_absolute())
        return path;
    // "Foo" becomes "Foo.txt" while "Foo.dat" stays; absolute paths have already returned
    // unchanged.
    if (!path.has_extension())
        path += ".txt";
    return platform::ProgramFolder() / "Text" / path;
}

std::unique_ptr<platform::ui::CTextCatalogue> LoadDriverResources(std::string_view valueName)
{
    auto catalogue = std::make_unique<platform::ui::CTextCatalogue>();
    if (catalogue->LoadFile(DriverResourcePath(valueName)) != S_OK)
        return nullptr;
    return catalogue;
}

bool AskDriverQuestion(const std::string& text)
{
    // One load serves both test and call, so a concurrent store cannot swap the pointer in
    // between.
    if (DriverQuestion question = g_question.load())
        return question(text);
    const QString title = QApplication::instance() != nullptr ? QApplication::applicationName() : QString();
    QMessageBox box(QMessageBox::Warning, title, QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No);
    platform::ui::ApplySkin(box);
    return box.exec() == QMessageBox::Yes;
}

void SetDriverQuestionForTests(DriverQuestion question)
{
    // Storing null brings the message box back.
    g_question.store(question);
}

} // namespace drivermodules
