/*
 * Floods one interface with unsolicited multicast DNS responses from a background thread that
 * start() launches and stop() or the duration ends. run() paces the sends against the start time
 * and builds each one with datagram(n), which gives the n-th datagram a fresh instance name (this
 * storm's prefix plus n) and an address from a 16-bit range that wraps. m_mutex and m_wake guard
 * only m_stopping and the thread's sleep between bursts. m_sent is atomic, so sent() can be read
 * from any thread.
 */
#include "FakeMdnsStorm.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "FakeMdnsWire.h"
#include "FakeUdpSocket.h"
#include "SimConsole.h"

namespace sim {

namespace {

using mdns::kA;
using mdns::kPort;
using mdns::kPtr;
using mdns::kSrv;
using mdns::kTxt;
constexpr uint16_t kServicePort = 4440;
// 198.19.0.0/16, the upper half of the benchmarking network 198.18.0.0/15, where the
// simulated devices and the programs have no address.
constexpr uint32_t kFirstHost = 0xc6130000;
// Addresses wrap every 65536 instances, so instances n and n + 65536 share an A address but never
// a name.
constexpr uint32_t kHosts = 1u << 16;
// A burst after a stall sends at most this many datagrams at once.
constexpr uint64_t kMaxBehind = 64;

// Counts the storms made in this process, so two storms in one process get different prefixes.
std::atomic<unsigned> g_storms{0};

// The IPv4 address of the named interface; false when it has none.
bool interfaceAddress(const std::string& name, in_addr& address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    // Stops at the first IPv4 entry with this name, so an interface with several addresses yields
    // the first one getifaddrs lists.
    for (const ifaddrs* item = list; item && !found; item = item->ifa_next) {
        if (item->ifa_addr && item->ifa_addr->sa_family == AF_INET && name == item->ifa_name) {
            address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr;
            found = true;
        }
    }
    ::freeifaddrs(list);
    return found;
}

mdns::WireRecord record(mdns::Name name, uint16_t type, bool flush, uint32_t ttl,
                        std::vector<uint8_t> rdata) {
    mdns::WireRecord made;
    made.name = std::move(name);
    made.type = type;
    made.cache_flush = flush;
    made.ttl = ttl;
    made.rdata = std::move(rdata);
    return made;
}

}  // namespace

// For example, the second storm of process 4321 gets the prefix "storm-4321-2".
FakeMdnsStorm::FakeMdnsStorm(Options options)
    : m_options(std::move(options)),
      m_prefix("storm-" + std::to_string(::getpid()) + "-" + std::to_string(++g_storms)) {}

FakeMdnsStorm::~FakeMdnsStorm() {
    stop();
}

std::string FakeMdnsStorm::instance(uint64_t n) const {
    return m_prefix + "-" + std::to_string(n);
}

bool FakeMdnsStorm::start() {
    in_addr address{};
    m_ifindex = ::if_nametoindex(m_options.interface.c_str());
    // A rate of zero or less is refused because run() divides one second by it.
    if (m_ifindex == 0 || m_options.rate <= 0 || !interfaceAddress(m_options.interface, address)) {
        return false;
    }
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    if (!isSimAddress(dotted)) {
        return false;  // only on the simulated networks
    }
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const int off = 0;
    const int ttl = 255;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kPort);
    local.sin_addr = address;  // a unicast address: the group's traffic is not received
    ip_mreqn out{};
    out.imr_ifindex = int(m_ifindex);
    // A failed socket() short-circuits before any option is set. With IP_MULTICAST_ALL off, the
    // socket only gets group traffic from groups it joined, and it joins none; multicast sends
    // leave through the chosen interface with TTL 255.
    if (m_socket < 0 || ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
        ::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0 ||
        ::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        ::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0 ||
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        closeFd(m_socket);
        return false;
    }
    // Reset here, so a stopped storm can be started again.
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void FakeMdnsStorm::stop() {
    // Without a running thread, stop() only closes the socket. The flag is set under the lock
    // before notifying, so run() cannot miss the wake-up between its check and its wait.
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    closeFd(m_socket);
}

std::vector<uint8_t> FakeMdnsStorm::datagram(uint64_t n) const {
    const mdns::Name type = mdns::parseName(m_options.type + ".local");
    mdns::Name instance = type;
    instance.insert(instance.begin(), this->instance(n));
    const mdns::Name host = {this->instance(n), "local"};
    // SRV data is priority 0, weight 0, then the port in big-endian: 4440 becomes 0x11, 0x58.
    std::vector<uint8_t> srv = {0, 0, 0, 0, uint8_t(kServicePort >> 8), uint8_t(kServicePort)};
    const auto target = mdns::nameBytes(host);
    srv.insert(srv.end(), target.begin(), target.end());
    const std::string model = "model=storm";
    std::vector<uint8_t> txt = {uint8_t(model.size())};
    txt.insert(txt.end(), model.begin(), model.end());
    // For example, n = 70000 gives 70000 % 65536 = 4464 = 0x1170, which is 198.19.17.112.
    const uint32_t address = kFirstHost + uint32_t(n % kHosts);
    const std::vector<uint8_t> a = {uint8_t(address >> 24), uint8_t(address >> 16),
                                    uint8_t(address >> 8), uint8_t(address)};
    return mdns::encodeResponse(
        {record(type, kPtr, false, m_options.service_ttl, mdns::nameBytes(instance))},
        {record(instance, kSrv, true, m_options.host_ttl, srv),
         record(instance, kTxt, true, m_options.service_ttl, txt),
         record(host, kA, true, m_options.host_ttl, a)});
}

void FakeMdnsStorm::run() {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kPort);
    ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    const auto begin = std::chrono::steady_clock::now();
    const auto end = m_options.duration.count() > 0 ? begin + m_options.duration
                                                    : std::chrono::steady_clock::time_point::max();
    // For example, a rate of 1500 gives 666666 ns between datagrams.
    const std::chrono::nanoseconds spacing(1000000000LL / m_options.rate);
    uint64_t n = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            break;
        }
        // Datagrams due by now, counted from the start so that the rate holds on average.
        const uint64_t due = uint64_t((now - begin) / spacing) + 1;
        // After a stall the loop skips ahead; the skipped indexes are never sent.
        if (due > n + kMaxBehind) {
            n = due - kMaxBehind;
        }
        // A burst started before stop() sets the flag still runs to its end.
        lock.unlock();
        for (; n < due; ++n) {
            const auto bytes = datagram(n);
            if (::sendto(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&group), sizeof group) >= 0) {
                // Failed sends are not counted, so sent() counts only datagrams the kernel
                // accepted.
                ++m_sent;
            }
        }
        lock.lock();
        // Sleeps until the next datagram is due or the duration ends, whichever comes first. The
        // predicate absorbs spurious wake-ups and a stop that came during the burst.
        m_wake.wait_until(lock, std::min(end, begin + spacing * int64_t(n)),
                          [this] { return m_stopping; });
    }
}

}  // namespace sim
