#include "editing/commands/CBWPlayListCommand.h"

#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"

CBWPlayListCommand::CBWPlayListCommand(CBwPlayList* playList) noexcept
    : m_playList(playList), m_manager(playList != nullptr ? playList->GetModel() : nullptr)
{
}

CMtSoundElement* CBWPlayListCommand::Element(int index) const noexcept
{
    return m_manager != nullptr ? m_manager->GetElement(index, 0) : nullptr;
}
