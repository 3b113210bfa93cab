#pragma once
// Pop-up menus and text fields over a frame: a menu (QMenu) at a point of the frame
// and a one-line text field (QLineEdit) over a rectangle of it. Both open over the
// frame's widget; a frame drawn off screen gets its answers from a chooser that tests
// (or a host without a display) install.
//
// Threads: the editor thread only.

#include "platform/vst/gui/VstGui.h"

#include <functional>
#include <vector>

namespace platform::vst::gui {

// Answers a menu: the entries, the checked entry (-1 for none) and the point in the
// frame; returns the chosen entry or -1.
using MenuChooser = std::function<int(const std::vector<QString>& entries, int checked, CPoint where)>;
// Answers a text field: the text shown when it opens; returns the text when the edit
// ends, or false when it is cancelled.
using TextChooser = std::function<bool(const QString& text, QString& result)>;

// Replaces how menus and text fields are answered; empty functions restore the
// widgets. Returns the previous chooser.
MenuChooser SetMenuChooser(MenuChooser chooser);
TextChooser SetTextChooser(TextChooser chooser);

// Shows the menu and waits for the choice: -1 when nothing was chosen or there is
// neither a widget nor a chooser.
int PopupMenu(CFrame& frame, CPoint where, const std::vector<QString>& entries, int checked);

// Opens a text field over `rect` with the text selected; `done` gets the text when
// the field loses focus or Return is pressed (not when Escape cancels). False when it
// cannot open. A chooser answers at once.
bool OpenTextField(CFrame& frame, const CRect& rect, const QString& text, std::function<void(const QString&)> done);

} // namespace platform::vst::gui
