#pragma once
// The four names that every label printing object of the process shares. Each starts
// with its built-in value; a setter on any object makes its value the current one.

#include <string>

namespace labels {

enum class TagsmithName { WorkFolder, ExportFolder, FileNameFormat, LabelProgram };

[[nodiscard]] std::string CurrentTagsmithName(TagsmithName which);
void SetCurrentTagsmithName(TagsmithName which, std::string value);
// Back to the built-in values (for tests).
void ResetTagsmithNames();

} // namespace labels
