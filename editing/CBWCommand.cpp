/*
 * Lets commands report unconditionally, using a shared do-nothing observer without a view.
 */
#include "editing/CBWCommand.h"

CBWCommandView& CBWCommand::View() noexcept
{
    static CBWCommandViewBase silent;
    return m_view != nullptr ? *m_view : silent;
}
