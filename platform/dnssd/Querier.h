#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Operation.h"
#include "RecordCache.h"
#include "Timing.h"

namespace vireo_dnssd {

// The multicast DNS querier without threads or sockets: operations, their questions and
// query schedule, the record cache, and the replies it queues. Every call passes the time.
class Querier {
public:
    using Send = std::function<void(uint32_t ifindex, const Bytes& datagram)>;

    // Cached records at most: a device has about 7, seen on each interface joined.
    static constexpr size_t kMaxRecords = 16384;

    Querier(const Timing& timing, Send send, size_t max_records = kMaxRecords);

    uint64_t add(Operation operation, Clock::time_point now);
    void remove(uint64_t id);
    bool empty() const { return m_operations.empty(); }
    // Queries a cached record again and removes it when nobody answers; rdata empty: every
    // record of that name, type and class. The records of a set are reconfirmed in rounds: the
    // first asked for opens one, the others asked for within a second join it, and the set's
    // next round waits for the hold-off, so that a rack's records are asked for together
    // rather than one query after another. True when a reconfirmation started.
    bool reconfirm(uint32_t ifindex, const Labels& name, uint16_t type, uint16_t rrclass,
                   const Bytes& rdata, Clock::time_point now);
    void receive(const DnsMessage& message, uint32_t ifindex, Clock::time_point now);
    // The interfaces joined; records of others are dropped, a new one gets fresh queries.
    void setInterfaces(const std::vector<uint32_t>& interfaces, Clock::time_point now);
    // Does what is due and gives the time of the next thing to do.
    Clock::time_point run(Clock::time_point now);
    const RecordCache& cache() const { return m_cache; }

private:
    // A record set's reconfirmation round.
    struct Round {
        Clock::time_point started;
        Clock::time_point gathering_until;  // requests until then join it
    };

    struct Question {
        Labels name;
        uint16_t type = 0;
        uint32_t ifindex = 0;
        int users = 0;
        Clock::duration interval{};
        Clock::time_point next;
    };

    static std::string questionKey(const Labels& name, uint16_t type, uint32_t ifindex);
    Clock::time_point firstQueryTime(Clock::time_point now);
    // Whether a record of the set may start its reconfirmation now (opening a round if due).
    bool joinsRound(const std::string& set_key, Clock::time_point now);
    // The set's last round is over and the next is held off.
    bool heldOff(const std::string& set_key, Clock::time_point now) const;
    // Queries from `first` on, a second apart and then twice as far each time.
    void startBurst(Question& question, Clock::time_point first);
    // Until when a fresh unique record answers the question on each of its interfaces; the
    // clock's minimum when one lacks it.
    Clock::time_point freshUntil(const Question& question, Clock::time_point now);
    bool joined(uint32_t ifindex) const;
    // A question to send.
    struct Asked {
        Labels name;
        uint16_t type = 0;
    };

    // Queries for these questions on one interface, as few as their size allows; their known
    // answers may go on in further packets.
    void sendQueries(uint32_t ifindex, std::vector<Asked> asked, Clock::time_point now);
    // Appends the known answers of the questions of asked[from]'s name (side by side from
    // there).
    void knownAnswers(uint32_t ifindex, const std::vector<Asked>& asked, size_t from,
                      Clock::time_point now, std::vector<DnsRecord>& known);
    void noteSetAsked(const std::string& key, Clock::time_point now);
    // When the record set may be asked for again; `now` when it may be at once.
    Clock::time_point nextSetQuery(const std::string& key, Clock::time_point now) const;
    // The operations of this name (a browse's type, a resolve's instance, a query's name).
    std::vector<const Operation*> operationsNamed(const Labels& name) const;
    bool interesting(const CacheEntry& entry) const;
    // `name_key`: the record name's nameKey.
    bool interesting(uint32_t ifindex, const DnsRecord& record, bool leaving,
                     const std::string& name_key) const;
    // Past the maximum, evicts records other than `kept` in the cache's order of eviction.
    void limitCache(const CacheEntry* kept);
    // Marks the entry kept when the resolve or query asks for it.
    void keepFor(const Operation& operation, CacheEntry& entry);
    // Marks kept what a resolve's answer leads to: the PTR records naming its instance and
    // the addresses of its host.
    void keepResolved(const Operation& operation, uint32_t ifindex, const Labels& host);
    Clock::time_point refreshTime(const CacheEntry& entry) const;
    // Puts the entry in the cache's schedule at its next expiry, refresh or reconfirmation
    // query. A refresh whose time has passed waits for the expiry while nobody wants the
    // record (an operation that comes to want it schedules it again).
    void reschedule(CacheEntry& entry, Clock::time_point now);
    // The expiries, refreshes and reconfirmations that are due (their queries added to
    // `asked_on`, by interface); gives the time of the next one.
    Clock::time_point runCache(Clock::time_point now,
                               std::map<uint32_t, std::vector<Asked>>& asked_on);
    void added(CacheEntry& entry);
    void removed(const CacheEntry& entry);
    void resolveOn(const Operation& operation, uint32_t ifindex);

    Timing m_timing;
    Send m_send;
    size_t m_max_records;
    std::minstd_rand m_random;
    uint64_t m_next_id = 1;
    std::map<uint64_t, Operation> m_operations;
    std::map<std::string, std::vector<uint64_t>> m_named;  // name key: operations, oldest first
    std::map<std::string, Question> m_questions;
    std::map<std::string, Clock::time_point> m_set_asked;  // questionKey: when last asked
    size_t m_set_asked_limit = 1024;                       // then the old ones are forgotten
    std::map<std::string, Round> m_rounds;                 // questionKey: reconfirmation round
    size_t m_rounds_limit = 1024;
    std::vector<uint32_t> m_interfaces;
    RecordCache m_cache;
};

}  // namespace vireo_dnssd
