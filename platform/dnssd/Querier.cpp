/*
 * The querier half of multicast DNS. Operations register questions, and each question is sent in a
 * burst whose interval doubles up to a maximum. Responses fill a record cache, and the cache's
 * additions and removals are reported back to the operations that want them. run() drives all
 * sending: runCache gathers the due expiries, refreshes and reconfirmations, the due questions are
 * merged in per interface, and sendQueries packs them with their known answers. m_named lets
 * receive, added, removed and interesting find who wants a record, while m_set_asked and m_rounds
 * pace each record set.
 */
#include "Querier.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "DnsQuery.h"
#include "DnsWriter.h"

namespace vireo_dnssd {

namespace {

constexpr int kRefreshQueries = 4;  // at 80, 85, 90 and 95 % of the TTL...
constexpr int kRefreshJitter = 20;  // ...each plus up to 2 % (per mille), so that records
                                    // heard together are not asked for together

}  // namespace

// The generator is seeded from the clock, so first-query delays and refresh jitter differ from run
// to run.
Querier::Querier(const Timing& timing, Send send, size_t max_records)
    : m_timing(timing),
      m_send(std::move(send)),
      m_max_records(max_records),
      m_random(uint32_t(Clock::now().time_since_epoch().count())) {}

// Gives keys such as nameKey + "/33/2". Interface 0 means every joined interface, so a question
// for 0 and one for interface 2 are kept apart.
std::string Querier::questionKey(const Labels& name, uint16_t type, uint32_t ifindex) {
    return nameKey(name) + '/' + std::to_string(type) + '/' + std::to_string(ifindex);
}

// The delay is drawn uniformly in milliseconds, bounds included. A maximum below the minimum is
// raised to it, which gives a fixed delay.
Clock::time_point Querier::firstQueryTime(Clock::time_point now) {
    const auto low = m_timing.first_query_min.count();
    const auto high = std::max(low, m_timing.first_query_max.count());
    std::uniform_int_distribution<long long> delay(low, high);
    return now + std::chrono::milliseconds(delay(m_random));
}

// For each interface the question covers, takes the latest half-life of its fresh unique records;
// across interfaces it takes the earliest. An interface lacking such a record yields the minimum,
// so querying is not put off.
Clock::time_point Querier::freshUntil(const Question& question, Clock::time_point now) {
    Clock::time_point until = Clock::time_point::max();
    bool any_interface = false;
    for (const uint32_t ifindex : m_interfaces) {
        if (question.ifindex != 0 && question.ifindex != ifindex) {
            continue;
        }
        any_interface = true;
        Clock::time_point here = Clock::time_point::min();
        for (const CacheEntry* entry : m_cache.named(question.name)) {
            if (entry->unique && entry->fresh(now) &&
                entry->matches(ifindex, question.name, question.type, kClassIn)) {
                // Example: TTL 120 s and expiry 100 s from now make `here` 40 s from now.
                here = std::max(here, entry->expires - std::chrono::seconds(entry->record.ttl) / 2);
            }
        }
        until = std::min(until, here);
    }
    // With no interface covered, the minimum leaves add's burst time as it was.
    return any_interface ? until : Clock::time_point::min();
}

// run() sends at `next` and then doubles `interval`, so this resets the doubling.
void Querier::startBurst(Question& question, Clock::time_point first) {
    question.interval = m_timing.initial_interval;
    question.next = first;
}

uint64_t Querier::add(Operation operation, Clock::time_point now) {
    // The operation's questions (a resolve's SRV and TXT) go in one packet each time.
    const Clock::time_point first = firstQueryTime(now);
    for (const uint16_t type : operation.questionTypes()) {
        // operator[] either creates the question or shares an existing one, and a shared
        // question's burst is restarted too.
        Question& question = m_questions[questionKey(operation.name, type, operation.ifindex)];
        question.name = operation.name;
        question.type = type;
        question.ifindex = operation.ifindex;
        // Counts operations sharing the question, so remove erases it only when the last one goes.
        ++question.users;
        startBurst(question, first);
        // A unique record (sent with cache-flush) cached and fresh is the answer for now: a
        // query would only list it as known. The first query waits until it is no longer fresh.
        question.next = std::max(question.next, freshUntil(question, now));
    }
    // Ids start at 1 and only grow, so m_named's push_back keeps each list oldest first.
    const uint64_t id = m_next_id++;
    const Operation& added = m_operations.emplace(id, std::move(operation)).first->second;
    m_named[nameKey(added.name)].push_back(id);
    std::set<uint32_t> resolve_interfaces;
    for (CacheEntry* item : m_cache.named(added.name)) {
        const CacheEntry& entry = *item;
        reschedule(*item, now);  // it may be wanted now, and its refresh due
        keepFor(added, *item);
        // A resolve is not told of single records. Instead, each interface with an SRV is noted
        // once, and resolveOn reports there when TXT is cached too.
        if (added.wants(entry)) {
            added.reportRecord(entry, true);
        } else if (added.kind == Operation::Kind::kResolve && !entry.leaving &&
                   entry.matches(added.ifindex, added.name, kTypeSrv, kClassIn)) {
            resolve_interfaces.insert(entry.ifindex);
        }
    }
    for (const uint32_t ifindex : resolve_interfaces) {
        resolveOn(added, ifindex);
    }
    return id;
}

// Unknown ids are ignored. The operation's cached records stay in the cache.
void Querier::remove(uint64_t id) {
    const auto found = m_operations.find(id);
    if (found == m_operations.end()) {
        return;
    }
    const Operation& operation = found->second;
    for (const uint16_t type : operation.questionTypes()) {
        const auto question =
            m_questions.find(questionKey(operation.name, type, operation.ifindex));
        if (question != m_questions.end() && --question->second.users <= 0) {
            m_questions.erase(question);
        }
    }
    const auto named = m_named.find(nameKey(operation.name));
    if (named != m_named.end()) {
        auto& ids = named->second;
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
        if (ids.empty()) {
            m_named.erase(named);
        }
    }
    m_operations.erase(found);
}

bool Querier::reconfirm(uint32_t ifindex, const Labels& name, uint16_t type, uint16_t rrclass,
                        const Bytes& rdata, Clock::time_point now) {
    // The browse asks for its records every second or so: a set held off costs no look-up.
    if (ifindex != 0 && heldOff(questionKey(name, type, ifindex), now)) {
        // Returns before looking at the cache. With interface 0 no single set key applies, so this
        // check is skipped.
        return false;
    }
    // With data, only that record's entries (one per interface) are looked at.
    const auto candidates =
        rdata.empty() ? m_cache.named(name) : m_cache.records(name, type, rrclass, rdata);
    bool started = false;
    for (CacheEntry* item : candidates) {
        CacheEntry& entry = *item;
        // joinsRound is called only for entries that pass the other tests, so only a matching
        // entry can open a round.
        if (!entry.matches(ifindex, name, type, rrclass) || entry.leaving || entry.reconfirming ||
            !joinsRound(questionKey(entry.record.name, entry.record.type, entry.ifindex), now)) {
            continue;
        }
        entry.reconfirming = true;
        entry.reconfirm_sent = 0;
        // Due at once; runCache still holds it back until the set's spacing allows.
        entry.reconfirm_next = now;
        // Until its first query goes out (which may wait for the set's spacing); from then on
        // the wait counts from that query.
        entry.reconfirm_deadline = now + m_timing.set_query_spacing + m_timing.reconfirm_wait;
        reschedule(entry, now);
        started = true;
    }
    return started;
}

// A default `started` means no round yet. Example: interval 1 s and hold-off 60 s, round opened at
// t: t+0.5 joins, t+2 is held off, t+61 opens a new round.
bool Querier::heldOff(const std::string& set_key, Clock::time_point now) const {
    const auto round = m_rounds.find(set_key);
    return round != m_rounds.end() && round->second.started != Clock::time_point() &&
           now >= round->second.gathering_until &&
           now - round->second.started < m_timing.reconfirm_holdoff;
}

bool Querier::joinsRound(const std::string& set_key, Clock::time_point now) {
    if (heldOff(set_key, now)) {
        return false;
    }
    // Creates the entry when absent; its default `gathering_until` then lets the code below open
    // the round.
    Round& round = m_rounds[set_key];
    if (now < round.gathering_until) {
        return true;
    }
    // The map is pruned only when it reaches the limit. Finished rounds are erased, except this
    // key, whose fresh entry still has the default start. The limit becomes twice what survives,
    // at least 1024, so pruning stays rare.
    if (m_rounds.size() >= m_rounds_limit) {
        for (auto it = m_rounds.begin(); it != m_rounds.end();) {
            it = now - it->second.started >= m_timing.reconfirm_holdoff && it->first != set_key
                     ? m_rounds.erase(it)
                     : std::next(it);
        }
        m_rounds_limit = std::max<size_t>(1024, 2 * m_rounds.size());
    }
    round.started = now;
    round.gathering_until = now + m_timing.reconfirm_interval;
    return true;
}

void Querier::receive(const DnsMessage& message, uint32_t ifindex, Clock::time_point now) {
    // Only plain responses with no error, arriving on a joined interface, are taken.
    if (!message.isResponse() || message.opcode() != 0 || message.rcode() != 0 ||
        !joined(ifindex)) {
        return;
    }
    std::vector<const DnsRecord*> records;
    for (const auto* section : {&message.answers, &message.additionals}) {
        for (const DnsRecord& record : *section) {
            // Only class IN records are considered; everything else is ignored.
            if (record.rrclass == kClassIn) {
                records.push_back(&record);
            }
        }
    }
    // Records nobody asked for are left out, unless they are related to cached ones (such as
    // the address of a service's host); a second look takes those related to later ones.
    std::vector<const DnsRecord*> flushing;
    // A record skipped in the first pass is kept in the second if a record inserted during the
    // first made it related. Records still left after the second pass are dropped.
    for (int look = 0; look < 2; ++look) {
        std::vector<const DnsRecord*> left;
        for (const DnsRecord* record : records) {
            const std::string key = nameKey(record->name);
            if (!interesting(ifindex, *record, false, key) && !m_cache.related(key)) {
                left.push_back(record);
                continue;
            }
            CacheEntry* entry = nullptr;
            const auto update =
                m_cache.insert(ifindex, *record, now, m_timing.goodbye_delay, &entry);
            if (update == RecordCache::Update::kAdded ||
                update == RecordCache::Update::kRefreshed) {
                // A new jitter of 0 to 20 per mille is drawn each time a record is added or
                // refreshed.
                entry->refresh_jitter =
                    std::uniform_int_distribution<int>(0, kRefreshJitter)(m_random);
            }
            if (update != RecordCache::Update::kIgnored) {
                reschedule(*entry, now);
            }
            if (update == RecordCache::Update::kAdded) {
                added(*entry);
                // The entry just added is passed as kept, so eviction cannot take it at once.
                limitCache(entry);
            }
            // Flushes run only after both passes, once every record of the message is in the
            // cache. Goodbyes, with TTL 0, flush nothing.
            if (record->cache_flush && record->ttl > 0) {
                flushing.push_back(record);
            }
        }
        records = std::move(left);
    }
    for (const DnsRecord* record : flushing) {
        for (CacheEntry* flushed :
             m_cache.flushOthers(ifindex, *record, now, m_timing.goodbye_delay)) {
            reschedule(*flushed, now);
        }
    }
}

void Querier::setInterfaces(const std::vector<uint32_t>& interfaces, Clock::time_point now) {
    // `grew` is computed against the old list before it is replaced: it is true if any given
    // interface was not joined before.
    const bool grew = std::any_of(interfaces.begin(), interfaces.end(),
                                  [this](uint32_t ifindex) { return !joined(ifindex); });
    m_interfaces = interfaces;
    for (const CacheEntry& gone :
         m_cache.take([this](const CacheEntry& entry) { return !joined(entry.ifindex); })) {
        removed(gone);
    }
    // Only a new interface restarts every burst, all at one shared first time; a shrinking list
    // restarts nothing.
    if (grew) {
        const Clock::time_point first = firstQueryTime(now);
        for (auto& question : m_questions) {
            startBurst(question.second, first);
        }
    }
}

Clock::time_point Querier::run(Clock::time_point now) {
    // The refreshes, reconfirmations and questions due go out together, each record set once,
    // in as few packets as their size allows.
    std::map<uint32_t, std::vector<Asked>> asked;  // by interface
    // No later than max_interval from now, and earlier if the cache has something due sooner.
    Clock::time_point next = std::min(now + m_timing.max_interval, runCache(now, asked));
    for (auto& item : m_questions) {
        Question& question = item.second;
        if (question.next <= now) {
            for (const uint32_t ifindex : m_interfaces) {
                if (question.ifindex == 0 || question.ifindex == ifindex) {
                    std::vector<Asked>& on = asked[ifindex];
                    // A set already asked for by a refresh or reconfirmation gets no second
                    // question in the same packet.
                    const bool there = std::any_of(on.begin(), on.end(), [&](const Asked& a) {
                        return a.type == question.type && sameName(a.name, question.name);
                    });
                    if (!there) {
                        on.push_back({question.name, question.type});
                    }
                }
            }
            question.next = now + question.interval;
            // From the fourth query on, each waits for the next quarter of its interval on a
            // grid the clock shares, so that a rack's questions come due together and share
            // packets; the intervals still at least double.
            if (question.interval >= 4 * m_timing.initial_interval) {
                // Example: a 4 s interval with next at 12.3 s of clock time gives a quarter of 1 s
                // and `into` of 0.3 s, so next moves to 13.0 s. When `into` is 0, the outer modulo
                // adds nothing.
                const Clock::duration quarter = question.interval / 4;
                const Clock::duration into = question.next.time_since_epoch() % quarter;
                question.next += (quarter - into) % quarter;
            }
            question.interval =
                std::min<Clock::duration>(question.interval * 2, m_timing.max_interval);
        }
        // Questions that are not yet due still bound the returned time.
        next = std::min(next, question.next);
    }
    for (auto& on : asked) {
        sendQueries(on.first, std::move(on.second), now);
    }
    return next;
}

Clock::time_point Querier::runCache(Clock::time_point now,
                                    std::map<uint32_t, std::vector<Asked>>& asked_on) {
    // Refresh and reconfirmation queries, one per record set and interface.
    std::set<std::tuple<uint32_t, std::string, uint16_t>> asked;  // interface, key, type
    std::vector<const CacheEntry*> to_ask;
    for (CacheEntry* item : m_cache.dueBy(now)) {
        CacheEntry& entry = *item;
        // An expired entry, or one whose reconfirmation got no answer by its deadline, is removed
        // and reported.
        if (entry.expires <= now || (entry.reconfirming && entry.reconfirm_deadline <= now)) {
            removed(m_cache.take(item));
            continue;
        }
        const bool reconfirm = !entry.leaving && entry.reconfirming &&
                               entry.reconfirm_sent < m_timing.reconfirm_queries &&
                               entry.reconfirm_next <= now;
        const bool refresh = !entry.leaving && !entry.reconfirming &&
                             entry.refreshes < kRefreshQueries && refreshTime(entry) <= now &&
                             interesting(entry);
        if (reconfirm || refresh) {
            const std::string key =
                questionKey(entry.record.name, entry.record.type, entry.ifindex);
            const auto set = std::make_tuple(entry.ifindex, key, entry.record.type);
            // One query asks for the whole set: a set asked a moment ago is asked once more
            // for all its records that wait, when the spacing allows.
            entry.not_before = asked.count(set) ? now : nextSetQuery(key, now);
            if (entry.not_before <= now) {
                if (reconfirm) {
                    // The first reconfirmation query restarts the wait from the time it is sent.
                    if (entry.reconfirm_sent++ == 0) {
                        entry.reconfirm_deadline = now + m_timing.reconfirm_wait;
                    }
                    entry.reconfirm_next = now + m_timing.reconfirm_interval;
                }
                // Skips refresh steps already passed. Example: TTL 100 s, jitter 0, run 91 s after
                // receipt: 80, 85 and 90 s have passed, so refreshes goes to 3 and a single query
                // goes out.
                while (refresh && entry.refreshes < kRefreshQueries && refreshTime(entry) <= now) {
                    ++entry.refreshes;
                }
                // Only the first entry of a set adds a question; the rest of the set's due entries
                // still move forward.
                if (asked.insert(set).second) {
                    to_ask.push_back(&entry);
                }
            }
        }
        reschedule(entry, now);
    }
    for (const CacheEntry* entry : to_ask) {
        asked_on[entry->ifindex].push_back({entry->record.name, entry->record.type});
    }
    // Taken after every due entry has been rescheduled.
    return m_cache.nextDue();
}

void Querier::reschedule(CacheEntry& entry, Clock::time_point now) {
    Clock::time_point due = entry.expires;
    // The expiry always bounds the due time. A reconfirmation's next query waits for the set's
    // spacing; once every query is sent, only its deadline and expiry are left.
    if (entry.leaving) {
        // Only its expiry is left.
    } else if (entry.reconfirming) {
        due = std::min(due, entry.reconfirm_deadline);
        if (entry.reconfirm_sent < m_timing.reconfirm_queries) {
            due = std::min(due, std::max(entry.reconfirm_next, entry.not_before));
        }
    } else if (entry.refreshes < kRefreshQueries) {
        // Whether anybody wants the record is looked up only once a refresh is due.
        const Clock::time_point refresh = refreshTime(entry);
        // interesting() is consulted only after the refresh time has passed.
        if (refresh > now || interesting(entry)) {
            due = std::min(due, std::max(refresh, entry.not_before));
        }
    }
    m_cache.schedule(entry, due);
}

bool Querier::joined(uint32_t ifindex) const {
    return std::find(m_interfaces.begin(), m_interfaces.end(), ifindex) != m_interfaces.end();
}

void Querier::sendQueries(uint32_t ifindex, std::vector<Asked> asked, Clock::time_point now) {
    // A name's questions side by side, so that its known answers and names compress together.
    std::sort(asked.begin(), asked.end(), [](const Asked& a, const Asked& b) {
        return std::make_pair(nameKey(a.name), a.type) < std::make_pair(nameKey(b.name), b.type);
    });
    // Questions fill at most half a packet, known answers the rest and further packets.
    size_t first = 0;
    while (first < asked.size()) {
        size_t size = 0;
        size_t last = first;
        // Each question is counted as its name's wire length plus 4 bytes for type and class. A
        // packet always takes at least one question, even when that question exceeds half of
        // kMaxQuery.
        while (last < asked.size() &&
               (last == first || size + wireLength(asked[last].name) + 4 <= kMaxQuery / 2)) {
            size += wireLength(asked[last].name) + 4;
            ++last;
        }
        std::vector<DnsQuestion> questions;
        std::vector<DnsRecord> known;
        for (size_t i = first; i < last; ++i) {
            DnsQuestion question;
            question.name = asked[i].name;
            question.type = asked[i].type;
            question.rrclass = kClassIn;
            questions.push_back(question);
            // The sort puts a name's questions next to each other, so known answers are gathered
            // once per name.
            if (i == first || nameKey(asked[i].name) != nameKey(asked[i - 1].name)) {
                knownAnswers(ifindex, asked, i, now, known);
            }
        }
        // encodeQuery may split the known answers over several packets.
        for (const Bytes& packet : encodeQuery(questions, known)) {
            m_send(ifindex, packet);
        }
        for (size_t i = first; i < last; ++i) {
            // Every set is recorded as asked after sending, which is what nextSetQuery and
            // runCache's spacing check read.
            noteSetAsked(questionKey(asked[i].name, asked[i].type, ifindex), now);
        }
        first = last;
    }
}

void Querier::knownAnswers(uint32_t ifindex, const std::vector<Asked>& asked, size_t from,
                           Clock::time_point now, std::vector<DnsRecord>& known) {
    const Labels& name = asked[from].name;
    // An entry matching several of the name's questions is still added once. Its TTL is cut down
    // to what remains.
    for (const CacheEntry* item : m_cache.named(name)) {
        const CacheEntry& entry = *item;
        bool wanted = false;
        for (size_t i = from; i < asked.size() && sameName(asked[i].name, name); ++i) {
            wanted |= entry.matches(ifindex, name, asked[i].type, kClassIn);
        }
        if (wanted && entry.fresh(now)) {
            known.push_back(entry.record);
            known.back().ttl = entry.remainingTtl(now);
        }
    }
}

void Querier::noteSetAsked(const std::string& key, Clock::time_point now) {
    // Pruned like m_rounds: times older than the spacing are dropped, and the limit becomes twice
    // what survives, at least 1024.
    if (m_set_asked.size() >= m_set_asked_limit) {
        for (auto it = m_set_asked.begin(); it != m_set_asked.end();) {
            it = now - it->second >= m_timing.set_query_spacing ? m_set_asked.erase(it)
                                                                : std::next(it);
        }
        m_set_asked_limit = std::max<size_t>(1024, 2 * m_set_asked.size());
    }
    m_set_asked[key] = now;
}

// Example: last asked at 10.0 s with 1 s spacing gives 11.0 s.
Clock::time_point Querier::nextSetQuery(const std::string& key, Clock::time_point now) const {
    const auto last = m_set_asked.find(key);
    if (last == m_set_asked.end()) {
        return now;
    }
    return std::max(now, last->second + m_timing.set_query_spacing);
}

std::vector<const Operation*> Querier::operationsNamed(const Labels& name) const {
    std::vector<const Operation*> operations;
    const auto named = m_named.find(nameKey(name));
    if (named != m_named.end()) {
        for (const uint64_t id : named->second) {
            // at() relies on remove erasing an id from m_named and m_operations together.
            operations.push_back(&m_operations.at(id));
        }
    }
    return operations;
}

bool Querier::interesting(const CacheEntry& entry) const {
    return interesting(entry.ifindex, entry.record, entry.leaving, nameKey(entry.record.name));
}

// True when an operation of the name wants the record, or when it is the SRV or TXT of a resolve's
// instance.
bool Querier::interesting(uint32_t ifindex, const DnsRecord& record, bool leaving,
                          const std::string& name_key) const {
    const auto named = m_named.find(name_key);
    if (named == m_named.end()) {
        return false;
    }
    for (const uint64_t id : named->second) {
        const Operation& operation = m_operations.at(id);
        if (operation.wants(ifindex, record, leaving)) {
            return true;
        }
        if (operation.kind == Operation::Kind::kResolve &&
            (recordMatches(ifindex, record, operation.ifindex, operation.name, kTypeSrv,
                           kClassIn) ||
             recordMatches(ifindex, record, operation.ifindex, operation.name, kTypeTxt,
                           kClassIn))) {
            return true;
        }
    }
    return false;
}

void Querier::limitCache(const CacheEntry* kept) {
    // May stop above the maximum when the cache offers nothing to evict.
    while (m_cache.size() > m_max_records) {
        CacheEntry* victim = m_cache.evictable(kept);
        if (!victim) {
            return;
        }
        // A record leaving goes as it would at its expiry; any other goes unseen by the
        // operations: its owner has not said goodbye.
        const bool leaving = victim->leaving;
        const CacheEntry gone = m_cache.take(victim);
        if (leaving) {
            removed(gone);
        }
    }
}

Clock::time_point Querier::refreshTime(const CacheEntry& entry) const {
    // In milliseconds: at most 97 % of 2^32 s, about 4.2e18 ns, within the clock's range.
    const uint64_t per_mille = uint64_t(800 + 50 * entry.refreshes + entry.refresh_jitter);
    return entry.received + std::chrono::milliseconds(uint64_t(entry.record.ttl) * per_mille);
}

void Querier::keepFor(const Operation& operation, CacheEntry& entry) {
    // Queries keep the records they want, resolves keep their instance's SRV and TXT, and browses
    // keep nothing here.
    const bool asked = (operation.kind == Operation::Kind::kQuery && operation.wants(entry)) ||
                       (operation.kind == Operation::Kind::kResolve &&
                        (entry.matches(operation.ifindex, operation.name, kTypeSrv, kClassIn) ||
                         entry.matches(operation.ifindex, operation.name, kTypeTxt, kClassIn)));
    if (asked) {
        m_cache.keep(entry);
    }
}

void Querier::keepResolved(const Operation& operation, uint32_t ifindex, const Labels& host) {
    // The instance's PTR records, which a browse reported, and the host's addresses, which the
    // caller asks for next.
    if (operation.name.size() > 1) {
        const Labels type(operation.name.begin() + 1, operation.name.end());
        DnsWriter instance;
        instance.name(operation.name);
        // A PTR's data is the encoded instance name, so these are exactly the PTRs naming this
        // instance.
        for (CacheEntry* entry : m_cache.records(type, kTypePtr, kClassIn, instance.bytes())) {
            if (entry->ifindex == ifindex) {
                m_cache.keep(*entry);
            }
        }
    }
    for (CacheEntry* entry : m_cache.named(host)) {
        // Only address records on the interface the resolve answered for are kept.
        if (entry->ifindex == ifindex &&
            (entry->record.type == kTypeA || entry->record.type == kTypeAaaa)) {
            m_cache.keep(*entry);
        }
    }
}

void Querier::added(CacheEntry& entry) {
    for (const Operation* item : operationsNamed(entry.record.name)) {
        const Operation& operation = *item;
        keepFor(operation, entry);
        if (operation.wants(entry)) {
            operation.reportRecord(entry, true);
        } else if (operation.kind == Operation::Kind::kResolve &&
                   (entry.record.type == kTypeSrv || entry.record.type == kTypeTxt) &&
                   entry.matches(operation.ifindex, operation.name, entry.record.type, kClassIn)) {
            resolveOn(operation, entry.ifindex);
        }
    }
}

void Querier::removed(const CacheEntry& entry) {
    for (const Operation* item : operationsNamed(entry.record.name)) {
        const Operation& operation = *item;
        // Resolves are not told when records go; other operations are, when the record matches
        // their type and class.
        if (operation.kind != Operation::Kind::kResolve &&
            entry.matches(operation.ifindex, operation.name, operation.type, operation.rrclass)) {
            operation.reportRecord(entry, false);
        }
    }
}

void Querier::resolveOn(const Operation& operation, uint32_t ifindex) {
    CacheEntry* srv = nullptr;
    CacheEntry* txt = nullptr;
    for (CacheEntry* item : m_cache.named(operation.name)) {
        const CacheEntry& entry = *item;
        if (entry.leaving) {
            continue;
        }
        // Takes the newest SRV and TXT on the interface, skipping records that are leaving; on
        // equal times the later one in the cache's order wins.
        if (entry.matches(ifindex, operation.name, kTypeSrv, kClassIn) &&
            (!srv || entry.received >= srv->received)) {
            srv = item;
        }
        if (entry.matches(ifindex, operation.name, kTypeTxt, kClassIn) &&
            (!txt || entry.received >= txt->received)) {
            txt = item;
        }
    }
    if (!srv || !txt) {
        return;
    }
    const auto data = rdataSrv(srv->record.rdata);
    // An SRV whose data does not parse reports nothing and keeps nothing.
    if (data) {
        operation.reportResolved(ifindex, *data, txt->record.rdata);
        keepResolved(operation, ifindex, data->target);
    }
}

}  // namespace vireo_dnssd
