/*
 * Keeps received multicast DNS records as CacheEntry values in a std::list, whose nodes never
 * move, so the raw pointers held by every index stay valid until the entry is taken. Each entry is
 * mirrored in indexes keyed by values stored in the entry itself: name key, record key, (due,
 * serial), eviction rank, and per-name counts of names and targets. insert either updates an entry
 * with the same record key or appends a new one and registers it everywhere. take undoes each
 * registration before erasing. Any change to an entry's flags or times must go through rank or
 * schedule, or the index keys drift from the entry's fields.
 */
#include "RecordCache.h"

namespace vireo_dnssd {

uint32_t CacheEntry::remainingTtl(Clock::time_point now) const {
    // Past expiry gives 0 instead of casting a negative duration to a huge unsigned value.
    if (now >= expires) {
        return 0;
    }
    // Truncates toward zero: 2.9 s left gives 2.
    return uint32_t(std::chrono::duration_cast<std::chrono::seconds>(expires - now).count());
}

bool CacheEntry::fresh(Clock::time_point now) const {
    // Widened to 64 bits so doubling a TTL near 2^32 cannot overflow. With TTL 120, 61 s left is
    // fresh (122 > 120), but 60 s left is not (120 is not greater than 120).
    return !leaving && !reconfirming && uint64_t(remainingTtl(now)) * 2 > record.ttl;
}

bool CacheEntry::matches(uint32_t interface_filter, const Labels& name, uint16_t type,
                         uint16_t rrclass) const {
    return recordMatches(ifindex, record, interface_filter, name, type, rrclass);
}

bool recordMatches(uint32_t ifindex, const DnsRecord& record, uint32_t interface_filter,
                   const Labels& name, uint16_t type, uint16_t rrclass) {
    // A filter of 0 passes any interface. Type and class must be equal exactly, while the names
    // are compared through sameName.
    return (interface_filter == 0 || interface_filter == ifindex) && record.type == type &&
           record.rrclass == rrclass && sameName(record.name, name);
}

std::optional<Labels> recordTarget(const DnsRecord& record) {
    // These types carry a single name as their data, and whatever rdataName returns is passed
    // through.
    if (record.type == kTypePtr || record.type == kTypeCname || record.type == kTypeNs) {
        return rdataName(record.rdata);
    }
    // An SRV whose data rdataSrv cannot decode falls through to nullopt.
    if (record.type == kTypeSrv) {
        const auto srv = rdataSrv(record.rdata);
        if (srv) {
            return srv->target;
        }
    }
    return std::nullopt;
}

namespace {

// Name key, a zero byte (no label is empty), type, class, data key; false for unusable data.
bool recordKey(const Labels& name, uint16_t type, uint16_t rrclass, const Bytes& rdata,
               std::string& key) {
    // Cleared because the caller's string may hold an earlier key.
    key.clear();
    // The 5 extra bytes are the zero separator plus two 16-bit fields.
    key.reserve(wireLength(name) + 5 + rdata.size());
    appendNameKey(key, name);
    key += '\0';
    // Big-endian, so type 33 becomes the bytes 0x00 0x21.
    for (const uint16_t value : {type, rrclass}) {
        key += char(value >> 8);
        key += char(value & 0xff);
    }
    // The false from appendRdataKey is passed on to the caller, who then treats the record as
    // unkeyable.
    return appendRdataKey(key, type, rdata);
}

}  // namespace

// Adds change (+1 or -1) to the count of the entry's own name and, for PTR, CNAME, NS and SRV, its
// target. The same computation runs on insert and take, so the counts balance.
void RecordCache::index(const CacheEntry& entry, int change) {
    std::vector<std::string> keys{nameKey(entry.record.name)};
    const auto target = recordTarget(entry.record);
    if (target) {
        keys.push_back(nameKey(*target));
    }
    for (const std::string& key : keys) {
        const auto count = m_related.emplace(key, 0).first;
        count->second += change;
        // Keys at zero are erased so that related() sees only names some live entry still has or
        // points to.
        if (count->second <= 0) {
            m_related.erase(count);
        }
    }
}

bool RecordCache::related(const std::string& name_key) const {
    return m_related.count(name_key) > 0;
}

std::vector<CacheEntry*> RecordCache::named(const Labels& name) {
    std::vector<CacheEntry*> entries;
    // std::multimap keeps equal keys in insertion order, so the entries come out oldest first.
    const auto range = m_named.equal_range(nameKey(name));
    for (auto it = range.first; it != range.second; ++it) {
        entries.push_back(it->second);
    }
    m_visited += entries.size();
    return entries;
}

std::vector<CacheEntry*> RecordCache::records(const Labels& name, uint16_t type, uint16_t rrclass,
                                              const Bytes& rdata) {
    std::vector<CacheEntry*> entries;
    std::string key;
    // A record whose data cannot be keyed gives no entries, since insert never stores such a
    // record.
    if (recordKey(name, type, rrclass, rdata, key)) {
        const auto range = m_records.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            entries.push_back(it->second);
        }
    }
    m_visited += entries.size();
    return entries;
}

