/*
 * Drives the poll's single-shot timer from an absolute due time, m_due. run sets it, schedule can
 * only bring it earlier, ticked advances it by the current interval, and arm turns it into a wait
 * measured from m_now. Chains only divide the tick, since interval is m_tick / m_chains.
 */
#include "PollSchedule.h"

#include <algorithm>
#include <utility>

PollSchedule::PollSchedule(int tick_ms, int min_limit, QObject* parent, Now now)
    : QTimer(parent),
      m_tick(std::chrono::milliseconds(std::max(tick_ms, 1))),
      m_min_limit(std::max(min_limit, 1)),
      m_now(std::move(now)) {
    setObjectName(QStringLiteral("pollTimer"));
    setSingleShot(true);
    setTimerType(Qt::PreciseTimer);
}

void PollSchedule::run(int first_ms) {
    m_running = true;
    m_chains = 1;
    m_idle_ticks = 0;
    m_due = m_now() + std::chrono::milliseconds(std::max(first_ms, 0));
    arm();
}

void PollSchedule::halt() {
    m_running = false;
    stop();
}

void PollSchedule::schedule(int records) {
    if (!m_running) {
        return;
    }
    // A reply or time-out that changed a record is progress: the lap starts again.
    m_idle_ticks = 0;
    // For example, with min_limit 2 and 5 records, chains grow 1, 2 and so on up to 5 and then
    // stop; with tick 1000 ms, 5 chains tick every 200 ms.
    if (m_chains < std::max(m_min_limit, records)) {
        ++m_chains;
    }
    const Clock::time_point soonest = m_now() + interval();
    if (m_due > soonest) {
        m_due = soonest;
        arm();
    }
}

void PollSchedule::ticked(bool busy, int lap, bool work_left) {
    if (!m_running) {
        return;
    }
    m_idle_ticks = busy ? 0 : m_idle_ticks + 1;
    if (!busy && (!work_left || m_idle_ticks >= std::max(lap, 1))) {
        m_chains = 1;
    }
    m_due += interval();
    // One tick per chain at most for the time the thread was kept from ticking.
    m_due = std::max(m_due, m_now() - m_tick + interval());
    arm();
}

int PollSchedule::nextTurn(int position, int records, const std::function<bool(int)>& takes_turns) {
    for (int i = 0; i < records; ++i) {
        // A negative position is clamped to 0; zero records skips the loop and gives -1.
        const int index = (std::max(position, 0) + i) % records;
        if (takes_turns(index)) {
            return index;
        }
    }
    return -1;
}

void PollSchedule::arm() {
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_due - m_now()).count();
    start(int(std::max<decltype(wait)>(wait, 0)));
}
