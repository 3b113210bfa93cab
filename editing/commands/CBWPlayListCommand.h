#pragma once
// The base of the commands that change the song together with the project's play list:
// it holds the play list (not owned) and the play list's song manager. Element i is the
// first sound element of edit track i.

#include "editing/CBWCommand.h"

#include <memory>

class CBwPlayList;
class CMtManager;
class CMtMementoSoundElement;
class CMtSoundElement;

// An element's memento. Making one gives an element without an envelope an empty one,
// which would reach the project file; `hadEnvelope` tells whether the element had its
// own, and an empty one made here goes again at once.
[[nodiscard]] std::unique_ptr<CMtMementoSoundElement> SaveElementState(CMtSoundElement& element, bool& hadEnvelope);
// Sets the element back to the memento; an element that had no envelope has none again.
[[nodiscard]] HRESULT RestoreElementState(CMtSoundElement& element, const CMtMementoSoundElement& memento,
                                          bool hadEnvelope);

class CBWPlayListCommand : public CBWCommand {
protected:
    explicit CBWPlayListCommand(CBwPlayList* playList) noexcept;

    [[nodiscard]] CBwPlayList* PlayList() const noexcept { return m_playList; }
    [[nodiscard]] CMtManager* Manager() const noexcept { return m_manager; }
    // The first element of edit track `index`; null when there is none.
    [[nodiscard]] CMtSoundElement* Element(int index) const noexcept;
    // Removes the boundary at `time` from `element`, joins the output tracks and play-list
    // sections on both sides of it and tells the view.
    [[nodiscard]] HRESULT RemoveBoundary(CMtSoundElement& element, double time);

private:
    CBwPlayList* m_playList;
    CMtManager* m_manager;
};

// Ends the calling function with the result when it is a failure.
#define QVLD_RETURN_IF_FAILED(expr)                                                                                    \
    do {                                                                                                               \
        const HRESULT qvldHr_ = (expr);                                                                                \
        if (FAILED(qvldHr_))                                                                                           \
            return qvldHr_;                                                                                            \
    } while (false)
