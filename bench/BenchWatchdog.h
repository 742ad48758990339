#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// Ends the process with a message on stderr when the GUI thread serves no events for `limit`:
// a run that hangs says where it hung instead of hanging on. The message begins with
// "whole-network: watchdog".
class BenchWatchdog : public QObject {
public:
    explicit BenchWatchdog(std::chrono::seconds limit) : m_limit(limit) {
        m_beat.store(now());
        connect(&m_timer, &QTimer::timeout, this, [this] { m_beat.store(now()); });
        m_timer.start(1000);  // a beat a second: next to nothing in the idle CPU measured
        m_thread = std::thread([this] { watch(); });
    }
    ~BenchWatchdog() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    BenchWatchdog(const BenchWatchdog&) = delete;
    BenchWatchdog& operator=(const BenchWatchdog&) = delete;

    // What the run is doing, named in the message; a string literal.
    void setPhase(const char* phase) { m_phase.store(phase); }

private:
    using Clock = std::chrono::steady_clock;

    static long long now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   Clock::now().time_since_epoch())
            .count();
    }

    void watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping; })) {
            const long long silent_ms = now() - m_beat.load();
            if (silent_ms >= std::chrono::milliseconds(m_limit).count()) {
                std::fprintf(stderr,
                             "whole-network: watchdog: the GUI thread has served no events for "
                             "%.0f s while %s (its longest stall is at least that); the run "
                             "ends\n",
                             silent_ms / 1000.0, m_phase.load());
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    const std::chrono::seconds m_limit;
    QTimer m_timer;
    std::atomic<long long> m_beat{0};
    std::atomic<const char*> m_phase{"starting"};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};
