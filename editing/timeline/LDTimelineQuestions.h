#pragma once
// The few questions the timeline and the play list ask the edit controller: the tool
// tip of an output track, whether an off-line effect applies to it, and whether the
// play list is editing a title in place. The edit controller's stage extension derives
// from this interface; the items find it through the stage.
//
// UI thread.

#include "platform/Result.h"

#include <string>

namespace platform::ui::stage {
class CZuStage;
}

class ILDTimelineQuestions {
public:
    virtual ~ILDTimelineQuestions() = default;
    // The tool-tip text of an output track; a failure leaves the kit's tip.
    [[nodiscard]] virtual HRESULT GetTrackInfoText(int track, std::string& text) = 0;
    // 0 or more when the effect applies to the output track, negative when not.
    [[nodiscard]] virtual HRESULT HasNoiseReduction(int track) = 0;
    [[nodiscard]] virtual HRESULT HasNormalize(int track) = 0;
    // False while the play list edits a title in place.
    [[nodiscard]] virtual bool IsNotEditingTitle() = 0;
};

// The questions of the stage's edit controller: the first stage extension that answers
// them, or the one set for tests; null when none.
[[nodiscard]] ILDTimelineQuestions* FindTimelineQuestions(platform::ui::stage::CZuStage* stage);
void SetTimelineQuestionsForTests(ILDTimelineQuestions* questions) noexcept;
