#pragma once
// The edit controller and the views of the editing step as the commands see them. The
// views implement CLDViewEdit, which begins with the command observer's operations;
// the controller's full table grows with the edit controller itself.
//
// UI thread.

#include "editing/CBWCommand.h"

#include <string>
#include <vector>

class CLDViewEdit : public CBWCommandView {
};

class CLDControllerEdit {
public:
    using Texts = std::vector<std::string>;

    virtual ~CLDControllerEdit() = default;

    // --- Lookup during detection ---
    // 0 when metadata lookup is wanted, E_FAIL otherwise.
    [[nodiscard]] virtual HRESULT IsUseGracenote() = 0;
    // Whether the output track is long enough to be looked up (counts short tracks).
    [[nodiscard]] virtual bool IsTrackLongEnough(int track) = 0;
    // 0 when the user asked to cancel the lookup (its events are then ignored).
    [[nodiscard]] virtual HRESULT CancelLookupIfRequested(int close) = 0;
    // A lookup waits for the user.
    virtual HRESULT ShowLookupWindowLater() = 0;
    // The service refused the connection (event parameter 207).
    virtual HRESULT RefreshLookupWindow() = 0;
    // A track had several candidates: the controller offers the choice later.
    virtual HRESULT AddTitleCandidates(int track, int count, const Texts& titles, const Texts& artists,
                                       const Texts& genres, const Texts& albums) = 0;
    // Every lookup of a detection has ended.
    virtual HRESULT ChooseTitles() = 0;
};
