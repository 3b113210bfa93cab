#pragma once
// The texts of a driver module's pages: a text catalogue named by a settings value
// ("DsResPath" or "AsioResPath" in the program's "App" section), by default
// "BWAsioDriverGUIRes" in the program's "Text" folder. A relative name is taken in
// that folder, with ".txt" added when it has no extension.

#include "platform/ui/TextCatalogue.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace drivermodules {

inline constexpr const char* kDriverResourceDefault = "BWAsioDriverGUIRes";

// The catalogue file the value names.
[[nodiscard]] std::filesystem::path DriverResourcePath(std::string_view valueName);
// The loaded catalogue; null when the file cannot be read.
[[nodiscard]] std::unique_ptr<platform::ui::CTextCatalogue> LoadDriverResources(std::string_view valueName);

// Asks a Yes/No question with the exclamation icon, titled with the application's name;
// true for Yes. Tests replace the asker.
using DriverQuestion = bool (*)(const std::string& text);
[[nodiscard]] bool AskDriverQuestion(const std::string& text);
void SetDriverQuestionForTests(DriverQuestion question);

} // namespace drivermodules
