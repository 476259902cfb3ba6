// The staged placement with the real alignment core, on a short synthetic shoot with known truth.
#include <gtest/gtest.h>

#include "brindle/stages.hpp"
#include "synth/shoot_set.hpp"

namespace brindle::stages {
namespace {

TEST(StagedPlacementOnAShoot, PlacesRecordersAndCamerasWithinAMillisecondAndLeavesTheStrangerOut) {
    const shoot::Set set = shoot::make_set(6.0, 3.0, 8000, 21);
    const Result result =
        sync_stages(real_live(), set.clips,
                    {.base = {"recorder-1"}, .rough = set.rough, .times = Times{}, .devices = Devices{}});
    for (const shoot::Truth& truth : set.truth) {
        SCOPED_TRACE(truth.name);
        const Placement* placed = nullptr;
        for (const Placement& p : result.placed)
            if (p.clip->name == truth.name) placed = &p;
        if (!truth.related) {
            EXPECT_EQ(placed, nullptr);
            continue;
        }
        ASSERT_NE(placed, nullptr);
        const double first = placed->segments ? placed->segments->front().offset : placed->first_sample();
        EXPECT_NEAR(first, truth.offset, 1e-3);
        EXPECT_NEAR(placed->drift, truth.drift, 2e-6);
    }
    ASSERT_EQ(result.unmatched.size(), 1u);
    EXPECT_EQ(result.unmatched[0]->name, "unrelated");
}

}  // namespace
}  // namespace brindle::stages
