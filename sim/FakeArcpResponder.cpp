/*
 * Simulates devices that answer a UDP request protocol, for tests. addDevice binds one socket per
 * device, plus a second socket on the same address. start runs a thread that polls all device
 * sockets and a wake pipe, logs every datagram and answers each parsed request from the device's
 * state through arcp::answer. Scripted faults are taken one per matching request and bend,
 * withhold or redirect that reply, while setSilent and vanish stop replies altogether. Shared
 * state sits under m_mutex, and m_logged wakes both the callers waiting for requests and vanish
 * waiting for its socket to close.
 */
#include "FakeArcpResponder.h"

#include <fcntl.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "FakeArcpAnswers.h"
#include "FakeArcpWire.h"
#include "FakeUdpSocket.h"

namespace sim {

namespace {

// recvmsg cuts longer datagrams to this size, and they are handled in their cut form.
constexpr size_t kMaxDatagram = 2048;
constexpr uint16_t kMore = 0x0112;

// The reply bytes a fault turns the reply into; empty for none.
Bytes applyFault(const FakeArcpFault& fault, Bytes reply, const arcp::Request& request) {
    // As the kRaw and kStatus cases show, offset 4 holds the sequence number and offset 8 the
    // result field. Offset 2 holds the length, which is rewritten where the size changes.
    // kWrongSeq flips the top bit, so sequence 0x0001 is answered as 0x8001.
    switch (fault.kind) {
        case FakeArcpFault::kWrongSeq:
            arcp::put16(reply, 4, static_cast<uint16_t>(request.seqnum ^ 0x8000u));
            break;
        case FakeArcpFault::kResultZero:
            arcp::put16(reply, 8, 0);
            break;
        case FakeArcpFault::kStatus:
            arcp::put16(reply, 8, static_cast<uint16_t>(fault.arg));
            break;
        case FakeArcpFault::kStatusNoBody:
            // Cuts the reply to its header and makes the length field say so.
            reply.resize(arcp::kHeaderSize);
            arcp::put16(reply, 2, arcp::kHeaderSize);
            arcp::put16(reply, 8, static_cast<uint16_t>(fault.arg));
            break;
        case FakeArcpFault::kCount:
            if (reply.size() >= arcp::kBodyStart) {
                // Overwrites one byte near the body's start; replies shorter than the body start
                // are left as they are.
                reply[11] = static_cast<uint8_t>(fault.arg);
            }
            break;
        case FakeArcpFault::kOffsetPastEnd:
            // Writes, at the offset given by arg, a value eight past the reply's size, so a
            // 40-byte reply gets 48 there.
            arcp::put16(reply, fault.arg, static_cast<uint16_t>(reply.size() + 8));
            break;
        case FakeArcpFault::kNoNul:
            // Only a reply that ends in a zero byte is changed.
            if (!reply.empty() && reply.back() == 0) {
                reply.back() = 'X';
            }
            break;
        case FakeArcpFault::kTruncated:
            // Shortens the reply to at most arg bytes but leaves the length field, so header and
            // size disagree. An arg larger than the reply changes nothing.
            reply.resize(std::min<size_t>(reply.size(), fault.arg));
            break;
        case FakeArcpFault::kCut:
        case FakeArcpFault::kOversize:
            // Resizes to exactly arg bytes, cutting the reply or padding it with zeros, and sets
            // the length field to match.
            reply.resize(fault.arg);
            arcp::put16(reply, 2, static_cast<uint16_t>(fault.arg));
            break;
        case FakeArcpFault::kFirstId:
            arcp::put16(reply, arcp::kBodyStart, static_cast<uint16_t>(fault.arg));
            break;
        case FakeArcpFault::kMoreNoProgress: {
            // Replaces the reply with an empty-bodied one that carries kMore. It keeps the value
            // at offset 0 and the request's sequence number and opcode.
            arcp::Writer w(arcp::get16(reply, 0), request.seqnum, request.opcode, kMore);
            w.body(0, 0);
            reply = w.finish();
            break;
        }
        case FakeArcpFault::kRaw:
            reply = fault.raw;
            // The raw bytes get the request's sequence number so they match the request.
            arcp::put16(reply, 4, request.seqnum);
            break;
        default:
            break;
    }
    return reply;
}

}  // namespace

FakeArcpState fakeArcpDevice(const std::string& name, size_t tx, size_t rx) {
    FakeArcpState state;
    state.name = name;
    // Channels are numbered from 1: a tx of 2 gives Out 1 and Out 2, and 0 gives none.
    for (size_t i = 1; i <= tx; ++i) {
        FakeArcpTxChannel channel;
        channel.name = "Out " + std::to_string(i);
        state.tx.push_back(channel);
    }
    for (size_t i = 1; i <= rx; ++i) {
        FakeArcpRxChannel channel;
        channel.name = "In " + std::to_string(i);
        state.rx.push_back(channel);
    }
    return state;
}

struct FakeArcpResponder::Device {
    std::string address;
    uint16_t port = 0;
    // -1 once closed; the polling thread then leaves it out of its poll set.
    int socket = -1;
    int other = -1;  // another port of the same address
    // Set by vanish and acted on by the polling thread, which closes the socket and clears the
    // flag.
    bool vanishing = false;
    bool silent = false;
    FakeArcpState state;
    // Consumed from the front: the first fault whose opcode fits the request.
    std::deque<FakeArcpFault> faults;
};

FakeArcpResponder::FakeArcpResponder() = default;

FakeArcpResponder::~FakeArcpResponder() {
    stop();
}

int FakeArcpResponder::addDevice(const std::string& address, FakeArcpState state, uint16_t port) {
    auto device = std::make_unique<Device>();
    device->address = address;
    device->port = port;
    device->state = std::move(state);
    device->socket = bindUdpSocket(address, port);
    const int on = 1;
    // Makes each datagram carry a nanosecond arrival stamp, which run reads from the control data.
    if (device->socket >= 0) {
        ::setsockopt(device->socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    // Port 0 lets the system pick a free port on the same address, used for kOtherPort replies.
    device->other = bindUdpSocket(address, 0);
    // If either bind fails, both sockets are closed and no device is added.
    if (device->socket < 0 || device->other < 0) {
        closeFd(device->socket);
        closeFd(device->other);
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.push_back(std::move(device));
    // Once the pipe exists, a byte on it breaks the thread's poll, so the new socket joins the
    // next poll set.
    if (m_wake[1] >= 0) {
        const char byte = 1;
        (void)!::write(m_wake[1], &byte, 1);
    }
    // The index is the device's position, which every per-device call takes.
    return int(m_devices.size() - 1);
}

bool FakeArcpResponder::start() {
    // A second start fails while the thread runs. The pipe is non-blocking, so draining it and
    // writing to it never block.
    if (m_thread.joinable() || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void FakeArcpResponder::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock, where the thread checks it at the top of each pass; the byte below
        // wakes the thread from poll.
        m_stopping = true;
    }
    if (m_thread.joinable()) {
        const char byte = 1;
        (void)!::write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    // The descriptors close only after the join, so the thread never polls a closed one.
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
    for (auto& device : m_devices) {
        closeFd(device->socket);
        closeFd(device->other);
    }
}

FakeArcpState FakeArcpResponder::state(size_t device) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices.at(device)->state;
}

void FakeArcpResponder::setState(size_t device, FakeArcpState state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.at(device)->state = std::move(state);
}

void FakeArcpResponder::setSilent(size_t device, bool silent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.at(device)->silent = silent;
}

void FakeArcpResponder::scriptFaults(size_t device, std::vector<FakeArcpFault> faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& queue = m_devices.at(device)->faults;
    queue.insert(queue.end(), faults.begin(), faults.end());
}

void FakeArcpResponder::vanish(size_t device) {
    std::unique_lock<std::mutex> lock(m_mutex);
    Device& d = *m_devices.at(device);
    // With no thread running, no poll set uses the socket, so it closes here.
    if (!m_thread.joinable()) {
        closeFd(d.socket);
        return;
    }
    d.vanishing = true;
    const char byte = 1;
    (void)!::write(m_wake[1], &byte, 1);
    // The close is left to the thread, so the socket is never closed while it sits in that
    // thread's poll set; this waits until the thread has done it.
    m_logged.wait(lock, [&] { return d.socket < 0; });
}

std::vector<FakeArcpRequest> FakeArcpResponder::log() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so callers can read it while the thread keeps appending.
    return m_log;
}

std::vector<FakeArcpRequest> FakeArcpResponder::requests(size_t device, uint16_t opcode) const {
    std::vector<FakeArcpRequest> found;
    for (const FakeArcpRequest& request : log()) {
        // An opcode of 0 matches every request; otherwise the 16-bit field at offset 6 must equal
        // it.
        if (request.device == device && (opcode == 0 || arcp::get16(request.bytes, 6) == opcode)) {
            found.push_back(request);
        }
    }
    return found;
}

void FakeArcpResponder::clearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

bool FakeArcpResponder::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts requests from all devices, malformed ones included. Returns false if fewer than count
    // have arrived when the timeout passes.
    return m_logged.wait_for(lock, timeout, [&] { return m_log.size() >= count; });
}

void FakeArcpResponder::run() {
    std::vector<pollfd> fds;
    std::vector<size_t> owners;
    for (;;) {
        fds.clear();
        // The poll set is rebuilt under the lock on every pass, so added, vanished and closed
        // sockets take effect. owners maps each entry back to its device index.
        owners.clear();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                return;
            }
            for (size_t i = 0; i < m_devices.size(); ++i) {
                Device& device = *m_devices[i];
                if (device.vanishing) {
                    closeFd(device.socket);
                    device.vanishing = false;
                    m_logged.notify_all();
                }
                if (device.socket >= 0) {
                    fds.push_back({device.socket, POLLIN, 0});
                    owners.push_back(i);
                }
            }
        }
        // The wake pipe always goes last, which the loop below relies on to tell it apart from the
        // sockets.
        fds.push_back({m_wake[0], POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            // A failed poll, such as one interrupted by a signal, just starts the pass over.
            continue;
        }
        if (fds.back().revents & POLLIN) {
            char drain[64];
            // The pipe is emptied so the next poll blocks again; several wakes in a row count as
            // one.
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) {
                continue;
            }
            // Only one datagram is read per ready socket per pass; any left over make the socket
            // ready again at the next poll.
            uint8_t buffer[kMaxDatagram];
            sockaddr_in from{};
            iovec data{buffer, sizeof buffer};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fds[i].fd, &message, MSG_DONTWAIT);
            if (n < 0) {
                continue;
            }
            // Stays zero when no timestamp came with the datagram.
            std::chrono::nanoseconds arrived{0};
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec stamp{};
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                    arrived = std::chrono::seconds(stamp.tv_sec) +
                              std::chrono::nanoseconds(stamp.tv_nsec);
                }
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            Device& device = *m_devices[owners[i]];
            // The lock was released during poll and recvmsg, so a socket closed since then, by a
            // kVanish fault for one, is skipped.
            if (device.socket == fds[i].fd) {
                handle(device, owners[i], buffer, size_t(n), ntohs(from.sin_port),
                       from.sin_addr.s_addr, arrived);
            }
        }
    }
}

