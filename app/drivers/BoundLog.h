#pragma once

#include <QLoggingCategory>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

// The category of the bounds' lines, "zeb.bounds".
Q_DECLARE_LOGGING_CATEGORY(zebBounds)

// The log line of one bound: at most one per window, saying what was bounded and how many were
// left out since the line before.
class BoundLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `what`: what is bounded ("device records"); `clock`: a monotonic clock, none gives the
    // steady clock.
    BoundLog(const QString& what, int bound, std::chrono::milliseconds window, Clock clock = {});

    // `count` more were left out at the bound: the line to write now, or a null string while
    // the window of the last line lasts.
    QString leftOut(std::uint64_t count = 1);
    // The same, the line written as a warning on zeb.bounds.
    void noteLeftOut(std::uint64_t count = 1);

    // All left out since this was made.
    std::uint64_t total() const { return m_total; }

private:
    const QString m_what;
    const int m_bound;
    const std::chrono::milliseconds m_window;
    const Clock m_clock;
    bool m_written = false;
    std::chrono::steady_clock::time_point m_last;
    std::uint64_t m_unreported = 0;
    std::uint64_t m_total = 0;
};
