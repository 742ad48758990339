#pragma once

#include <QSet>
#include <QString>

#include <deque>

#include "BoundLog.h"

// Keeps what a flood of new device names can make a controller hold within a bound: at most
// `bound` records of devices never reached. A device is reached once the router reached it at
// its address or it gave its product id; such records are never counted, never taken away,
// and a flood cannot make them. At the bound, a new name takes the record of the device gone
// longest that was never reached (the browse reported it gone: the record is ignored and
// nothing shows it); when there is none, the name is left out (one log line per window) and
// waits, first come first served, for the next such record or for a record that becomes
// reached. A waiting name reported gone stops waiting. Names are compared case-sensitively.
// The bound's line goes to zeb.bounds.
class RecordRoom {
public:
    // Where the record of a name goes.
    enum class Place {
        New,      // a record of its own
        Reuse,    // the record of `reused`, a device gone and never reached
        LeftOut,  // none for now: the name waits
    };
    struct Admission {
        Place place = Place::New;
        QString reused;
    };

    RecordRoom(const QString& what, int bound, std::chrono::milliseconds window,
               BoundLog::Clock clock = {});

    // A name reported that has no record; `records`: the records held.
    Admission arrive(const QString& name, int records);
    // A name reported gone; `unreached_record` when it has a record of a device never reached.
    // The waiting name that takes that record now, or null.
    QString gone(const QString& name, bool unreached_record);
    // A gone name reported again; its record is its own again.
    void revived(const QString& name);
    // The device of a record was reached. The waiting name that now gets a new record, or null
    // (always null without `admit`).
    QString reached(const QString& name, int records, bool admit = true);
    bool isReached(const QString& name) const { return m_reached.contains(name); }
    // All records are gone.
    void clear();

    int waiting() const { return m_waiting_set.size(); }
    int bound() const { return m_bound; }

private:
    // The first name of the queue still in the set (popped), or null.
    static QString takeFirst(std::deque<QString>& queue, QSet<QString>& set);
    // Appends a name not yet in the set.
    void push(std::deque<QString>& queue, QSet<QString>& set, const QString& name);

    const int m_bound;
    BoundLog m_log;
    QSet<QString> m_reached;
    std::deque<QString> m_free;  // gone and never reached, oldest first (stale ones skipped)
    QSet<QString> m_free_set;
    std::deque<QString> m_waiting;  // left out, oldest first (stale ones skipped)
    QSet<QString> m_waiting_set;
};
