/*
 * Copies a stage menu's tree into a Qt menu, going down into pop-ups by recursion, and keeps each
 * command id as action data for CommandOf to read back.
 */
#include "app/StageQMenu.h"

#include <QAction>
#include <QMenu>

namespace {

void Fill(const std::vector<CStageMenuItem>& items, QMenu& target)
{
    for (const CStageMenuItem& item : items) {
        if (item.separator) {
            target.addSeparator();
        } else if (item.IsPopup()) {
            QMenu* sub = target.addMenu(QString::fromStdString(item.text));
            sub->setEnabled(item.enabled);
            Fill(item.items, *sub);
        } else {
            QAction* action = target.addAction(QString::fromStdString(item.text));
            action->setData(static_cast<int>(item.id));
            action->setEnabled(item.enabled);
            // A command is checkable only while it is checked.
            action->setCheckable(item.checked);
            action->setChecked(item.checked);
        }
    }
}

} // namespace

void FillQMenu(const CStageMenu& menu, QMenu& target)
{
    Fill(menu.Items(), target);
}

int CommandOf(const QAction* action)
{
    // Separators and sub-menu actions carry no data, which toInt turns into 0.
    return action != nullptr ? action->data().toInt() : 0;
}