void FakeArcpResponder::handle(Device& device, size_t index, const uint8_t* data, size_t size,
                               uint16_t port, uint32_t from_address,
                               std::chrono::nanoseconds arrived) {
    // Every datagram is logged, malformed ones included, with both the time it was handled and the
    // kernel's arrival stamp.
    m_log.push_back(
        {index, Bytes(data, data + size), port, std::chrono::steady_clock::now(), arrived});
    m_logged.notify_all();
    arcp::Request request;
    // Only parseable requests with a zero result field get a reply.
    if (!arcp::parseRequest(data, size, &request) || request.result != 0) {
        return;
    }
    FakeArcpFault fault;
    bool faulted = false;
    for (auto it = device.faults.begin(); it != device.faults.end(); ++it) {
        // The first scripted fault whose opcode is 0 or the request's opcode is used and removed;
        // later faults wait for later requests.
        if (it->opcode == 0 || it->opcode == request.opcode) {
            fault = *it;
            device.faults.erase(it);
            faulted = true;
            break;
        }
    }
    // The answer is built even when it is not sent below.
    Bytes reply = arcp::answer(device.state, request);
    // A silent device still uses up a matching fault.
    if (device.silent || (faulted && fault.kind == FakeArcpFault::kSilence)) {
        return;
    }
    if (faulted && fault.kind == FakeArcpFault::kVanish) {
        // Closing the socket here drops the device from the next poll set, and the notify wakes
        // any waiters on m_logged.
        closeFd(device.socket);
        m_logged.notify_all();
        return;
    }
    if (faulted) {
        reply = applyFault(fault, std::move(reply), request);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The reply goes back to the address and port the request came from. The address is still in
    // network order, and run already converted the port.
    to.sin_port = htons(port);
    to.sin_addr.s_addr = from_address;
    // kOtherPort replies from the device's second socket, so the reply comes from another port on
    // the same address.
    const int from =
        faulted && fault.kind == FakeArcpFault::kOtherPort ? device.other : device.socket;
    ::sendto(from, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

}  // namespace sim
