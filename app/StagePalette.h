#pragma once
// The colours of the stage for the program's Qt dialogs: file dialogs, message boxes,
// the preferences and every other window that is not drawn by the stage itself.

class QPalette;

// The palette of the stage's dark panels.
[[nodiscard]] QPalette StagePalette();
// Makes it the application's palette (on the Fusion style, which draws with it).
void ApplyStagePalette();
