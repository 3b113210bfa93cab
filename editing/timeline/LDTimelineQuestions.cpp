/*
 * Looks up the object that answers the timeline's questions; the pointer set for tests is not
 * owned and wins over the stage until it is set back to null.
 */
#include "editing/timeline/LDTimelineQuestions.h"

#include "shell/stage/CZuStageCustom.h"

namespace {
ILDTimelineQuestions* g_testQuestions = nullptr;
}

ILDTimelineQuestions* FindTimelineQuestions(platform::ui::stage::CZuStage* stage)
{
    if (g_testQuestions != nullptr)
        return g_testQuestions;
    // The cast gives null for a null stage as well as for a stage of another class.
    auto* custom = dynamic_cast<CZuStageCustom*>(stage);
    return custom != nullptr ? custom->FindExtension<ILDTimelineQuestions>() : nullptr;
}

void SetTimelineQuestionsForTests(ILDTimelineQuestions* questions) noexcept
{
    g_testQuestions = questions;
}
