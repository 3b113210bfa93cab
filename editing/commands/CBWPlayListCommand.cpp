/*
 * Lets commands reach the song through the play list's manager and keeps element, output tracks
 * and play list in step when a boundary goes; two free functions save and restore one element
 * around an edit.
 */
#include "editing/commands/CBWPlayListCommand.h"

#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"

std::unique_ptr<CMtMementoSoundElement> SaveElementState(CMtSoundElement& element, bool& hadEnvelope)
{
    hadEnvelope = element.GetEnvelope() != nullptr;
    std::unique_ptr<CMtMementoSoundElement> memento = element.CreateMemento();
    if (!hadEnvelope)
        element.SetEnvelope(nullptr);
    return memento;
}

HRESULT RestoreElementState(CMtSoundElement& element, const CMtMementoSoundElement& memento, bool hadEnvelope)
{
    const HRESULT hr = element.SetMemento(memento);
    if (SUCCEEDED(hr) && !hadEnvelope)
        element.SetEnvelope(nullptr);
    return hr;
}

CBWPlayListCommand::CBWPlayListCommand(CBwPlayList* playList) noexcept
    : m_playList(playList), m_manager(playList != nullptr ? playList->GetModel() : nullptr)
{
}

CMtSoundElement* CBWPlayListCommand::Element(int index) const noexcept
{
    return m_manager != nullptr ? m_manager->GetElement(index, 0) : nullptr;
}

// Needs a play list that has a manager. The first failing step ends it without taking back the
// earlier ones, and the view is told only after all three have succeeded.
HRESULT CBWPlayListCommand::RemoveBoundary(CMtSoundElement& element, double time)
{
    QVLD_RETURN_IF_FAILED(element.RemoveTrackBoundaryAt(time));
    QVLD_RETURN_IF_FAILED(m_manager->JoinOutputTrack(time));
    QVLD_RETURN_IF_FAILED(m_playList->JoinSectionAt(time));
    return View().OnTrackBoundaryRemoved(time);
}
