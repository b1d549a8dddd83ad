#include <gtest/gtest.h>

#include "ui/qt_main_window.h"

namespace varnolt {
namespace {

// Ticks keep to start + k * period whatever their own lateness, and a late
// tick is followed by the next deadline still ahead, never by a burst of the
// ones it missed.
TEST(TickSchedule, NextDeadlineAfterATick) {
    struct Case {
        const char* name;
        std::uint64_t firedAt;  // microseconds after the start
        std::uint64_t nextDeadline;
    } const cases[] = {
        {"on time", 20000, 40000},
        {"a little early", 19400, 40000},
        {"a little late", 21900, 40000},
        {"late by more than a period", 41000, 60000},
        {"late by several periods", 95000, 100000},
        {"exactly on a later deadline", 60000, 80000},
    };
    for (const Case& c : cases) {
        TickSchedule schedule{1'000'000, 20000, 1};
        schedule.Advance(1'000'000 + c.firedAt);
        EXPECT_EQ(schedule.Deadline(), 1'000'000 + c.nextDeadline) << c.name;
    }
}

TEST(TickSchedule, StaysOnTheGridOverManyTicks) {
    TickSchedule schedule{0, 20000, 1};
    // Each tick runs 1.7 ms late; after 1000 of them the next deadline is still
    // exactly on the grid.
    for (int k = 1; k <= 1000; ++k) schedule.Advance(schedule.Deadline() + 1700);
    EXPECT_EQ(schedule.Deadline(), 1001u * 20000u);
}

}  // namespace
}  // namespace varnolt
