#pragma once

#include <QEventLoop>
#include <QTimer>

// Runs an event loop until `done` holds or `limit_ms` passed; whether it holds. Unlike
// QTest::qWaitFor, which sleeps between passes, the loop wakes for every event, so a chain of
// request and reply goes at the pace the program's own event loop gives it.
template <class Done>
bool waitUntil(Done done, int limit_ms = 30000) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
    check.start(2);
    loop.exec();
    return done();
}

// Runs an event loop for `ms` milliseconds.
inline void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
