#pragma once
// Turns a stage menu into a Qt menu: each command becomes an action whose data is its
// command id, pop-ups become sub-menus. UI thread.

#include "shell/stage/CStageMenu.h"

class QMenu;
class QAction;

void FillQMenu(const CStageMenu& menu, QMenu& target);
// The command id an action of such a menu stands for; 0 for none.
[[nodiscard]] int CommandOf(const QAction* action);
