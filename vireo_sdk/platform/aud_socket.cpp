/*
 * Wraps IPv4 UDP sockets behind aud_* calls that return aud_error_t instead of -1 and errno.
 * Public calls reject AUD_SOCKET_INVALID and null or inconsistent pointers with
 * AUD_ERR_INVALIDPARAMETER before touching the kernel, and a failing system call is turned into an
 * error code by check or lastError. Option setters share setFlag and membership. Every receive
 * goes through one recvmsg helper, receive, so truncation is reported the same way whether the
 * caller wants the bare payload, the sender or packet information. aud_socket_recvmsg also needs
 * the platform layer to report itself ready, and needs IP_PKTINFO switched on first for
 * destination or interface.
 */
#include "platform/aud_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/aud_interface.h"
#include "platform/aud_platform.h"

namespace {

// Reads errno at once, so it must run straight after the failing call, before anything else can
// overwrite errno.
aud_error_t lastError() {
    return aud_error_from_errno(errno, 1);
}

// Socket calls signal failure with a negative return: setsockopt giving -1 yields the errno-mapped
// error, while 0 or any positive count yields AUD_SUCCESS.
aud_error_t check(int result) {
    return result < 0 ? lastError() : AUD_SUCCESS;
}

// The length byte, never past the IPv4 address it describes.
socklen_t lengthOf(const aud_sockaddr* address) {
    // A length of 0 counts as unset, so both 0 and 28 give 16 (sizeof(sockaddr_in)), while 8
    // passes through unchanged.
    return (address->length && address->length <= sizeof(sockaddr_in)) ? address->length
                                                                       : sizeof(sockaddr_in);
}

aud_error_t setFlag(aud_socket_t socket, int level, int option, int on) {
    if (socket == AUD_SOCKET_INVALID) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    // Only exactly 1 means on: 2 or -1 store 0 and switch the option off.
    const int value = on == 1 ? 1 : 0;
    return check(setsockopt(socket, level, option, &value, sizeof value));
}

// Shared by join and leave, with option selecting IP_ADD_MEMBERSHIP or IP_DROP_MEMBERSHIP, so a
// leave must name the same group and interface index as its join.
aud_error_t membership(aud_socket_t socket, int option, const aud_sockaddr* group,
                       const aud_interface* interface) {
    if (socket == AUD_SOCKET_INVALID || !aud_sockaddr_is_multicast(group)) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    // Value-initialised so imr_address stays INADDR_ANY and the interface is picked by index
    // alone; index 0 leaves the choice to the kernel.
    ip_mreqn request{};
    request.imr_multiaddr = group->in.sin_addr;
    request.imr_ifindex = interface ? static_cast<int>(interface->index) : 0;
    return check(setsockopt(socket, IPPROTO_IP, option, &request, sizeof request));
}

// One receive through recvmsg, so a datagram cut short by the buffer is seen.
aud_error_t receive(aud_socket_t socket, void* buffer, size_t* length, int flags, msghdr* message,
                    iovec* vector) {
    // A null buffer is allowed only with *length 0. Such a call still takes the next datagram
    // (unless peeking), and a non-empty one then comes back as AUD_ERR_MSGSIZE because the kernel
    // flags it truncated.
    if (socket == AUD_SOCKET_INVALID || !length || (!buffer && *length > 0)) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    vector->iov_base = buffer;
    vector->iov_len = *length;
    message->msg_iov = vector;
    message->msg_iovlen = 1;
    const ssize_t n = recvmsg(socket, message, flags);
    if (n < 0) {
        return lastError();
    }
    *length = static_cast<size_t>(n);
    // The kernel sets MSG_TRUNC in msg_flags when the datagram did not fit. The bytes that fit are
    // already in buffer and *length holds recvmsg's count, so a caller can still use the partial
    // payload.
    return (message->msg_flags & MSG_TRUNC) ? AUD_ERR_MSGSIZE : AUD_SUCCESS;
}

aud_error_t receiveFrom(aud_socket_t socket, void* buffer, size_t* length, int flags,
                        aud_sockaddr* address) {
    // The kernel writes at most sizeof source bytes of sender address here; they are copied out
    // afterwards only if the caller asked.
    msghdr message{};
    iovec vector{};
    sockaddr_in source{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    const aud_error_t result = receive(socket, buffer, length, flags, &message, &vector);
    // The sender is also reported on truncation, since that datagram was still received or peeked
    // and its source is known. The memset clears any bytes of aud_sockaddr beyond in, and length
    // takes msg_namelen as the kernel returned it.
    if (address && (result == AUD_SUCCESS || result == AUD_ERR_MSGSIZE)) {
        std::memset(address, 0, sizeof *address);
        address->in = source;
        address->length = static_cast<uint8_t>(message.msg_namelen);
    }
    return result;
}

}  // namespace

aud_error_t aud_socket_create(aud_socket_t* socket, int family) {
    // *socket must already hold AUD_SOCKET_INVALID, so a live descriptor is never overwritten and
    // leaked; callers set it to -1 first.
    if (!socket || *socket != AUD_SOCKET_INVALID) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    // SOCK_CLOEXEC keeps the descriptor out of any program started by exec; the protocol is fixed
    // to UDP whatever family is given.
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        return lastError();
    }
    *socket = fd;
    return AUD_SUCCESS;
}

