// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated trigger's level as a function of the clock.
#include <gtest/gtest.h>

#include "capture/TSimulatedTrigger.h"

namespace {

struct TriggerCase
{
    uint32_t period;
    uint32_t pulse;
    uint64_t ms;
    std::optional<uint64_t> dropsAt;  // nullopt: not raised at `ms`
};

TEST(SimulatedTrigger, RaisedFromEachPeriodStartUntilThePulseEnds)
{
    const TriggerCase cases[] = {
        // Period 10, pulse 3: raised on 0, 10, 20, ... and dropped two
        // milliseconds after each start.
        {10, 3, 0, 2},
        {10, 3, 1, 2},
        {10, 3, 2, std::nullopt},
        {10, 3, 9, std::nullopt},
        {10, 3, 10, 12},
        {10, 3, 4000000011, 4000000012},
        // A pulse of 1 rises and drops within the same millisecond.
        {10, 1, 0, std::nullopt},
        {10, 1, 10, std::nullopt},
        // A pulse as long as the period drops for one millisecond only.
        {5, 5, 3, 4},
        {5, 5, 4, std::nullopt},
        {5, 5, 5, 9},
        // A pulse longer than the period never drops.
        {1, 2, 7, UINT64_MAX},
        {10, 11, 123, UINT64_MAX},
        // 0 counts as 1.
        {0, 0, 5, std::nullopt},
    };
    for (const TriggerCase& c : cases)
        EXPECT_EQ(TriggerDropsAt(c.ms, c.period, c.pulse), c.dropsAt)
            << "period " << c.period << " pulse " << c.pulse << " at " << c.ms;
}

TEST(SimulatedTrigger, HoldsOnlyWhileOnAndCountsFromItsOrigin)
{
    using Clock = TSimulatedTrigger::Clock;
    const Clock::time_point origin = Clock::now();
    TSimulatedTrigger trigger(origin);
    EXPECT_FALSE(trigger.HeldUntil(origin));  // off

    trigger.Set(true, 10, 3);
    EXPECT_EQ(trigger.HeldUntil(origin + std::chrono::microseconds(20500)), origin + std::chrono::milliseconds(22));
    EXPECT_FALSE(trigger.HeldUntil(origin + std::chrono::milliseconds(25)));

    trigger.Set(true, 1, 2);
    EXPECT_EQ(trigger.HeldUntil(origin + std::chrono::hours(5)), Clock::time_point::max());

    trigger.Set(false, 1, 2);
    EXPECT_FALSE(trigger.HeldUntil(origin + std::chrono::hours(5)));
    EXPECT_FALSE(trigger.IsOn());
    EXPECT_EQ(trigger.Period(), 1u);
    EXPECT_EQ(trigger.Pulse(), 2u);
}

}  // namespace
