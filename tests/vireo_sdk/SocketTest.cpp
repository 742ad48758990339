#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/aud_env.h"
#include "platform/aud_interface.h"
#include "platform/aud_log.h"
#include "platform/aud_socket.h"
#include "platform/aud_socket_set.h"
#include "util/aud_interface_lookup.h"

namespace {

aud_sockaddr loopback(uint16_t port) {
    aud_sockaddr address{};
    aud_sockaddr_set(&address, htonl(INADDR_LOOPBACK), port);
    return address;
}

class Sockets : public ::testing::Test {
protected:
    // Every test needs env_, whose log the network-sink tests use; ASSERT stops the test if the
    // environment cannot be made.
    void SetUp() override { ASSERT_EQ(aud_env_init(&env_), AUD_SUCCESS); }
    // Closes each socket still in sockets_ before releasing the environment, so tests that close a
    // socket early must pop it from sockets_.
    void TearDown() override {
        for (aud_socket_t& socket : sockets_) {
            aud_socket_close(&socket);
        }
        aud_env_release(env_);
    }

    // A socket bound to 127.0.0.1 on a free port; its address in *address.
    aud_socket_t bound(aud_sockaddr* address) {
        // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
        // returning void.
        aud_socket_t socket = AUD_SOCKET_INVALID;
        EXPECT_EQ(aud_socket_create(&socket, AF_INET), AUD_SUCCESS);
        aud_sockaddr any = loopback(0);
        EXPECT_EQ(aud_socket_bind(socket, &any), AUD_SUCCESS);
        // Reads back the port the system chose on bind, so callers can address this socket.
        EXPECT_EQ(aud_socket_get_local_address(socket, address), AUD_SUCCESS);
        // Recorded so TearDown closes it.
        sockets_.push_back(socket);
        return socket;
    }

    // Waits up to a second for socket to be readable.
    static bool readable(aud_socket_t socket) {
        // The set is cleared before use; select rewrites it to hold only ready sockets, hence the
        // contains check after it.
        aud_socket_set set;
        aud_socket_set_clear(&set);
        aud_socket_set_add(&set, socket);
        const aud_time second{1, 0};
        unsigned ready = 0;
        // True only when select succeeds within the second, reports exactly one ready socket, and
        // that socket is the one asked about.
        return aud_socket_select(&set, nullptr, nullptr, &second, &ready) == AUD_SUCCESS &&
               ready == 1 && aud_socket_set_contains(&set, socket);
    }

    aud_env* env_ = nullptr;
    std::vector<aud_socket_t> sockets_;
};

TEST_F(Sockets, TwoSocketsExchangeADatagram) {
    aud_sockaddr a_address;
    aud_sockaddr b_address;
    const aud_socket_t a = bound(&a_address);
    const aud_socket_t b = bound(&b_address);
    // 16 is the size of an IPv4 sockaddr_in.
    EXPECT_EQ(a_address.length, 16);
    // length is in-out: bytes to send going in, bytes sent coming out.
    size_t length = 5;
    ASSERT_EQ(aud_socket_sendto(a, "hello", &length, &b_address), AUD_SUCCESS);
    EXPECT_EQ(length, 5u);
    ASSERT_TRUE(readable(b));
    char buffer[32];
    // Reset before each receive, since the previous call left the received size in it.
    length = sizeof buffer;
    aud_sockaddr from{};
    ASSERT_EQ(aud_socket_recvfrom(b, buffer, &length, &from), AUD_SUCCESS);
    EXPECT_EQ(std::string(buffer, length), "hello");
    // The reported source must match the sender's bound address, port included.
    EXPECT_TRUE(aud_sockaddr_equal(&from, &a_address));

    ASSERT_EQ(aud_socket_set_blocking(b, false), AUD_SUCCESS);
    length = sizeof buffer;
    // With the queue empty, a non-blocking receive reports AUD_ERR_TIMEDOUT rather than blocking.
    EXPECT_EQ(aud_socket_recv(b, buffer, &length), AUD_ERR_TIMEDOUT);
}

TEST_F(Sockets, DatagramLargerThanTheBufferGivesMessageSize) {
    aud_sockaddr a_address;
    aud_sockaddr b_address;
    const aud_socket_t a = bound(&a_address);
    const aud_socket_t b = bound(&b_address);
    const std::string big(100, 'x');
    size_t length = big.size();
    ASSERT_EQ(aud_socket_sendto(a, big.data(), &length, &b_address), AUD_SUCCESS);
    ASSERT_TRUE(readable(b));
    char buffer[10];
    length = sizeof buffer;
    // Peeking a 100-byte datagram into 10 bytes reports AUD_ERR_MSGSIZE and leaves the datagram
    // queued, which the following recv relies on.
    EXPECT_EQ(aud_socket_peek(b, buffer, &length), AUD_ERR_MSGSIZE);
    length = sizeof buffer;
    // The truncating recv still fills the buffer: length comes back as 10 and the bytes are the
    // first ten 'x'.
    EXPECT_EQ(aud_socket_recv(b, buffer, &length), AUD_ERR_MSGSIZE);
    EXPECT_EQ(length, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length), std::string(10, 'x'));
}

