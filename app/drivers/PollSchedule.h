#pragma once

#include <QTimer>

#include <chrono>
#include <functional>

// The one precise timer of a controller's identification poll, standing for a bounded set of
// tick chains: while c chains run, the poll ticks every tick_ms / c. A start runs one chain;
// each reply or time-out that changed a record starts one more while fewer than the limit run
// (the larger of `min_limit` and the number of records). Chains are for progress: after each
// tick the controller says whether the tick changed a record, and once a whole lap of ticks
// (one per record that takes turns) has changed none, or nothing is left to identify, the poll
// is back to one chain. Ticks missed while the thread was busy come at once, at most one per
// chain.
class PollSchedule : public QTimer {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    // Where the schedule reads the time.
    using Now = std::function<Clock::time_point()>;

    PollSchedule(int tick_ms, int min_limit, QObject* parent = nullptr, Now now = Clock::now);

    // Running with one chain; the first tick after `first_ms`.
    void run(int first_ms);
    // Not running; no tick is due.
    void halt();
    // While running: a reply or time-out starts a chain (up to the limit for `records`), and a
    // tick comes within the new interval.
    void schedule(int records);
    // While running, after a tick: `busy` when it sent a command or changed a record, `lap` the
    // records that take turns, `work_left` when a record is still to be identified. Arms the
    // next tick.
    void ticked(bool busy, int lap, bool work_left);

    int chains() const { return m_chains; }

    // The turn of the first record from `position` on (going round the list once) for which
    // `takes_turns` holds; -1 when none does. A record that would do nothing on its turn
    // (identified, ignored) is passed over at no cost.
    static int nextTurn(int position, int records, const std::function<bool(int)>& takes_turns);

private:
    std::chrono::microseconds interval() const { return m_tick / m_chains; }
    void arm();

    const std::chrono::microseconds m_tick;
    const int m_min_limit;
    const Now m_now;
    bool m_running = false;
    int m_chains = 1;
    int m_idle_ticks = 0;
    Clock::time_point m_due;
};
