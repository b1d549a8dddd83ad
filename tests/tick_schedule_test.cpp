#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine/tick_schedule.h"

namespace varnolt {
namespace {

constexpr std::uint64_t kStart = 1'000'000;
constexpr std::uint64_t kPeriod = 20'000;

// Runs every tick due at `now`, as a timer does when it wakes.
int RunDue(TickSchedule& schedule, std::uint64_t now) {
    int ran = 0;
    while (schedule.TakeDue(now)) ++ran;
    return ran;
}

// One wake-up at the first deadline plus some lateness: the ticks that run
// back to back, the deadline that follows, and what a long stall gives up.
TEST(TickSchedule, LateWakeUps) {
    struct Case {
        const char* name;
        std::int64_t lateMicros;  // negative: early
        int ticks;
        std::uint64_t nextDeadline;  // after the start
        std::uint64_t dropped;
    } const cases[] = {
        {"early", -600, 0, 20'000, 0},
        {"on time", 0, 1, 40'000, 0},
        {"1 ms late", 1'000, 1, 40'000, 0},
        {"25 ms late: the missed tick follows at once", 25'000, 2, 60'000, 0},
        {"79 ms late: three missed ticks follow", 79'000, 4, 100'000, 0},
        {"1 s late: still caught up", 1'000'000, 51, 1'040'000, 0},
        {"3 s late: one tick, the rest dropped", 3'000'000, 1, 3'040'000, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickSchedule schedule;
        schedule.Start(kStart, kPeriod);
        const std::uint64_t now =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(kStart + kPeriod) + c.lateMicros);
        EXPECT_EQ(RunDue(schedule, now), c.ticks);
        EXPECT_EQ(schedule.Deadline(), kStart + c.nextDeadline);
        EXPECT_EQ(schedule.Dropped(), c.dropped);
    }
}

// A pass of 500 ticks with stalls inside it: every tick runs, and the last
// one on its own deadline, as if nothing had happened.
TEST(TickSchedule, AStalledPassEndsOnTime) {
    for (std::uint64_t stall : {1'000u, 25'000u, 79'000u, 900'000u}) {
        SCOPED_TRACE(stall);
        TickSchedule schedule;
        schedule.Start(kStart, kPeriod);
        std::uint64_t now = kStart;
        int ticks = 0;
        std::uint64_t lastTickAt = 0;
        while (ticks < 500) {
            now = std::max(now, schedule.Deadline());
            if (ticks == 100 || ticks == 300) now += stall;
            while (ticks < 500 && schedule.TakeDue(now)) {
                ++ticks;
                lastTickAt = now;
                now += 300;  // the tick's own work
            }
        }
        EXPECT_EQ(lastTickAt, kStart + 500 * kPeriod);
        EXPECT_EQ(schedule.Dropped(), 0u);
    }
}

// Ticks that always run 1.7 ms late leave the grid where it was.
TEST(TickSchedule, LatenessNeverShiftsTheGrid) {
    TickSchedule schedule;
    schedule.Start(0, kPeriod);
    for (int k = 1; k <= 1000; ++k) ASSERT_EQ(RunDue(schedule, schedule.Deadline() + 1'700), 1);
    EXPECT_EQ(schedule.Deadline(), 1001u * kPeriod);
}

// After a resynchronisation the grid is the old one, not shifted to the wake-up.
TEST(TickSchedule, AResyncKeepsThePhase) {
    TickSchedule schedule;
    schedule.Start(kStart, kPeriod);
    EXPECT_EQ(RunDue(schedule, kStart + 5'000'007), 1);
    EXPECT_EQ((schedule.Deadline() - kStart) % kPeriod, 0u);
    EXPECT_EQ(RunDue(schedule, schedule.Deadline()), 1);
}

}  // namespace
}  // namespace varnolt
