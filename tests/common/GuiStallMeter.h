#pragma once

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

// A 10 ms heartbeat on the GUI thread while measuring: the largest lateness of a beat is the
// longest time the thread served no events.
class GuiStallMeter : public QObject {
public:
    explicit GuiStallMeter(QObject* parent = nullptr) : QObject(parent) {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const Clock::time_point now = Clock::now();
            m_longest = std::max(m_longest, now - m_last - kBeat);
            m_last = now;
        });
    }

    // Measures from now on.
    void reset() {
        m_timer.start(kBeat);
        m_last = Clock::now();
        m_longest = Clock::duration::zero();
    }
    // No beats until the next reset (the idle CPU is measured without them).
    void stop() { m_timer.stop(); }

    // The longest stall so far, as of the last beat.
    double longestMs() const {
        return std::chrono::duration<double, std::milli>(m_longest).count();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kBeat{10};

    QTimer m_timer;
    Clock::time_point m_last;
    Clock::duration m_longest{};
};