TEST_F(Sockets, RecvmsgReportsSourceDestinationAndArrivalIndex) {
    aud_sockaddr a_address;
    aud_sockaddr b_address;
    const aud_socket_t a = bound(&a_address);
    const aud_socket_t b = bound(&b_address);
    // Packet info must be on before recvmsg can report the destination address and the arrival
    // interface.
    ASSERT_EQ(aud_socket_set_pktinfo(b, 1), AUD_SUCCESS);
    size_t length = 3;
    ASSERT_EQ(aud_socket_sendto(a, "abc", &length, &b_address), AUD_SUCCESS);
    ASSERT_TRUE(readable(b));
    aud_socket_msginfo info{};
    info.flags = AUD_MSGINFO_SOURCE | AUD_MSGINFO_DESTINATION | AUD_MSGINFO_INTERFACE;
    // Preset to nonzero so the check below proves recvmsg overwrites result_flags rather than
    // adding to them.
    info.result_flags = 0xFF;
    char buffer[16];
    length = sizeof buffer;
    ASSERT_EQ(aud_socket_recvmsg(b, buffer, &length, &info), AUD_SUCCESS);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(info.result_flags,
              unsigned{AUD_MSGINFO_SOURCE | AUD_MSGINFO_DESTINATION | AUD_MSGINFO_INTERFACE});
    EXPECT_TRUE(aud_sockaddr_equal(&info.source, &a_address));
    EXPECT_TRUE(aud_sockaddr_equal(&info.destination, &b_address));
    EXPECT_EQ(info.interface_index, if_nametoindex("lo"));

    // Asking only for the source must yield only the source bit in result_flags.
    info.flags = AUD_MSGINFO_SOURCE;
    length = 3;
    ASSERT_EQ(aud_socket_sendto(a, "def", &length, &b_address), AUD_SUCCESS);
    ASSERT_TRUE(readable(b));
    length = sizeof buffer;
    ASSERT_EQ(aud_socket_recvmsg(b, buffer, &length, &info), AUD_SUCCESS);
    EXPECT_EQ(info.result_flags, unsigned{AUD_MSGINFO_SOURCE});
    // An invalid handle is refused as a parameter error.
    EXPECT_EQ(aud_socket_recvmsg(AUD_SOCKET_INVALID, buffer, &length, &info),
              AUD_ERR_INVALIDPARAMETER);
}

