#pragma once

#include <QObject>
#include <QTimer>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

// A 10 ms heartbeat on the GUI thread while measuring: the largest lateness of a beat is the
// longest time the thread served no events.
class GuiStallMeter : public QObject {
public:
    explicit GuiStallMeter(QObject* parent = nullptr) : QObject(parent) {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const Clock::time_point now = Clock::now();
            const Clock::duration queued = runQueueWait();
            const Clock::duration ran = cpuTime();
            const Clock::duration late = now - m_last - kBeat;
            m_longest = std::max(m_longest, late);
            m_longest_blocked =
                std::max(m_longest_blocked, late - (queued - m_queued) - (ran - m_ran));
            m_last = now;
            m_queued = queued;
            m_ran = ran;
        });
    }

    // Measures from now on.
    void reset() {
        m_timer.start(kBeat);
        m_last = Clock::now();
        m_queued = runQueueWait();
        m_ran = cpuTime();
        m_longest = Clock::duration::zero();
        m_longest_blocked = Clock::duration::zero();
    }
    // No beats until the next reset (the idle CPU is measured without them).
    void stop() { m_timer.stop(); }

    // The longest stall so far, as of the last beat.
    double longestMs() const { return milliseconds(m_longest); }

    // The longest time the thread slept without serving events: a stall less the time it ran
    // and the time it waited for a CPU. A wait for a device shows in full; the thread's own
    // work and a loaded machine do not.
    double longestBlockedMs() const { return milliseconds(m_longest_blocked); }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kBeat{10};

    static double milliseconds(Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    }

    // The calling thread's CPU time.
    static Clock::duration cpuTime() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec) +
                                                           std::chrono::nanoseconds(now.tv_nsec));
    }

    // The calling thread's time runnable but not running, from the kernel's scheduler
    // statistics ("cpu_ns wait_ns slices"); zero where they are not kept.
    static Clock::duration runQueueWait() {
        char text[96] = {};
        const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return Clock::duration::zero();
        }
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) {
            return Clock::duration::zero();
        }
        char* end = nullptr;
        std::strtoull(text, &end, 10);
        if (end == text) {
            return Clock::duration::zero();
        }
        const unsigned long long waited = std::strtoull(end, nullptr, 10);
        return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(waited));
    }

    QTimer m_timer;
    Clock::time_point m_last;
    Clock::duration m_queued{};
    Clock::duration m_ran{};
    Clock::duration m_longest{};
    Clock::duration m_longest_blocked{};
};
