/*
 * Each detector is fed a scripted sequence of constant-valued runs, and the test checks both the
 * position it reports and the sample at which the report appears. The two differ for the stop and
 * divide detectors, which look back once a time has passed. A second test covers refused settings.
 */
#include "dsd-engine/meter/CPCMDetection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

enum class Kind { Start, Stop, Divide };

std::unique_ptr<CPCMDetection> Make(Kind k)
{
    switch (k) {
    case Kind::Start: return std::make_unique<CPCMRecStartDetection>();
    case Kind::Stop: return std::make_unique<CPCMRecStopDetection>();
    default: return std::make_unique<CPCMDivideDetection>();
    }
}

struct Step {
    double value;
    int64_t samples;
};

struct Case {
    const char* name;
    Kind kind;
    double level, time;
    std::vector<Step> steps;
    int64_t detected; // -1: nothing
    int64_t firesAt;  // position at which the finding appears
};

// GoogleTest finds this overload by its name and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr int64_t kS = 44100;

class Detection : public ::testing::TestWithParam<Case> {};

TEST_P(Detection, FindsTheEventAtTheStatedPosition)
{
    const Case& c = GetParam();
    auto d = Make(c.kind);
    ASSERT_TRUE(d->SetDetection(true, c.level, c.time, 44100.0f));
    int64_t pos = 0, firesAt = -1, first = -1;
    for (const Step& s : c.steps)
        for (int64_t i = 0; i < s.samples; ++i, ++pos) {
            d->Detect(s.value, pos);
            // Only the first finding is recorded, because a divide detector keeps running and may
            // report again.
            if (firesAt < 0 && d->GetDetected() >= 0) {
                firesAt = pos;
                first = d->GetDetected();
            }
        }
    EXPECT_EQ(first, c.detected);
    EXPECT_EQ(firesAt, c.detected < 0 ? -1 : c.firesAt);
    if (c.kind != Kind::Divide) {
        EXPECT_EQ(d->GetDetected(), c.detected) << "fires once";
    }
}

// Divide cases at 2 s: sound from 0, silence from 1000, sound from kT = 89250.
constexpr int64_t kT = 1000 + 88250;
// The second silence has 88201 samples: 88200 to give up the short track and return to state 2,
// and one more to reach state 3.
constexpr int64_t kT2 = kT + 3 * kS + 88201;

// In the stop case 88199 silent samples are one short of 2 s, so the loud sample restarts the
// count. For the first divide case the new sound starts at 89250, the division is 89250 - 22050 =
// 67200 and it appears at 265649, the last of 176400 confirming samples. The short-gap case
// reaches the same count as 100000 + 1000 + 75400. Without sound first, the divide detector never
// leaves state 0 during the silence, so nothing is found.
INSTANTIATE_TEST_SUITE_P(
    Steps, Detection,
    ::testing::Values(
        Case{"StartAtZeroLevelFiresOnFirstValue", Kind::Start, 0.0, 0.0, {{0.0, 10}}, 0, 0},
        Case{"StartFiresOnEqualValueOnce", Kind::Start, 0.5, 0.0, {{0.4, 100}, {0.5, 1}, {0.9, 50}}, 100, 100},
        Case{"StopAtZeroTimeCountsEqualAsSilence", Kind::Stop, 0.5, 0.0, {{0.9, 10}, {0.5, 1}}, 10, 10},
        Case{"StopNeedsTheWholeTime", Kind::Stop, 0.5, 2.0, {{0.9, 100}, {0.1, 2 * kS - 1}, {0.9, 1}, {0.1, 2 * kS}},
             100 + 2 * kS, 100 + 2 * kS + 2 * kS - 1},
        Case{"DivideConfirmsAfterFourSeconds", Kind::Divide, 0.5, 2.0, {{0.9, 1000}, {0.0, 88250}, {0.9, 4 * kS}},
             kT - kS / 2, kT + 4 * kS - 1},
        Case{"DivideNearTheStartClampsToZero", Kind::Divide, 0.5, 0.1, {{0.9, 100}, {0.0, 5000}, {0.9, 4 * kS}}, 0,
             5100 + 4 * kS - 1},
        Case{"DivideCountsShortGapsAsSound", Kind::Divide, 0.5, 2.0,
             {{0.9, 1000}, {0.0, 88250}, {0.9, 100000}, {0.2, 1000}, {0.9, 75400}}, kT - kS / 2, kT + 4 * kS - 1},
        Case{"DivideDropsAShortTrackAndTakesTheNext", Kind::Divide, 0.5, 2.0,
             {{0.9, 1000}, {0.0, 88250}, {0.9, 3 * kS}, {0.0, 88201}, {0.9, 4 * kS}}, kT2 - kS / 2, kT2 + 4 * kS - 1},
        Case{"DivideNeedsSoundFirst", Kind::Divide, 0.5, 0.1, {{0.0, 10000}, {0.9, 4 * kS}}, -1, -1}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(CPCMDetection, RefusedSettingsChangeNothingButRestartDivide)
{
    const std::pair<double, double> bad[] = {{1.5, 1.0}, {-0.1, 1.0}, {0.5, -1.0}, {0.5, std::nan("")}};
    for (Kind k : {Kind::Start, Kind::Stop, Kind::Divide}) {
        auto d = Make(k);
        ASSERT_TRUE(d->SetDetection(true, 0.25, 0.0, 44100.0f));
        // Fifty loud and fifty silent values make the start detector fire at 0 and the stop
        // detector at 50, while the divide detector ends in state 3. A state of 0 later therefore
        // proves a restart.
        for (int i = 0; i < 100; ++i)
            d->Detect(i < 50 ? 0.9 : 0.0, i);
        for (const auto& [level, time] : bad) {
            EXPECT_FALSE(d->SetDetection(true, level, time, 44100.0f));
            EXPECT_EQ(d->GetThreshold(), 0.25);
        }
        if (k == Kind::Divide) {
            EXPECT_EQ(static_cast<CPCMDivideDetection&>(*d).GetState(), 0);
        } else {
            // The refused calls passed true for on, so a detector that is still disabled shows
            // that they did not arm it again.
            EXPECT_FALSE(d->IsEnabled()) << "fired before and stays fired";
        }
    }
}

} // namespace
