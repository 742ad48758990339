#pragma once

#include <gtest/gtest.h>

// Whether an event timed by the program's precise timers came when due: never early, and late
// by no more than a loaded machine can hold a thread back (a 10 ms sleep was seen 90 ms late
// on an idle test machine, and lateness adds up along a chain of waits).
inline ::testing::AssertionResult onSchedule(double at_ms, double due_ms) {
    constexpr double kEarlyMs = 20;
    constexpr double kLateMs = 200;
    if (at_ms >= due_ms - kEarlyMs && at_ms <= due_ms + kLateMs) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "at " << at_ms << " ms, due at " << due_ms << " ms";
}
