#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "MdnsSocket.h"
#include "Operation.h"
#include "Querier.h"
#include "vireo_dns_sd.h"

namespace vireo_dnssd {

// The process's one mDNS engine: its own thread runs the querier over the socket. It starts
// with the first operation and stops after the last. The thread takes datagrams in batches
// and lets the callers waiting for the querier (adding or removing an operation, stopping)
// go first between them, so that a flood of datagrams cannot keep them waiting. Stopping
// waits until the thread has closed its descriptors, not until it has freed its cache.
class Engine {
public:
    // May throw when memory or threads run out; the callers turn that into error codes.
    static DNSServiceErrorType add(Operation operation, uint64_t* id);
    static void remove(uint64_t id);
    static void reconfirm(uint32_t ifindex, const Labels& name, uint16_t type, uint16_t rrclass,
                          const Bytes& rdata);

    ~Engine();

private:
    // The querier's lock as a caller holds it: the engine thread lets it in at its next batch.
    class CallerLock {
    public:
        explicit CallerLock(Engine& engine);
        ~CallerLock();
        CallerLock(const CallerLock&) = delete;
        CallerLock& operator=(const CallerLock&) = delete;

    private:
        Engine& m_engine;
    };

    Engine();
    bool start();
    // Tells the thread to stop and waits until it has closed its descriptors.
    void stop();
    void run();
    void wake();
    void closeWake();
    void rescan(Clock::time_point now);

    std::mutex m_mutex;
    std::atomic<int> m_callers{0};           // holding or waiting for m_mutex as callers
    std::condition_variable m_callers_gone;  // m_callers fell (under m_mutex)
    MdnsSocket m_socket;
    InterfaceWatch m_watch;
    std::unique_ptr<Querier> m_querier;  // freed by the thread as it stops
    int m_wake[2] = {-1, -1};
    bool m_stopping = false;
    bool m_closed = false;  // the thread, stopping, closed its descriptors
    std::condition_variable m_closed_now;
    std::thread m_thread;
};

}  // namespace vireo_dnssd
