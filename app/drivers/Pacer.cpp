/*
 * Paces sends on a steady clock: ready compares the time since the last sent() with the spacing,
 * and callWhenReady arms one single-shot timer for what is left, so `due` runs from the event
 * loop.
 */
#include "Pacer.h"

#include <algorithm>

Pacer::Pacer(int spacing_ms, std::function<void()> due, QObject* parent)
    : QObject(parent),
      m_spacing(std::chrono::milliseconds(std::max(spacing_ms, 0))),
      m_due(std::move(due)) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_due(); });
}

bool Pacer::ready() const {
    return !m_sent_any || Clock::now() - m_last >= m_spacing;
}

void Pacer::sent() {
    m_last = Clock::now();
    m_sent_any = true;
}

void Pacer::callWhenReady() {
    const Clock::duration left =
        m_sent_any ? m_last + m_spacing - Clock::now() : Clock::duration::zero();
    // Rounded up: a call back a little early would find the spacing not yet passed.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int wait = int(std::max<decltype(ms)>(ms, 0));
    // A timer already due sooner stays armed and only a later one is pulled in, so repeated calls
    // never delay the callback.
    if (!m_timer.isActive() || m_timer.remainingTime() > wait) {
        m_timer.start(wait);
    }
}
