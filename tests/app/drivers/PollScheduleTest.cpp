#include <gtest/gtest.h>

#include <QTest>

#include <chrono>

#include "PollSchedule.h"

namespace {

// Ticks that `schedule` gives over `ms` while the thread runs its events; each tick reports
// itself as `busy` with work left.
int ticksOver(PollSchedule& schedule, int ms, int records, bool busy, bool work_left) {
    int ticks = 0;
    QObject::connect(&schedule, &QTimer::timeout, &schedule, [&] {
        ++ticks;
        schedule.ticked(busy, records, work_left);
    });
    QTest::qWait(ms);
    QObject::disconnect(&schedule, &QTimer::timeout, &schedule, nullptr);
    return ticks;
}

TEST(PollSchedule, RepliesStartChainsUpToTheLargerOfTheLimitAndTheRecords) {
    PollSchedule schedule(300, 16);
    schedule.schedule(3);
    EXPECT_EQ(schedule.chains(), 1) << "not running";
    schedule.run(1000);
    for (int i = 0; i < 40; ++i) {
        schedule.schedule(3);
    }
    EXPECT_EQ(schedule.chains(), 16);
    for (int i = 0; i < 40; ++i) {
        schedule.schedule(30);
    }
    EXPECT_EQ(schedule.chains(), 30);
    schedule.run(1000);
    EXPECT_EQ(schedule.chains(), 1) << "a start runs one chain";
}

TEST(PollSchedule, ALapOfTicksThatChangeNothingLeavesOneChain) {
    PollSchedule schedule(300, 16);
    schedule.run(1000);
    for (int i = 0; i < 10; ++i) {
        schedule.schedule(5);
    }
    ASSERT_EQ(schedule.chains(), 11);
    // Work is left, but a whole lap (one tick per record that takes turns) changes nothing.
    for (int i = 0; i < 4; ++i) {
        schedule.ticked(false, 5, true);
    }
    EXPECT_EQ(schedule.chains(), 11);
    schedule.ticked(false, 5, true);
    EXPECT_EQ(schedule.chains(), 1);
    // A busy tick starts the lap again.
    for (int i = 0; i < 10; ++i) {
        schedule.schedule(5);
    }
    for (int i = 0; i < 3; ++i) {
        schedule.ticked(false, 5, true);
    }
    schedule.ticked(true, 5, true);
    for (int i = 0; i < 4; ++i) {
        schedule.ticked(false, 5, true);
    }
    EXPECT_EQ(schedule.chains(), 11);
    // Nothing left to identify: one chain at the first idle tick.
    schedule.ticked(true, 5, false);
    EXPECT_EQ(schedule.chains(), 11);
    schedule.ticked(false, 0, false);
    EXPECT_EQ(schedule.chains(), 1);
    schedule.halt();
    schedule.ticked(true, 5, true);
    EXPECT_FALSE(schedule.isActive());
}

TEST(PollSchedule, TheNextTurnPassesOverRecordsWithNothingToDo) {
    // Records 1, 3 and 4 take turns, of six.
    const auto takes = [](int index) { return index == 1 || index == 3 || index == 4; };
    const struct {
        int position;
        int turn;
    } cases[] = {{0, 1}, {1, 1}, {2, 3}, {4, 4}, {5, 1}, {6, 1}, {-1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(PollSchedule::nextTurn(c.position, 6, takes), c.turn) << c.position;
    }
    EXPECT_EQ(PollSchedule::nextTurn(2, 6, [](int) { return false; }), -1);
    EXPECT_EQ(PollSchedule::nextTurn(0, 0, takes), -1);
}

TEST(PollSchedule, TicksComeOncePerIntervalForEachChain) {
    PollSchedule one(50, 16);
    one.run(0);
    EXPECT_LE(ticksOver(one, 500, 10, true, true), 11);

    PollSchedule eight(50, 16);
    eight.run(0);
    for (int i = 0; i < 7; ++i) {
        eight.schedule(1);
    }
    const int ticks = ticksOver(eight, 500, 10, true, true);
    EXPECT_LE(ticks, 8 * 10 + 8);
    EXPECT_GE(ticks, 8 * 10 / 2) << "eight chains tick about eight times as often";
}

TEST(PollSchedule, TicksMissedWhileBlockedComeAtMostOncePerChain) {
    // The thread is kept from ticking for `blocked_ms` on a clock of the test's own; a tick is
    // due at once while the timer is armed for 0 ms, and the test ticks in its place.
    const struct {
        int chains;
        int blocked_ms;
        int ticks;    // at once after the block: the one that was due and those missed
        int next_ms;  // then the wait for the next one
    } cases[] = {{1, 1000, 1 + 1, 50}, {4, 1000, 1 + 4, 12}, {16, 1000, 1 + 16, 3}, {4, 20, 2, 5}};
    for (const auto& c : cases) {
        PollSchedule::Clock::time_point now{};
        PollSchedule schedule(50, 16, nullptr, [&] { return now; });
        schedule.run(0);
        for (int i = 1; i < c.chains; ++i) {
            schedule.schedule(1);
        }
        ASSERT_EQ(schedule.chains(), c.chains);
        now += std::chrono::milliseconds(c.blocked_ms);
        const QTimer& timer = schedule;
        int ticks = 0;
        while (timer.isActive() && timer.interval() == 0 && ticks < 1000) {
            ++ticks;
            schedule.ticked(true, 1, true);
        }
        EXPECT_EQ(ticks, c.ticks) << c.chains << " chains, blocked " << c.blocked_ms << " ms";
        EXPECT_TRUE(timer.isActive());
        EXPECT_EQ(timer.interval(), c.next_ms) << c.chains << " chains, blocked " << c.blocked_ms;
    }
}

}  // namespace
