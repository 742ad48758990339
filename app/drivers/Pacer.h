#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Keeps the sends of one kind at least `spacing_ms` apart on the wire without blocking the
// thread: the owner keeps its own queue, asks whether a send may go now, says when one went,
// and asks to be called back from the event loop once the next may go.
class Pacer : public QObject {
    Q_OBJECT
public:
    Pacer(int spacing_ms, std::function<void()> due, QObject* parent = nullptr);

    // The spacing has passed since the last send.
    bool ready() const;
    // A send went now.
    void sent();
    // Calls `due` once ready (at the next pass of the event loop when ready now).
    void callWhenReady();
    void cancel() { m_timer.stop(); }

private:
    using Clock = std::chrono::steady_clock;

    const Clock::duration m_spacing;
    std::function<void()> m_due;
    QTimer m_timer;
    Clock::time_point m_last;
    bool m_sent_any = false;
};
