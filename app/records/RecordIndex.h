#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>

#include <functional>

// Finds a record of a device list (pointers in list order, each with getName() and
// getIpAddress()) by name or by IPv4 address without going through the list: the first record
// of that name or address, as a walk in list order would find it. The list's owner says when a
// record is appended, the list is cleared or an address changes; a record changed behind the
// index's back is found out (a hit is checked) and the addresses are indexed again.
template <class List>
class RecordIndex {
public:
    // The key of an address, false when it has none (the list's own rule of equal addresses).
    using AddressKey = std::function<bool(const QHostAddress& address, quint32* key)>;

    RecordIndex(const List& list, AddressKey key) : m_list(list), m_key(std::move(key)) {}

    void appended(int index) {
        const QString name = m_list.at(index)->getName();
        if (!m_by_name.contains(name)) {  // the first of a name stays
            m_by_name.insert(name, index);
        }
        m_addresses_stale = true;
    }
    // The record at index was replaced by one of another name.
    void replaced(int index, const QString& old_name) {
        const auto old = m_by_name.find(old_name);
        if (old != m_by_name.end() && old.value() == index) {
            m_by_name.erase(old);
        }
        appended(index);
    }
    void cleared() {
        m_by_name.clear();
        m_by_address.clear();
        m_addresses_stale = false;
    }
    void addressChanged() { m_addresses_stale = true; }

    using Record = typename List::value_type;

    // The first record of that name, its index in *index (when given); null when none.
    Record byName(const QString& name, int* index) const {
        const auto found = m_by_name.constFind(name);
        if (found != m_by_name.constEnd() && found.value() < m_list.size() &&
            m_list.at(found.value())->getName() == name) {
            return at(found.value(), index);
        }
        return nullptr;
    }

    // The first record whose address has this key, its index in *index; null when none.
    Record byAddress(quint32 key, int* index) const {
        const int found = addressed(key);
        return found < 0 ? nullptr : at(found, index);
    }

private:
    Record at(int found, int* index) const {
        if (index) {
            *index = found;
        }
        return m_list.at(found);
    }

    // The index of the first record whose address has this key, or -1.
    int addressed(quint32 key) const {
        for (int pass = 0; pass < 2; ++pass) {
            if (m_addresses_stale) {
                indexAddresses();
            }
            const auto found = m_by_address.constFind(key);
            if (found == m_by_address.constEnd()) {
                return -1;
            }
            quint32 now = 0;
            if (found.value() < m_list.size() &&
                m_key(m_list.at(found.value())->getIpAddress(), &now) && now == key) {
                return found.value();
            }
            m_addresses_stale = true;  // an address changed behind the index's back
        }
        return -1;
    }

    void indexAddresses() const {
        m_by_address.clear();
        for (int i = 0; i < m_list.size(); ++i) {
            quint32 key = 0;
            if (m_key(m_list.at(i)->getIpAddress(), &key) && !m_by_address.contains(key)) {
                m_by_address.insert(key, i);
            }
        }
        m_addresses_stale = false;
    }

    const List& m_list;
    const AddressKey m_key;
    QHash<QString, int> m_by_name;
    mutable QHash<quint32, int> m_by_address;
    mutable bool m_addresses_stale = false;
};
