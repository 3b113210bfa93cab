/*
 * Builds a CLDProject from a list of frame counts, with its sections laid end to end on the play
 * list.
 */
#include "output/controllers/tests/OutputTestSupport.h"

#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"

#include <gtest/gtest.h>

namespace output_test {

std::unique_ptr<CLDProject> MakeTrackProject(const std::vector<double>& frames, int rate, int bits, int mode,
                                             int channels)
{
    auto project = std::make_unique<CLDProject>();
    EXPECT_EQ(project->Create(channels, 2, 4096), S_OK);
    project->SetMode(mode);
    project->SetAudioFormat(channels, bits, rate);
    project->SetName("Album");
    double at = 0;
    for (const double f : frames) {
        // Frames {100, 50} give sections 0 to 100 and 100 to 150; a failed check is recorded but
        // the project is still returned.
        EXPECT_EQ(project->GetPlayer()->AddSection(at, at + f), S_OK);
        at += f;
    }
    return project;
}

} // namespace output_test
