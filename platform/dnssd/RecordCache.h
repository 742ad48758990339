#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DnsMessage.h"

namespace vireo_dnssd {

using Clock = std::chrono::steady_clock;

struct CacheEntry {
    uint32_t ifindex = 0;
    DnsRecord record;  // ttl: as last received
    Clock::time_point received;
    Clock::time_point expires;
    int refreshes = 0;       // refresh queries sent since last received
    int refresh_jitter = 0;  // per mille of the TTL added to each refresh time (0-20)
    bool leaving = false;    // said goodbye or flushed: removed at `expires`
    bool unique = false;     // heard with cache-flush: the only record of its set
    bool reconfirming = false;
    int reconfirm_sent = 0;
    Clock::time_point reconfirm_next;
    Clock::time_point reconfirm_deadline;
    Clock::time_point not_before;  // no query of its set before then (asked a moment ago)
    Clock::time_point due;         // when the querier next has something to do with it
    bool heard_again = false;      // received more than once
    bool kept = false;             // a resolve or query asked for it, or for what it names
    // The cache's own: the order of arrival, and the place in the order of eviction.
    uint64_t serial = 0;
    std::pair<int, Clock::time_point> eviction{-1, {}};

    uint32_t remainingTtl(Clock::time_point now) const;
    // Usable as a known answer: more than half its TTL left.
    bool fresh(Clock::time_point now) const;
    bool matches(uint32_t interface_filter, const Labels& name, uint16_t type,
                 uint16_t rrclass) const;
};

// The record heard on `ifindex` has this name, type and class, and the interface passes the
// filter (0: every interface).
bool recordMatches(uint32_t ifindex, const DnsRecord& record, uint32_t interface_filter,
                   const Labels& name, uint16_t type, uint16_t rrclass);

// The name a PTR, CNAME, NS or SRV record points to.
std::optional<Labels> recordTarget(const DnsRecord& record);

// Records heard per interface, with their lifetimes, indexed by name, by record, by the
// time each is next due (expiry, refresh, reconfirmation), so that the querier looks only at
// what is due, and in the order they are evicted when the cache is full: those leaving
// (goodbye or flushed) soonest expiring first; then those heard once that no resolve or
// query asked for, oldest first; then those heard once that one asked for; then those heard
// again, each oldest first.
class RecordCache {
public:
    enum class Update { kAdded, kRefreshed, kLeaving, kIgnored };
    using Iterator = std::list<CacheEntry>::iterator;

    RecordCache() = default;
    RecordCache(const RecordCache&) = delete;  // the index points into the entries
    RecordCache& operator=(const RecordCache&) = delete;

    // Takes in one received record; `entry` is set unless kIgnored. A new entry is due at its
    // expiry until it is scheduled otherwise.
    Update insert(uint32_t ifindex, const DnsRecord& record, Clock::time_point now,
                  Clock::duration goodbye_delay, CacheEntry** entry);
    // Cache-flush: the other records of the set, heard more than a second ago, leave; the
    // entries that now leave.
    std::vector<CacheEntry*> flushOthers(uint32_t ifindex, const DnsRecord& record,
                                         Clock::time_point now, Clock::duration delay);
    // Removes and returns every entry for which `remove` holds.
    std::vector<CacheEntry> take(const std::function<bool(const CacheEntry&)>& remove);
    CacheEntry take(Iterator entry);
    CacheEntry take(CacheEntry* entry);

    // A resolve or query asked for the entry: it is evicted only after those nobody did.
    void keep(CacheEntry& entry);
    // The entry to evict first, other than `spare`; null when there is none.
    CacheEntry* evictable(const CacheEntry* spare);

    // When the entry is next due.
    void schedule(CacheEntry& entry, Clock::time_point due);
    // The entries due by `now`, earliest first.
    std::vector<CacheEntry*> dueBy(Clock::time_point now);
    // When the next entry is due; the clock's maximum when none is.
    Clock::time_point nextDue() const;
    // Some entry has the name of this key (nameKey), or points to it.
    bool related(const std::string& name_key) const;
    // The entries of this name (case ignored), oldest first.
    std::vector<CacheEntry*> named(const Labels& name);
    // The entries of this record on any interface: name, type, class and data as sameRdata has it.
    std::vector<CacheEntry*> records(const Labels& name, uint16_t type, uint16_t rrclass,
                                     const Bytes& rdata);

    std::list<CacheEntry>& entries() { return m_entries; }
    const std::list<CacheEntry>& entries() const { return m_entries; }
    size_t size() const { return m_entries.size(); }
    // Entries handed out or looked at by named, records, dueBy and evictable so far: the
    // work of a look-up, for tests.
    uint64_t visited() const { return m_visited; }

private:
    using Index = std::multimap<std::string, CacheEntry*>;
    // Rank (0 leaving, 1 heard once and not kept, 2 heard once and kept, 3 heard again), time,
    // serial.
    using EvictionKey = std::tuple<int, Clock::time_point, uint64_t>;

    // Puts the entry in its place in the eviction order after a change.
    void rank(CacheEntry& entry);

    // Counts the entry's name and target in (or out of) the index of related names.
    void index(const CacheEntry& entry, int change);
    static void unindex(Index& index, const std::string& key, const CacheEntry* entry);

    std::list<CacheEntry> m_entries;
    std::unordered_map<const CacheEntry*, Iterator> m_positions;
    std::map<std::string, int> m_related;  // name keys: entries per name and per target
    Index m_named;                         // name key: entry
    Index m_records;                       // record key (recordKey): entry
    std::map<std::pair<Clock::time_point, uint64_t>, CacheEntry*> m_due;  // due, serial
    std::map<EvictionKey, CacheEntry*> m_eviction;
    uint64_t m_serial = 0;
    uint64_t m_visited = 0;
};

}  // namespace vireo_dnssd
