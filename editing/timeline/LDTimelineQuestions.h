#pragma once
// The few questions the timeline and the play list ask the edit controller: the tool
// tip of an output track, whether an off-line effect applies to it, whether the play
// list is editing a title in place, and the peaks a bar draws. The edit controller's stage extension derives
// from this interface; the items find it through the stage.
//
// UI thread.

#include "platform/Result.h"

#include <string>

namespace platform::ui::stage {
class CZuStage;
}

class CBWPeakFileCallback;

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
    // The peaks of the song range [start, end] (samples) at `points` points of `channels`
    // values each, from the sound files' peak files; the count of values written (0
    // when none is built yet: the build starts and reports to `build`, not owned).
    [[nodiscard]] virtual int GetWavePeaks(double /*start*/, double /*end*/, int /*points*/, int /*channels*/,
                                           float* /*out*/, CBWPeakFileCallback* /*build*/)
    {
        return 0;
    }
};

// The questions of the stage's edit controller: the first stage extension that answers
// them, or the one set for tests; null when none.
[[nodiscard]] ILDTimelineQuestions* FindTimelineQuestions(platform::ui::stage::CZuStage* stage);
void SetTimelineQuestionsForTests(ILDTimelineQuestions* questions) noexcept;
