/*
 * Rate-limits the warning about items left out at a bound. Each left-out count adds to a running
 * total and to a pending tally, and a line carrying the tally is produced at most once per window
 * of the given clock.
 */
#include "BoundLog.h"

Q_LOGGING_CATEGORY(zebBounds, "zeb.bounds")

BoundLog::BoundLog(const QString& what, int bound, std::chrono::milliseconds window, Clock clock)
    : m_what(what),
      m_bound(bound),
      m_window(window),
      m_clock(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {}

QString BoundLog::leftOut(std::uint64_t count) {
    if (count == 0) {
        return QString();
    }
    m_total += count;
    m_unreported += count;
    const auto now = m_clock();
    // The first call always writes a line. Example with a 10 s window: misses at 0 s, 2 s and 4 s
    // give a line of 1, and the next line after 10 s counts 2 plus its own.
    if (m_written && now - m_last < m_window) {
        return QString();
    }
    m_written = true;
    m_last = now;
    const std::uint64_t left_out = m_unreported;
    m_unreported = 0;
    return QStringLiteral("%1: bound of %2 reached, %3 left out")
        .arg(m_what)
        .arg(m_bound)
        .arg(left_out);
}

void BoundLog::noteLeftOut(std::uint64_t count) {
    const QString line = leftOut(count);
    if (!line.isNull()) {
        qCWarning(zebBounds).noquote() << line;
    }
}