// An index past 8 bits comes back whole: multicast looped back on an interface of index 300.
TEST_F(Sockets, RecvmsgReportsALargeArrivalIndex) {
    ASSERT_EQ(std::system("ip link add idx0 index 300 type veth peer name idx0-p && "
                          "ip addr add 192.0.2.201/32 dev idx0 && ip link set idx0-p up && "
                          "ip link set idx0 up multicast on"),
              0);
    aud_interface wide{};
    ASSERT_EQ(aud_interface_find_by_index(&wide, 300), AUD_SUCCESS);
    aud_socket_t receiver = AUD_SOCKET_INVALID;
    ASSERT_EQ(aud_socket_create(&receiver, AF_INET), AUD_SUCCESS);
    sockets_.push_back(receiver);
    aud_sockaddr any{};
    ASSERT_EQ(aud_sockaddr_set_any(&any, AF_INET, 9875), AUD_SUCCESS);
    ASSERT_EQ(aud_socket_bind(receiver, &any), AUD_SUCCESS);
    ASSERT_EQ(aud_socket_set_pktinfo(receiver, 1), AUD_SUCCESS);
    aud_sockaddr group{};
    ASSERT_EQ(aud_sockaddr_from_string(&group, AF_INET, "239.255.10.98", 9875), AUD_SUCCESS);
    // Joins the group on the index-300 interface, so looped-back datagrams arrive there.
    ASSERT_EQ(aud_socket_join_group(receiver, &group, &wide), AUD_SUCCESS);

    aud_socket_t sender = AUD_SOCKET_INVALID;  // from 192.0.2.201: not loopback's address
    ASSERT_EQ(aud_socket_create(&sender, AF_INET), AUD_SUCCESS);
    sockets_.push_back(sender);
    ASSERT_EQ(aud_socket_set_multicast_interface(sender, &wide), AUD_SUCCESS);
    // Loopback is on so the sender's own host delivers its multicast to the receiver.
    ASSERT_EQ(aud_socket_set_multicast_loop(sender, 1), AUD_SUCCESS);
    size_t length = 3;
    ASSERT_EQ(aud_socket_sendto(sender, "abc", &length, &group), AUD_SUCCESS);
    ASSERT_TRUE(readable(receiver));
    aud_socket_msginfo info{};
    info.flags = AUD_MSGINFO_INTERFACE;
    char buffer[16];
    length = sizeof buffer;
    ASSERT_EQ(aud_socket_recvmsg(receiver, buffer, &length, &info), AUD_SUCCESS);
    EXPECT_EQ(info.result_flags, unsigned{AUD_MSGINFO_INTERFACE});
    // Index 300 does not fit in 8 bits, so this fails if the index is narrowed anywhere on the
    // way.
    EXPECT_EQ(info.interface_index, 300u);
    // Removing idx0 also removes its veth peer idx0-p.
    EXPECT_EQ(std::system("ip link del idx0"), 0);
}

TEST_F(Sockets, MulticastOnLoopbackByIndex) {
    aud_interface lo{};
    ASSERT_EQ(aud_interface_find_loopback(&lo), AUD_SUCCESS);
    aud_socket_t receiver = AUD_SOCKET_INVALID;
    ASSERT_EQ(aud_socket_create(&receiver, AF_INET), AUD_SUCCESS);
    sockets_.push_back(receiver);
    ASSERT_EQ(aud_socket_set_reuse_address(receiver, 1), AUD_SUCCESS);
    // The test expects reuse-port to be unsupported here, while reuse-address succeeds.
    EXPECT_EQ(aud_socket_set_reuse_port(receiver, 1), AUD_ERR_NOTSUPPORTED);
    aud_sockaddr any{};
    ASSERT_EQ(aud_sockaddr_set_any(&any, AF_INET, 9875), AUD_SUCCESS);
    ASSERT_EQ(aud_socket_bind(receiver, &any), AUD_SUCCESS);
    aud_sockaddr group{};
    ASSERT_EQ(aud_sockaddr_from_string(&group, AF_INET, "239.255.10.99", 9875), AUD_SUCCESS);
    ASSERT_EQ(aud_socket_join_group(receiver, &group, &lo), AUD_SUCCESS);

    aud_sockaddr sender_address;
    const aud_socket_t sender = bound(&sender_address);
    ASSERT_EQ(aud_socket_set_multicast_interface(sender, &lo), AUD_SUCCESS);
    ASSERT_EQ(aud_socket_set_multicast_loop(sender, 1), AUD_SUCCESS);
    size_t length = 4;
    ASSERT_EQ(aud_socket_sendto(sender, "sap!", &length, &group), AUD_SUCCESS);
    ASSERT_TRUE(readable(receiver));
    char buffer[8];
    length = sizeof buffer;
    ASSERT_EQ(aud_socket_recv(receiver, buffer, &length), AUD_SUCCESS);
    EXPECT_EQ(std::string(buffer, length), "sap!");

    EXPECT_EQ(aud_socket_leave_group(receiver, &group, &lo), AUD_SUCCESS);
    // nullptr resets the outgoing multicast interface and is accepted.
    EXPECT_EQ(aud_socket_set_multicast_interface(sender, nullptr), AUD_SUCCESS);
}

