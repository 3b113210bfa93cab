/*
 * Casts the untyped parent to QWidget and reports its size, zeroing both outputs beforehand.
 */
#include "playrec/device-engine/ParentWindowSize.h"

#include <QWidget>

void ParentWindowSize(void* parent, int& width, int& height)
{
    width = height = 0;
    if (parent == nullptr)
        return;
    const QSize size = static_cast<QWidget*>(parent)->size();
    width = size.width();
    height = size.height();
}
