/*
 * Handles the IPv4 mDNS socket and a netlink route socket. open binds the mDNS port with address
 * reuse, packet info and TTL reporting. join keeps the group memberships in line with an interface
 * list such as the one from multicastInterfaces, and returns the ones actually joined. send picks
 * the outgoing interface for each datagram. receive loops over recvmsg and drops datagrams that
 * are truncated, lack an interface or did not come from the link. InterfaceWatch subscribes to
 * link and IPv4 address events, and changed drains them and reports whether any arrived, so that
 * the caller can rescan.
 */
#include "MdnsSocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "DnsMessage.h"

namespace vireo_dnssd {

std::vector<uint32_t> multicastInterfaces() {
    std::vector<uint32_t> found;
    ifaddrs* list = nullptr;
    // If the address list cannot be read, the result is an empty list.
    if (::getifaddrs(&list) != 0) {
        return found;
    }
    for (const ifaddrs* item = list; item; item = item->ifa_next) {
        if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET ||
            !(item->ifa_flags & IFF_UP) || !(item->ifa_flags & IFF_MULTICAST)) {
            continue;
        }
        const uint32_t index = ::if_nametoindex(item->ifa_name);
        // getifaddrs lists one entry per address, so an interface with two IPv4 addresses appears
        // twice; only its first index is kept.
        if (index != 0 && std::find(found.begin(), found.end(), index) == found.end()) {
            found.push_back(index);
        }
    }
    ::freeifaddrs(list);
    return found;
}

namespace {

// The source lies in a subnet of one of the interface's IPv4 addresses.
bool onSubnet(uint32_t ifindex, in_addr source) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    // The loop stops at the first matching address; addresses, source and mask are all compared in
    // network byte order.
    for (const ifaddrs* item = list; item && !found; item = item->ifa_next) {
        if (!item->ifa_addr || !item->ifa_netmask || item->ifa_addr->sa_family != AF_INET ||
            ::if_nametoindex(item->ifa_name) != ifindex) {
            continue;
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(item->ifa_netmask);
        found = ((address->sin_addr.s_addr ^ source.s_addr) & mask->sin_addr.s_addr) == 0;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

MdnsSocket::~MdnsSocket() {
    close();
}

void MdnsSocket::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Memberships end with the socket, so the list is cleared and a later join starts from
    // nothing.
    m_joined.clear();
}

bool MdnsSocket::open() {
    // The socket is non-blocking, so the receive loop ends with an error once the queue is empty
    // instead of waiting.
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        return false;
    }
    const int on = 1;
    const int ttl = 255;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kMdnsPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port reuse lets other mDNS software on the host bind 5353 too. IP_PKTINFO supplies the
    // interface and destination, and IP_RECVTTL the TTL that fromLink checks. Any failure closes
    // the socket and leaves m_fd at -1.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
        ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        ::setsockopt(m_fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0 ||
        ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        ::setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0 ||
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // A rack answers a browse with a burst: room for it while the engine is busy. The system
    // may grant less (up to rmem_max); that is not a failure.
    const int buffer = kReceiveBuffer;
    (void)::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    return true;
}

bool MdnsSocket::membership(uint32_t ifindex, bool add) {
    ip_mreqn request{};
    ::inet_pton(AF_INET, kMdnsGroup, &request.imr_multiaddr);
    request.imr_ifindex = int(ifindex);
    // When adding, EADDRINUSE means the socket is already a member, which counts as success.
    return ::setsockopt(m_fd, IPPROTO_IP, add ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                        sizeof request) == 0 ||
           (add && errno == EADDRINUSE);
}

// First it drops interfaces that are no longer listed, then it adds new ones. An interface whose
// join fails is left out of m_joined, so the next call tries it again.
std::vector<uint32_t> MdnsSocket::join(const std::vector<uint32_t>& interfaces) {
    std::vector<uint32_t> joined;
    for (const uint32_t ifindex : m_joined) {
        if (std::find(interfaces.begin(), interfaces.end(), ifindex) == interfaces.end()) {
            membership(ifindex, false);  // fails harmlessly when the interface is gone
        }
    }
    for (const uint32_t ifindex : interfaces) {
        const bool had = std::find(m_joined.begin(), m_joined.end(), ifindex) != m_joined.end();
        if (had || membership(ifindex, true)) {
            joined.push_back(ifindex);
        }
    }
    m_joined = joined;
    return joined;
}

void MdnsSocket::send(uint32_t ifindex, const Bytes& datagram) {
    ip_mreqn out{};
    out.imr_ifindex = int(ifindex);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kMdnsPort);
    ::inet_pton(AF_INET, kMdnsGroup, &group.sin_addr);
    // The outgoing interface is chosen by index; if that fails, the datagram is not sent, and the
    // result of sendto is ignored.
    if (::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) == 0) {
        ::sendto(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&group), sizeof group);
    }
}