// Several entries can share a key, such as the same record on two interfaces, so only the pair
// pointing at this entry is erased, and the loop stops after it.
void RecordCache::unindex(Index& index, const std::string& key, const CacheEntry* entry) {
    const auto range = index.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == entry) {
            index.erase(it);
            return;
        }
    }
}

RecordCache::Update RecordCache::insert(uint32_t ifindex, const DnsRecord& record,
                                        Clock::time_point now, Clock::duration goodbye_delay,
                                        CacheEntry** entry) {
    std::string key;
    const bool keyed = recordKey(record.name, record.type, record.rrclass, record.rdata, key);
    // An unkeyable record searches an empty range, so it can never refresh an entry.
    const auto same =
        keyed ? m_records.equal_range(key) : std::make_pair(m_records.end(), m_records.end());
    for (auto it = same.first; it != same.second; ++it) {
        CacheEntry& cached = *it->second;
        // An ifindex of 0 matches a cached copy on any interface, and the first one found is used.
        if (ifindex != 0 && cached.ifindex != ifindex) {
            continue;
        }
        // A goodbye only brings the expiry forward: an entry 100 s from expiring with a 1 s delay
        // now expires in 1 s. Neither branch touches due or m_due.
        if (record.ttl == 0) {
            cached.leaving = true;
            cached.expires = std::min(cached.expires, now + goodbye_delay);
            rank(cached);
            *entry = &cached;
            return Update::kLeaving;
        }
        // A refresh restarts the lifetime from now and clears the leaving and reconfirming states.
        // Setting heard_again lifts the entry to eviction rank 3.
        cached.record.ttl = record.ttl;
        cached.received = now;
        cached.expires = now + std::chrono::seconds(record.ttl);
        cached.refreshes = 0;
        cached.leaving = false;
        cached.reconfirming = false;
        cached.heard_again = true;
        rank(cached);
        *entry = &cached;
        return Update::kRefreshed;
    }
    // A goodbye for a record not in the cache, or a record that cannot be keyed, is not stored.
    if (record.ttl == 0 || !keyed) {
        return Update::kIgnored;
    }
    CacheEntry added;
    added.ifindex = ifindex;
    added.record = record;
    added.unique = record.cache_flush;
    added.record.cache_flush = false;
    added.received = now;
    added.expires = now + std::chrono::seconds(record.ttl);
    added.due = added.expires;
    // Pre-increment, so serials start at 1. The serial breaks ties in both the m_due and the
    // m_eviction keys.
    added.serial = ++m_serial;
    m_entries.push_back(std::move(added));
    CacheEntry* kept = &m_entries.back();
    m_positions.emplace(kept, std::prev(m_entries.end()));
    index(*kept, 1);
    m_named.emplace(nameKey(record.name), kept);
    m_records.emplace(std::move(key), kept);
    // eviction still holds -1 here, so rank inserts the entry without trying to erase an old key.
    m_due.emplace(std::make_pair(kept->due, kept->serial), kept);
    rank(*kept);
    *entry = kept;
    return Update::kAdded;
}

