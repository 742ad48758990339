/*
 * Tracks three sets of names: reached ones, free records (gone, never reached) and waiting names,
 * the last two each as a deque plus a set. The deque keeps arrival order and the set says which
 * entries still count, so removing a name from the set alone retires its entry, which takeFirst
 * later skips.
 */
#include "RecordRoom.h"

#include <QtGlobal>

RecordRoom::RecordRoom(const QString& what, int bound, std::chrono::milliseconds window,
                       BoundLog::Clock clock)
    : m_bound(qMax(bound, 1)), m_log(what, m_bound, window, std::move(clock)) {}

QString RecordRoom::takeFirst(std::deque<QString>& queue, QSet<QString>& set) {
    while (!queue.empty()) {
        QString name = std::move(queue.front());
        queue.pop_front();
        if (set.remove(name)) {
            return name;
        }
    }
    return QString();
}

void RecordRoom::push(std::deque<QString>& queue, QSet<QString>& set, const QString& name) {
    if (set.contains(name)) {
        return;
    }
    queue.push_back(name);
    set.insert(name);
    // Entries of names that left the set are dropped once they outnumber the bound.
    if (queue.size() > size_t(set.size()) + size_t(m_bound)) {
        std::deque<QString> live;
        for (QString& entry : queue) {
            if (set.contains(entry)) {
                live.push_back(std::move(entry));
            }
        }
        queue.swap(live);
    }
}

RecordRoom::Admission RecordRoom::arrive(const QString& name, int records) {
    Admission admission;
    // records minus reached counts the unreached records, and below the bound the name gets a new
    // record. For example, with bound 3, 5 records and 3 reached, 2 < 3 gives New.
    if (records - m_reached.size() < m_bound) {
        m_waiting_set.remove(name);  // it has a record now
        return admission;
    }
    admission.reused = takeFirst(m_free, m_free_set);
    if (!admission.reused.isNull()) {
        m_waiting_set.remove(name);
        admission.place = Place::Reuse;
        return admission;
    }
    admission.place = Place::LeftOut;
    // At most `bound` names wait: past that the one waiting longest is forgotten.
    if (!m_waiting_set.contains(name) && m_waiting_set.size() >= m_bound) {
        takeFirst(m_waiting, m_waiting_set);
    }
    push(m_waiting, m_waiting_set, name);
    m_log.noteLeftOut();
    return admission;
}

QString RecordRoom::gone(const QString& name, bool unreached_record) {
    m_waiting_set.remove(name);
    // Only the record of an unreached device frees a place; it goes to the oldest waiting name or,
    // when none waits, to the free queue.
    if (!unreached_record || m_reached.contains(name)) {
        return QString();
    }
    const QString next = takeFirst(m_waiting, m_waiting_set);
    if (next.isNull()) {
        push(m_free, m_free_set, name);
    }
    return next;
}

void RecordRoom::revived(const QString& name) {
    m_free_set.remove(name);
}

QString RecordRoom::reached(const QString& name, int records, bool admit) {
    m_free_set.remove(name);
    m_reached.insert(name);
    if (!admit || records - m_reached.size() >= m_bound) {
        return QString();
    }
    return takeFirst(m_waiting, m_waiting_set);
}

void RecordRoom::clear() {
    m_reached.clear();
    m_free.clear();
    m_free_set.clear();
    m_waiting.clear();
    m_waiting_set.clear();
}