aud_error_t aud_socket_connect(aud_socket_t socket, const aud_sockaddr* address) {
    if (socket == AUD_SOCKET_INVALID || !address) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    // After connect, sends with no address go to this peer and only its datagrams are received.
    return check(
        connect(socket, reinterpret_cast<const sockaddr*>(&address->in), lengthOf(address)));
}

aud_error_t aud_socket_create_connected(aud_socket_t* socket, const aud_sockaddr* address) {
    if (!address) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    aud_error_t result = aud_socket_create(socket, address->in.sin_family);
    if (result == AUD_SUCCESS) {
        result = aud_socket_connect(*socket, address);
        if (result != AUD_SUCCESS) {
            // Closing resets *socket to AUD_SOCKET_INVALID, and the caller gets the connect error
            // rather than the close result.
            aud_socket_close(socket);
        }
    }
    return result;
}

aud_error_t aud_socket_close(aud_socket_t* socket) {
    if (!socket) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    // Closing twice is harmless: the second call sees -1 and still returns AUD_SUCCESS. close's
    // own result is not checked.
    if (*socket != AUD_SOCKET_INVALID) {
        close(*socket);
        *socket = AUD_SOCKET_INVALID;
    }
    return AUD_SUCCESS;
}

aud_error_t aud_socket_bind(aud_socket_t socket, const aud_sockaddr* address) {
    if (socket == AUD_SOCKET_INVALID || !address) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    return check(bind(socket, reinterpret_cast<const sockaddr*>(&address->in), lengthOf(address)));
}

aud_error_t aud_socket_get_local_address(aud_socket_t socket, aud_sockaddr* address) {
    if (socket == AUD_SOCKET_INVALID || !address) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    // Cleared first, so a failed lookup leaves no stale fields. The length field is written
    // whether or not getsockname succeeded.
    std::memset(address, 0, sizeof *address);
    socklen_t length = sizeof address->in;
    const aud_error_t result =
        check(getsockname(socket, reinterpret_cast<sockaddr*>(&address->in), &length));
    address->length = static_cast<uint8_t>(length);
    return result;
}

aud_error_t aud_socket_set_blocking(aud_socket_t socket, bool blocking) {
    if (socket == AUD_SOCKET_INVALID) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    // Read-modify-write of the file status flags keeps every flag other than O_NONBLOCK as it was.
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0) {
        return lastError();
    }
    return check(fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)));
}

aud_error_t aud_socket_join_group(aud_socket_t socket, const aud_sockaddr* group,
                                  const aud_interface* interface) {
    return membership(socket, IP_ADD_MEMBERSHIP, group, interface);
}

aud_error_t aud_socket_leave_group(aud_socket_t socket, const aud_sockaddr* group,
                                   const aud_interface* interface) {
    return membership(socket, IP_DROP_MEMBERSHIP, group, interface);
}

aud_error_t aud_socket_set_multicast_interface(aud_socket_t socket,
                                               const aud_interface* interface) {
    if (socket == AUD_SOCKET_INVALID) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    ip_mreqn request{};
    // A zeroed request with index 0 hands the choice of outgoing interface back to the kernel.
    request.imr_ifindex = interface ? static_cast<int>(interface->index) : 0;
    return check(setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request));
}

aud_error_t aud_socket_set_multicast_loop(aud_socket_t socket, int on) {
    return setFlag(socket, IPPROTO_IP, IP_MULTICAST_LOOP, on);
}

aud_error_t aud_socket_set_pktinfo(aud_socket_t socket, int on) {
    return setFlag(socket, IPPROTO_IP, IP_PKTINFO, on);
}

aud_error_t aud_socket_set_reuse_address(aud_socket_t socket, int on) {
    return setFlag(socket, SOL_SOCKET, SO_REUSEADDR, on);
}

aud_error_t aud_socket_set_reuse_port(aud_socket_t socket, int) {
    // The on argument is ignored and no system call is made, so a valid socket gets
    // AUD_ERR_NOTSUPPORTED.
    return socket == AUD_SOCKET_INVALID ? AUD_ERR_INVALIDPARAMETER : AUD_ERR_NOTSUPPORTED;
}

