#include "editing/Editing.h"

#include "editing/timeline/TimelineParts.h"
#include "shell/app/qt/ProgramParts.h"

CLDEditingExtension::~CLDEditingExtension()
{
    // Views and commands may use the selection record: the commands go first.
    m_commands.reset();
    m_selection.reset();
}

CBWCommandController& CLDEditingExtension::GetCommandController()
{
    if (!m_commands)
        m_commands = std::make_unique<CBWCommandController>();
    return *m_commands;
}

CLDElementSelectInfo& CLDEditingExtension::GetElementSelectInfo()
{
    if (!m_selection)
        m_selection = std::make_unique<CLDElementSelectInfo>();
    return *m_selection;
}

void CLDEditingExtension::OnDistributeProject(CZuStageCustom& /*stage*/, ILDProject* /*project*/)
{
    if (m_commands)
        m_commands->ClearHistory();
}

void AddEditingParts(CProgramParts& parts)
{
    parts.AddExtension([](CZuStageCustom&) { return std::make_unique<CLDEditingExtension>(); });
    AddTimelineParts(parts);
}
