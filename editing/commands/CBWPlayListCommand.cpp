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

HRESULT CBWPlayListCommand::RemoveBoundary(CMtSoundElement& element, double time)
{
    QVLD_RETURN_IF_FAILED(element.RemoveTrackBoundaryAt(time));
    QVLD_RETURN_IF_FAILED(m_manager->JoinOutputTrack(time));
    QVLD_RETURN_IF_FAILED(m_playList->JoinSectionAt(time));
    return View().OnTrackBoundaryRemoved(time);
}
