/*
 * Connects the effect screens to the program by filling in hooks. The makers of the two main views
 * go into the parts object it is given, while the stage factory, the source of modifier keys and
 * the drag distance are handed over through free functions, so those three settings are not held
 * in the parts.
 */
#include "effects/views/EffectViewParts.h"

#include "effects/views/CLDViewEffectRealtimeListView.h"
#include "effects/views/CLDViewEffectRealtimeMain.h"
#include "effects/views/EffectStages.h"
#include "shell/stage/CZuStageCustom.h"
#include "shell/stage/ProgramParts.h"

#include <QGuiApplication>
#include <QStyleHints>

void AddEffectViewParts(CProgramParts& parts)
{
    using namespace effectviews;
    // The closure copies the pointer, and a string literal lives as long as the program, so the
    // maker may run long after this loop has ended.
    for (const char* name : {"CLDViewEffectRealtimeMain", "CLDViewEffectOfflineMain"})
        parts.AddItemClass(name, [name](platform::ui::stage::CZuStage* stage) { return NewEffectViewItem(name, stage); });
    // The effect stages use the program's factory, which then makes the views too.
    SetEffectStageFactoryMaker([](platform::ui::stage::CZuStage* stage) {
        return std::unique_ptr<platform::ui::stage::CZuClassFactory>(std::make_unique<CZuClassFactoryCustom>(stage));
    });
    SetModifierSource([] {
        const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
        return (held.testFlag(Qt::ControlModifier) ? kModifierCtrl : 0u) | (held.testFlag(Qt::AltModifier) ? kModifierAlt : 0u);
    });
    // Style hints belong to a running application; without one the drag distance stays as it was.
    if (QGuiApplication::instance() != nullptr)
        SetDragDistance(QGuiApplication::styleHints()->startDragDistance());
}
