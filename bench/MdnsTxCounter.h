#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// Counts the multicast DNS packets (UDP to port 5353) that this host sends on one interface,
// from a packet socket read on a thread of its own. Needs CAP_NET_RAW in the namespace (the
// bench runs as root of its own user namespace).
class MdnsTxCounter {
public:
    explicit MdnsTxCounter(const std::string& interface);
    ~MdnsTxCounter();
    MdnsTxCounter(const MdnsTxCounter&) = delete;
    MdnsTxCounter& operator=(const MdnsTxCounter&) = delete;

    bool counting() const { return m_fd >= 0; }
    uint64_t sent() const { return m_sent.load(); }

private:
    void run();

    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_sent{0};
    std::thread m_thread;
};
