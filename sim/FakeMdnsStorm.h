#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// A flood of unsolicited multicast DNS responses on one interface, as a misbehaving network
// makes: from its own thread, `rate` datagrams a second, each announcing a new instance of
// the devices' service type with its PTR, SRV, TXT and A records, the host's address taken
// from 198.19.0.0/16, which no simulated device holds.
class FakeMdnsStorm {
public:
    struct Options {
        std::string interface;                  // name, e.g. "zeb0"
        int rate = 1500;                        // datagrams a second
        std::chrono::milliseconds duration{0};  // 0: until stopped
        std::string type = "_vireo-arc._udp";
        uint32_t service_ttl = 4500;  // PTR and TXT, as a responder sets them
        uint32_t host_ttl = 120;      // SRV and A
    };

    explicit FakeMdnsStorm(Options options);
    ~FakeMdnsStorm();
    FakeMdnsStorm(const FakeMdnsStorm&) = delete;
    FakeMdnsStorm& operator=(const FakeMdnsStorm&) = delete;

    // Opens a socket on port 5353 (shared) of the interface's IPv4 address and starts
    // sending; false when the interface or socket cannot be had, or when the interface's
    // address is not one of the simulated networks' (isSimAddress).
    bool start();
    // Stops at once; the storm also ends by itself after its duration.
    void stop();
    uint64_t sent() const { return m_sent.load(); }

private:
    // The instance name of the n-th datagram (from 0).
    std::string instance(uint64_t n) const;
    void run();
    std::vector<uint8_t> datagram(uint64_t n) const;

    Options m_options;
    std::string m_prefix;  // makes the names of each storm new
    unsigned m_ifindex = 0;
    int m_socket = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::atomic<uint64_t> m_sent{0};
};

}  // namespace sim
