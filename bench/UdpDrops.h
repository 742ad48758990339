#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>

// UDP datagrams the kernel dropped for want of receive buffer, from /proc/net/udp and
// /proc/net/udp6 of this network namespace: those of this process's sockets and those of the
// others (zeb-sim's). Each socket's count is kept at its largest sample, so a socket closed
// between samples keeps what it had.
class UdpDrops {
public:
    void sample();
    uint64_t ours() const { return sum(m_ours); }
    uint64_t others() const { return sum(m_others); }

private:
    static uint64_t sum(const std::map<ino_t, uint64_t>& drops);

    std::map<ino_t, uint64_t> m_ours;
    std::map<ino_t, uint64_t> m_others;
};
