/*
 * Runs a driver's start-up on its own thread and hands the polling cycles to the thread the object
 * lives on. run() holds m_start_up while the subclass's startUp() runs and emits startUpEnded()
 * before letting go. The queued connection then runs beginCycles() on the object's thread, where a
 * brief lock orders start-up's work before the first cycle. stop() sets the flag that every later
 * wait, cycle and rearm checks, then ends the event loop and joins the thread.
 */
#include "SdkDriverThread.h"

#include <chrono>

SdkDriverThread::SdkDriverThread(const SdkDriverTiming& timing, QObject* parent)
    : QThread(parent), m_timing(timing) {
    // Queued, so beginCycles() runs on the thread that owns this object and not on the driver
    // thread that emits the signal.
    connect(this, &SdkDriverThread::startUpEnded, this, &SdkDriverThread::beginCycles,
            Qt::QueuedConnection);
}

SdkDriverThread::~SdkDriverThread() {
    stop();
}

void SdkDriverThread::stop() {
    // Set first, so a waitUntil() pass or a first cycle that is already under way sees the stop
    // before the thread is joined.
    m_stopping.store(true);
    requestInterruption();
    exit(0);
    wait();
    m_start_up.lock();  // start-up's work happened before
    m_start_up.unlock();
}

void SdkDriverThread::run() {
    {
        // The emit stays inside the lock: a beginCycles() that is delivered at once blocks until
        // startUp() and the emit are done.
        std::lock_guard<std::mutex> running(m_start_up);
        startUp();
        // When a stop came during start-up, no signal is emitted, so no first cycle is queued.
        if (!isStopping()) {
            emit startUpEnded();
        }
    }
    exec();
}

void SdkDriverThread::beginCycles() {
    m_start_up.lock();  // start-up's work happened before
    m_start_up.unlock();
    if (!isStopping()) {
        firstCycle();
    }
}

SdkDriverThread::WaitEnd SdkDriverThread::waitUntil(const std::function<bool()>& done,
                                                    const std::function<bool()>& pass) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(m_timing.startup_limit_ms);
    for (;;) {
        // done() is checked before the stop test, so a wait whose condition already holds reports
        // Done even while stopping.
        if (done()) {
            return WaitEnd::Done;
        }
        if (isStopping() || isInterruptionRequested()) {
            return WaitEnd::Stopped;
        }
        if (Clock::now() >= deadline) {
            return WaitEnd::TimedOut;
        }
        if (!pass()) {
            return WaitEnd::Failed;
        }
    }
}

aud_error_t SdkDriverThread::selectReadable(aud_socket_set& set, unsigned* ready) const {
    // select_ms is split into whole seconds and the rest times 1000: for example, 1250 gives {1,
    // 250000}.
    const aud_time timeout{m_timing.select_ms / 1000, (m_timing.select_ms % 1000) * 1000};
    return aud_socket_select(&set, nullptr, nullptr, &timeout, ready);
}