TEST_F(Sockets, NonMulticastGroupIsRefusedBeforeAnySystemCall) {
    aud_sockaddr plain = loopback(9875);
    // 1000 is no open descriptor: a system call would fail with 42 instead.
    ASSERT_EQ(fcntl(1000, F_GETFD), -1);
    // A unicast address is refused as a parameter error, without touching the descriptor.
    EXPECT_EQ(aud_socket_join_group(1000, &plain, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_socket_leave_group(1000, &plain, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_socket_join_group(1000, nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    aud_sockaddr group{};
    aud_sockaddr_from_string(&group, AF_INET, "239.255.10.99", 0);
    // With a real multicast group the checks pass and the call reaches the descriptor, which
    // yields AUD_ERR_NOTSOCK.
    EXPECT_EQ(aud_socket_join_group(1000, &group, nullptr), AUD_ERR_NOTSOCK);
}

TEST_F(Sockets, ConnectedSocketReportsARefusedPortAsReset) {
    aud_sockaddr closed_address;
    aud_socket_t closed = bound(&closed_address);
    // Closing frees the port, so nothing listens at closed_address afterwards.
    aud_socket_close(&closed);
    // Drops the copy in sockets_ so TearDown does not close that descriptor number again, which a
    // later socket may reuse.
    sockets_.pop_back();

    aud_socket_t connected = AUD_SOCKET_INVALID;
    ASSERT_EQ(aud_socket_create_connected(&connected, &closed_address), AUD_SUCCESS);
    sockets_.push_back(connected);
    ASSERT_EQ(aud_socket_set_blocking(connected, false), AUD_SUCCESS);
    size_t length = 4;
    // The send itself succeeds; the refusal from the closed port arrives later and makes the
    // socket readable.
    ASSERT_EQ(aud_socket_send(connected, "ping", &length), AUD_SUCCESS);
    ASSERT_TRUE(readable(connected));
    char buffer[8];
    length = sizeof buffer;
    // A connected socket reports the refusal on the next receive as AUD_ERR_CONNRESET.
    EXPECT_EQ(aud_socket_recv(connected, buffer, &length), AUD_ERR_CONNRESET);

    length = 4;
    ASSERT_EQ(aud_socket_send(connected, "ping", &length), AUD_SUCCESS);
    ASSERT_TRUE(readable(connected));
    length = 4;
    // After a second refusal arrives, the pending error is reported by the next send instead.
    EXPECT_EQ(aud_socket_send(connected, "ping", &length), AUD_ERR_CONNRESET);
}

TEST_F(Sockets, UnconnectedSocketNeverReportsARefusal) {
    aud_sockaddr closed_address;
    aud_socket_t closed = bound(&closed_address);
    aud_socket_close(&closed);
    sockets_.pop_back();
    aud_sockaddr own;
    const aud_socket_t socket = bound(&own);
    ASSERT_EQ(aud_socket_set_blocking(socket, false), AUD_SUCCESS);
    size_t length = 4;
    ASSERT_EQ(aud_socket_sendto(socket, "ping", &length, &closed_address), AUD_SUCCESS);
    // 20 ms gives the refusal time to arrive before the receive below.
    usleep(20000);
    char buffer[8];
    length = sizeof buffer;
    // An unconnected socket gets no error: the receive just finds nothing and reports
    // AUD_ERR_TIMEDOUT.
    EXPECT_EQ(aud_socket_recv(socket, buffer, &length), AUD_ERR_TIMEDOUT);
    length = 4;
    EXPECT_EQ(aud_socket_sendto(socket, "ping", &length, &closed_address), AUD_SUCCESS);
}

TEST_F(Sockets, ArgumentChecks) {
    // create requires *socket to start as AUD_SOCKET_INVALID; a handle of 5 is refused.
    aud_socket_t socket = 5;
    EXPECT_EQ(aud_socket_create(&socket, AF_INET), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_socket_close(nullptr), AUD_ERR_INVALIDPARAMETER);
    aud_socket_t none = AUD_SOCKET_INVALID;
    // Closing an already invalid handle is a no-op that succeeds.
    EXPECT_EQ(aud_socket_close(&none), AUD_SUCCESS);
    aud_sockaddr address = loopback(1);
    char buffer[4];
    size_t length = sizeof buffer;
    // Every call in the list runs while the list is built, before the loop checks any result, and
    // each must refuse the invalid handle.
    for (aud_error_t result :
         {aud_socket_bind(none, &address), aud_socket_connect(none, &address),
          aud_socket_set_blocking(none, true), aud_socket_set_pktinfo(none, 1),
          aud_socket_set_multicast_loop(none, 1), aud_socket_set_reuse_address(none, 1),
          aud_socket_set_reuse_port(none, 1), aud_socket_set_multicast_interface(none, nullptr),
          aud_socket_send(none, buffer, &length), aud_socket_recv(none, buffer, &length),
          aud_socket_get_local_address(none, &address),
          aud_socket_set_receive_buffer(none, AUD_SOCKET_RACK_RECEIVE_BUFFER)}) {
        EXPECT_EQ(result, AUD_ERR_INVALIDPARAMETER);
    }
}

TEST_F(Sockets, RackReceiveBufferKeepsABurstThatTheDefaultDrops) {
    aud_sockaddr address;
    const aud_socket_t receiver = bound(&address);
    ASSERT_EQ(aud_socket_set_receive_buffer(receiver, AUD_SOCKET_RACK_RECEIVE_BUFFER), AUD_SUCCESS);
    int granted = 0;
    socklen_t length = sizeof granted;
    ASSERT_EQ(getsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
    // The system may cap the buffer (rmem_max); the test cannot show anything then and is skipped.
    if (granted < AUD_SOCKET_RACK_RECEIVE_BUFFER) {
        GTEST_SKIP() << "the system grants " << granted << " bytes (rmem_max)";
    }
    aud_sockaddr from;
    const aud_socket_t sender = bound(&from);
    // About 2.3 MB as the kernel counts it, ten times the default buffer; nobody reads meanwhile.
    constexpr int kBurst = 1000;
    char datagram[1000] = {};
    // All 1000 datagrams are sent before any read, so they must all fit in the receive buffer at
    // once.
    for (int i = 0; i < kBurst; ++i) {
        size_t size = sizeof datagram;
        ASSERT_EQ(aud_socket_sendto(sender, datagram, &size, &address), AUD_SUCCESS);
    }
    ASSERT_EQ(aud_socket_set_blocking(receiver, false), AUD_SUCCESS);
    int received = 0;
    // Drains without blocking until a receive fails, which happens once the queue is empty.
    for (;;) {
        size_t size = sizeof datagram;
        if (aud_socket_recv(receiver, datagram, &size) != AUD_SUCCESS) {
            break;
        }
        ++received;
    }
    EXPECT_EQ(received, kBurst);
}

TEST_F(Sockets, SelectKeepsOnlyReadySocketsAndRejectsClosedOnes) {
    aud_sockaddr a_address;
    aud_sockaddr b_address;
    const aud_socket_t a = bound(&a_address);
    const aud_socket_t b = bound(&b_address);
    aud_socket_set set;
    aud_socket_set_clear(&set);
    aud_socket_set_add(&set, a);
    aud_socket_set_add(&set, b);
    // The duplicate add of b and the invalid handle still count as requests but do not add
    // members: 4 requests, 2 members.
    aud_socket_set_add(&set, b);
    aud_socket_set_add(&set, AUD_SOCKET_INVALID);
    EXPECT_EQ(set.requests, 4u);
    EXPECT_EQ(set.count, 2u);
    size_t length = 1;
    ASSERT_EQ(aud_socket_sendto(a, "x", &length, &b_address), AUD_SUCCESS);
    const aud_time wait{1, 0};
    unsigned ready = 0;
    // Only b has data, so select leaves b in the set and removes a.
    ASSERT_EQ(aud_socket_select(&set, nullptr, nullptr, &wait, &ready), AUD_SUCCESS);
    EXPECT_EQ(ready, 1u);
    EXPECT_TRUE(aud_socket_set_contains(&set, b));
    EXPECT_FALSE(aud_socket_set_contains(&set, a));

    aud_socket_set_clear(&set);
    aud_socket_set_add(&set, 1000);
    // A descriptor that is not open makes select fail with AUD_ERR_NOTSOCK.
    EXPECT_EQ(aud_socket_select(&set, nullptr, nullptr, &wait, &ready), AUD_ERR_NOTSOCK);
}

TEST_F(Sockets, SocketSetHoldsHighDescriptors) {
    aud_sockaddr a_address;
    aud_sockaddr b_address;
    const aud_socket_t a = bound(&a_address);
    const aud_socket_t b = bound(&b_address);
    // Duplicates b at a descriptor of 1500 or more, beyond the 1024 an fd_set holds, so the set
    // must store such descriptors.
    const int high = fcntl(b, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1500) << "the descriptor limit is below 1500";
    size_t length = 1;
    ASSERT_EQ(aud_socket_sendto(a, "x", &length, &b_address), AUD_SUCCESS);
    // The duplicate shares b's socket, so the datagram sent to b makes it readable.
    EXPECT_TRUE(readable(high));
    // The duplicate is not in sockets_, so it is closed here.
    close(high);
}

TEST_F(Sockets, NetworkLogSinkSplitsLongTextIntoDatagrams) {
    aud_sockaddr receiver_address;
    const aud_socket_t receiver = bound(&receiver_address);
    aud_log* log = aud_env_log(env_);
    // Destination slot 0 sends log text to the receiver socket.
    ASSERT_EQ(aud_log_set_network(log, 0, &receiver_address), AUD_SUCCESS);
    aud_log_set_threshold(log, AUD_LOG_SINK_NETWORK, AUD_LOG_ERROR);
    const std::string text(2000, 't');
    aud_log_printf(log, AUD_LOG_ERROR, "%s", text.c_str());
    std::string joined;
    std::vector<size_t> sizes;
    // Stops after two datagrams, or when one second passes without another.
    while (sizes.size() < 2 && readable(receiver)) {
        char buffer[2048];
        size_t length = sizeof buffer;
        ASSERT_EQ(aud_socket_recv(receiver, buffer, &length), AUD_SUCCESS);
        const std::string datagram(buffer, length);
        // Each datagram starts with the 3-byte level prefix " E "; the text after it is joined for
        // comparison.
        ASSERT_EQ(datagram.substr(0, 3), " E ");
        sizes.push_back(length);
        joined += datagram.substr(3);
    }
    // The first datagram fills AUD_LOG_DATAGRAM_SIZE and carries 1455 text characters; the second
    // carries the remaining 545 plus the prefix, 548 bytes.
    EXPECT_EQ(sizes, (std::vector<size_t>{AUD_LOG_DATAGRAM_SIZE, 2000 - 1455 + 3}));
    EXPECT_EQ(joined, text);
    // Clears slot 0 so the environment stops logging to the receiver.
    aud_log_set_network(log, 0, nullptr);
}

// Log callback that records each text, with the length it was given, in the vector passed as
// context.
void countCalls(void* context, const char*, unsigned, const char* text, size_t length) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(text, length);
}

TEST_F(Sockets, NetworkLogSinkDropsADestinationThatIsNoSocket) {
    aud_log* log = aud_env_log(env_);
    std::vector<std::string> lines;
    log->callback = countCalls;
    log->callback_context = &lines;
    aud_log_set_threshold(log, AUD_LOG_SINK_CALLBACK, AUD_LOG_ERROR);
    aud_log_set_threshold(log, AUD_LOG_SINK_NETWORK, AUD_LOG_ERROR);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // A pipe's read end placed straight into destination slot 1 stands as a descriptor that is not
    // a socket.
    log->destinations[1].socket = pipe_ends[0];
    log->destinations[1].address = loopback(9);
    aud_log_printf(log, AUD_LOG_ERROR, "first");
    // Sending the first message fails on the pipe, and the sink then sets the slot to
    // AUD_SOCKET_INVALID.
    EXPECT_EQ(log->destinations[1].socket, AUD_SOCKET_INVALID);
    // The callback gets the message itself and then the notice that network logging is disabled,
    // in that order.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], "aud_log: bad network logging socket " + std::to_string(pipe_ends[0]) +
                            " - network logging disabled: NOTSOCK (42)");
    close(pipe_ends[1]);
}

}  // namespace