std::vector<CacheEntry*> RecordCache::flushOthers(uint32_t ifindex, const DnsRecord& record,
                                                  Clock::time_point now, Clock::duration delay) {
    std::vector<CacheEntry*> flushed;
    for (CacheEntry* entry : named(record.name)) {
        CacheEntry& cached = *entry;
        // The one-second grace spares the record just inserted, whose received time equals now. An
        // entry received exactly one second ago is also spared, since the test is strict. Entries
        // already leaving are skipped, so they are neither shortened again nor reported twice.
        if (cached.matches(ifindex, record.name, record.type, record.rrclass) &&
            cached.received + std::chrono::seconds(1) < now && !cached.leaving) {
            cached.leaving = true;
            cached.expires = std::min(cached.expires, now + delay);
            rank(cached);
            flushed.push_back(entry);
        }
    }
    return flushed;
}

void RecordCache::schedule(CacheEntry& entry, Clock::time_point due) {
    if (due == entry.due) {
        return;
    }
    // The old key must be erased before entry.due changes, or a stale pair would be left in m_due.
    m_due.erase({entry.due, entry.serial});
    entry.due = due;
    m_due.emplace(std::make_pair(due, entry.serial), &entry);
}

std::vector<CacheEntry*> RecordCache::dueBy(Clock::time_point now) {
    std::vector<CacheEntry*> due;
    // Since m_due is ordered by time and then serial, the loop stops at the first later entry, and
    // ties come out in order of arrival.
    for (auto it = m_due.begin(); it != m_due.end() && it->first.first <= now; ++it) {
        due.push_back(it->second);
    }
    m_visited += due.size();
    return due;
}

void RecordCache::rank(CacheEntry& entry) {
    // A record heard again outranks one a resolve asked for but heard once: what a storm of
    // unknown names brings is heard once, even where the program resolves it.
    std::pair<int, Clock::time_point> place{entry.heard_again ? 3
                                            : entry.kept      ? 2
                                                              : 1,
                                            entry.received};
    // Leaving overrides every other rank and is keyed by expiry, so among leaving entries the
    // soonest to expire is evicted first.
    if (entry.leaving) {
        place = {0, entry.expires};
    }
    if (place == entry.eviction) {
        return;
    }
    // A rank of -1 means the entry is not yet in m_eviction.
    if (entry.eviction.first >= 0) {
        m_eviction.erase({entry.eviction.first, entry.eviction.second, entry.serial});
    }
    entry.eviction = place;
    m_eviction.emplace(EvictionKey{place.first, place.second, entry.serial}, &entry);
}

void RecordCache::keep(CacheEntry& entry) {
    if (!entry.kept) {
        entry.kept = true;
        rank(entry);
    }
}

CacheEntry* RecordCache::evictable(const CacheEntry* spare) {
    // The spare entry appears at most once, so at most one entry is skipped.
    for (const auto& ranked : m_eviction) {
        ++m_visited;
        if (ranked.second != spare) {
            return ranked.second;
        }
    }
    return nullptr;
}

Clock::time_point RecordCache::nextDue() const {
    return m_due.empty() ? Clock::time_point::max() : m_due.begin()->first.first;
}

std::vector<CacheEntry> RecordCache::take(const std::function<bool(const CacheEntry&)>& remove) {
    std::vector<CacheEntry> removed;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Post-increment moves the iterator off the node before take erases it.
        if (remove(*it)) {
            removed.push_back(take(it++));
        } else {
            ++it;
        }
    }
    return removed;
}

CacheEntry RecordCache::take(CacheEntry* entry) {
    // std::unordered_map::at throws std::out_of_range for a pointer that is not in the cache.
    return take(m_positions.at(entry));
}

CacheEntry RecordCache::take(Iterator entry) {
    // Erased while the address still names the live node, before the entry is moved out.
    m_positions.erase(&*entry);
    m_due.erase({entry->due, entry->serial});
    m_eviction.erase({entry->eviction.first, entry->eviction.second, entry->serial});
    index(*entry, -1);
    unindex(m_named, nameKey(entry->record.name), &*entry);
    std::string key;
    const DnsRecord& record = entry->record;
    // The entry was keyable when inserted, so the recomputed key finds its pair, and the return
    // value can be ignored.
    recordKey(record.name, record.type, record.rrclass, record.rdata, key);
    unindex(m_records, key, &*entry);
    // Moved out before the list node is destroyed.
    CacheEntry removed = std::move(*entry);
    m_entries.erase(entry);
    return removed;
}

}  // namespace vireo_dnssd