bool MdnsSocket::receive(Bytes& datagram, uint32_t& ifindex, uint16_t& source_port) {
    // Each call skips at most kMaxSkipped datagrams or interruptions, so one call cannot run for
    // ever.
    for (int skipped = 0; skipped < kMaxSkipped; ++skipped) {
        datagram.resize(kMaxDatagram);
        sockaddr_in from{};
        iovec part{datagram.data(), datagram.size()};
        // The control buffer has room for exactly one in_pktinfo and one int TTL.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = ::recvmsg(m_fd, &message, MSG_TRUNC);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any other error, including an empty queue, ends the call with nothing received.
            return false;
        }
        if ((message.msg_flags & MSG_TRUNC) || size_t(length) > kMaxDatagram) {
            continue;
        }
        // Resetting these keeps a datagram without packet info from inheriting values from the one
        // skipped before it.
        ifindex = 0;
        in_addr destination{};
        int ttl = -1;
        for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                // The control data is copied byte by byte, so it need not be aligned for
                // in_pktinfo.
                std::copy_n(reinterpret_cast<const char*>(CMSG_DATA(item)), sizeof info,
                            reinterpret_cast<char*>(&info));
                ifindex = uint32_t(info.ipi_ifindex);
                destination = info.ipi_addr;
            } else if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_TTL) {
                std::copy_n(reinterpret_cast<const char*>(CMSG_DATA(item)), sizeof ttl,
                            reinterpret_cast<char*>(&ttl));
            }
        }
        // A datagram whose interface is unknown, or which did not come from the link, is dropped
        // and the next one is read.
        if (ifindex == 0 || !fromLink(ifindex, destination, from.sin_addr, ttl)) {
            continue;
        }
        datagram.resize(size_t(length));
        source_port = ntohs(from.sin_port);
        return true;
    }
    return false;  // the rest waits for the next call
}

bool MdnsSocket::fromLink(uint32_t ifindex, in_addr destination, in_addr source, int ttl) {
    // The group's scope is the link; a unicast datagram needs a TTL no router has lowered,
    // or when the TTL is unknown, a source on the interface's subnet.
    in_addr group{};
    ::inet_pton(AF_INET, kMdnsGroup, &group);
    // Anything sent to the group is accepted whatever its TTL.
    if (destination.s_addr == group.s_addr) {
        return true;
    }
    // For example, a unicast datagram with TTL 254 is rejected; with no TTL reported, the
    // interface's subnets decide.
    return ttl >= 0 ? ttl == 255 : onSubnet(ifindex, source);
}

InterfaceWatch::~InterfaceWatch() {
    close();
}

void InterfaceWatch::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool InterfaceWatch::open() {
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_fd < 0) {
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Only link changes and IPv4 address changes are delivered.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

// It reads every pending message without parsing it; any message at all counts as a change.
bool InterfaceWatch::changed() {
    bool any = false;
    char buffer[8192];
    // Once the socket is closed, the loop does not run and the result is false.
    while (m_fd >= 0) {
        const ssize_t length = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0) {
            // ENOBUFS means events were lost: look again to be sure.
            return any || errno == ENOBUFS;
        }
        any = true;
    }
    return any;
}

}  // namespace vireo_dnssd