aud_error_t aud_socket_set_receive_buffer(aud_socket_t socket, int bytes) {
    // Zero and negative sizes are rejected here. Linux doubles the granted value for its own
    // bookkeeping, so reading SO_RCVBUF back may show twice what was asked.
    if (socket == AUD_SOCKET_INVALID || bytes <= 0) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    return check(setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes));
}

aud_error_t aud_socket_send(aud_socket_t socket, const void* data, size_t* length) {
    return aud_socket_sendto(socket, data, length, nullptr);
}

aud_error_t aud_socket_sendto(aud_socket_t socket, const void* data, size_t* length,
                              const aud_sockaddr* address) {
    if (socket == AUD_SOCKET_INVALID || !length || (!data && *length > 0)) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    // With no address the kernel sends to the connected peer; on an unconnected socket the call
    // then fails with the errno-mapped error.
    const sockaddr* to = address ? reinterpret_cast<const sockaddr*>(&address->in) : nullptr;
    const ssize_t n =
        sendto(socket, data, *length, MSG_NOSIGNAL, to, address ? lengthOf(address) : 0);
    if (n < 0) {
        return lastError();
    }
    *length = static_cast<size_t>(n);
    return AUD_SUCCESS;
}

aud_error_t aud_socket_recv(aud_socket_t socket, void* buffer, size_t* length) {
    return receiveFrom(socket, buffer, length, 0, nullptr);
}

aud_error_t aud_socket_peek(aud_socket_t socket, void* buffer, size_t* length) {
    // MSG_PEEK leaves the datagram queued, so the next aud_socket_recv returns the same bytes.
    return receiveFrom(socket, buffer, length, MSG_PEEK, nullptr);
}

aud_error_t aud_socket_recvfrom(aud_socket_t socket, void* buffer, size_t* length,
                                aud_sockaddr* address) {
    return receiveFrom(socket, buffer, length, 0, address);
}

aud_error_t aud_socket_recvmsg(aud_socket_t socket, void* buffer, size_t* length,
                               aud_socket_msginfo* info) {
    // Checked before the arguments, so even an invalid socket gets AUD_ERR_NOTINITIALISED while
    // the platform is not ready.
    if (!aud_platform_recvmsg_ready()) {
        return AUD_ERR_NOTINITIALISED;
    }
    if (socket == AUD_SOCKET_INVALID || !info) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    // Room for control messages, aligned so CMSG_FIRSTHDR can read cmsghdr in place; the payload
    // itself goes through receive like every other read.
    alignas(cmsghdr) unsigned char control[1024];
    sockaddr_in source{};
    msghdr message{};
    iovec vector{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const aud_error_t result = receive(socket, buffer, length, 0, &message, &vector);
    // A truncated datagram still carries its control data, so packet information is filled in and
    // AUD_ERR_MSGSIZE is passed on afterwards.
    if (result != AUD_SUCCESS && result != AUD_ERR_MSGSIZE) {
        return result;
    }
    // Cleared before the scan so bits from an earlier call on the same info do not survive.
    info->result_flags = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        // Control messages of other levels or types, or ones too short for an in_pktinfo, are
        // skipped. If several IP_PKTINFO messages arrive, the last one wins.
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO ||
            c->cmsg_len < CMSG_LEN(sizeof(in_pktinfo))) {
            continue;
        }
        in_pktinfo packet;
        // Copied out rather than cast, because CMSG_DATA need not be aligned for in_pktinfo.
        std::memcpy(&packet, CMSG_DATA(c), sizeof packet);
        if (info->flags & AUD_MSGINFO_DESTINATION) {
            aud_sockaddr local{};
            // IP_PKTINFO carries only the destination address, so the port comes from this
            // socket's own address; the lookup's result is not checked.
            aud_socket_get_local_address(socket, &local);
            aud_sockaddr_set(&info->destination, packet.ipi_addr.s_addr,
                             aud_sockaddr_get_port(&local));
            info->result_flags |= AUD_MSGINFO_DESTINATION;
        }
        if (info->flags & AUD_MSGINFO_INTERFACE) {
            info->interface_index = static_cast<uint32_t>(packet.ipi_ifindex);
            info->result_flags |= AUD_MSGINFO_INTERFACE;
        }
    }
    if (info->flags & AUD_MSGINFO_SOURCE) {
        std::memset(&info->source, 0, sizeof info->source);
        info->source.in = source;
        // The length is fixed at sizeof(sockaddr_in) rather than taken from msg_namelen as
        // receiveFrom does.
        info->source.length = sizeof(sockaddr_in);
        info->result_flags |= AUD_MSGINFO_SOURCE;
    }
    return result;
}
