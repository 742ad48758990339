/*
 * Opens a packet socket on the named interface and, only if that works, starts a thread that runs
 * run(). run() polls in 100 ms slices and adds one to m_sent for each outgoing IPv4 UDP frame to
 * port 5353. The destructor sets m_stop and joins the thread before closing the socket, because
 * run() still reads m_fd. When opening fails, no thread runs, m_sent stays zero and counting() is
 * false.
 */
#include "MdnsTxCounter.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kUdp = 17;
constexpr uint16_t kMdnsPort = 5353;

}  // namespace

MdnsTxCounter::MdnsTxCounter(const std::string& interface) {
    // An index of 0 means there is no such interface, so no socket is opened.
    const unsigned index = if_nametoindex(interface.c_str());
    // Only a socket of every protocol sees what the host sends.
    m_fd = index ? ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL)) : -1;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = int(index);
    if (m_fd >= 0 &&
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0) {
        std::fprintf(stderr, "whole-network: mDNS packets on %s are not counted (%s)\n",
                     interface.c_str(), std::strerror(errno));
        return;
    }
    m_thread = std::thread([this] { run(); });
}

MdnsTxCounter::~MdnsTxCounter() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void MdnsTxCounter::run() {
    uint8_t packet[2048];
    while (!m_stop) {
        pollfd ready{m_fd, POLLIN, 0};
        // The timeout bounds how long the loop takes to notice m_stop once the destructor sets it.
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        sockaddr_ll from{};
        socklen_t from_length = sizeof from;
        // SOCK_DGRAM delivers frames without the link-layer header, so packet[0] is the first byte
        // of the IPv4 header.
        const ssize_t length = ::recvfrom(m_fd, packet, sizeof packet, MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&from), &from_length);
        if (length < 20 || from.sll_pkttype != PACKET_OUTGOING ||
            from.sll_protocol != htons(ETH_P_IP)) {
            continue;
        }
        // The low nibble is the IPv4 header length in 32-bit words: 5 gives 20 bytes, which puts
        // the UDP destination port at bytes 22 and 23.
        const size_t header = size_t(packet[0] & 0x0f) * 4;
        if (packet[9] != kUdp || header < 20 || size_t(length) < header + 4) {
            continue;
        }
        const uint16_t port = uint16_t(packet[header + 2] << 8 | packet[header + 3]);
        if (port == kMdnsPort) {
            ++m_sent;
        }
    }
}
