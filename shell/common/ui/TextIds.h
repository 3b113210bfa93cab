#pragma once
// Text ids of the common dialogs in the text catalogue.

#include <cstdint>

inline constexpr uint32_t kTextVersionPrefix = 103;
inline constexpr uint32_t kTextAboutTitle = 104;
inline constexpr uint32_t kTextDriverSheetCaption = 211;
inline constexpr uint32_t kTextFolderRefused = 14005;
inline constexpr uint32_t kTextFolderPathTooLong = 14006;
// The about page's credit texts are this base plus their control id.
inline constexpr uint32_t kAboutCreditTextBase = 20000;
