/*
 * Tests the QtZEB_Device transport against fake devices and against a raw UDP peer. It checks
 * which device a request reaches after SetDevice, which local port requests leave from, how a
 * detached transport fails, and how text replies are read. The Transport fixture comes from
 * DeviceFixture, which supplies m_fake, m_record, m_transport and the exchange and sends helpers.
 * RawPeer binds its own socket where the device would be, so a test can write any bytes back. Each
 * RawPeer test calls learnTransportAddress first, because the peer can only reply once it has seen
 * a datagram from the transport.
 */
#include <QElapsedTimer>
#include <QUdpSocket>

#include "DeviceFixture.h"

namespace {

using Header = qz_msgs::header_t;

class Transport : public DeviceFixture {};

// The first exchange goes to m_fake and the second to the new device. sends(1) staying at 1 shows
// the second did not go to the old one. waitForDatagrams keeps other's log from being read before
// its datagram lands.
TEST_F(Transport, ChangingDeviceTalksOnlyToTheNewOne) {
    sim::FakeDevice other("127.0.0.2");
    ASSERT_TRUE(other.start());
    VireoDevice second;
    second.setIpAddress(QHostAddress(QStringLiteral("127.0.0.2")));
    amp_t reply;
    ASSERT_EQ(exchange(m_transport, Header::MSG_GET_REQ, amp_t(), reply), 0);
    m_transport.SetDevice(&second);
    ASSERT_EQ(exchange(m_transport, Header::MSG_GET_REQ, amp_t(), reply), 0);
    EXPECT_EQ(sends(1), 1u);
    EXPECT_TRUE(other.waitForDatagrams(1, std::chrono::milliseconds(500)));
    EXPECT_EQ(other.log().size(), 1u);
}

TEST_F(Transport, RequestsLeaveFromLocalPort6) {
    amp_t reply;
    ASSERT_EQ(exchange(m_transport, Header::MSG_GET_REQ, amp_t(), reply), 0);
    ASSERT_EQ(sends(1), 1u);
    // The fake logs each datagram's source port, and the first one must come from
    // kDefaultLocalPort.
    EXPECT_EQ(m_fake.log()[0].from_port, QtZEB_Device::kDefaultLocalPort);
}

// Detaching closes Qt's socket; each device opened afterwards still hears from port 6.
TEST_F(Transport, DevicesOpenedInTurnHearFromLocalPort6) {
    sim::FakeDevice other("127.0.0.2");
    ASSERT_TRUE(other.start());
    VireoDevice second;
    second.setIpAddress(QHostAddress(QStringLiteral("127.0.0.2")));
    amp_t reply;
    // Each pass detaches before reattaching, so the socket is closed and opened again. The order
    // second, m_record, second gives m_fake one exchange and other two, which is what the two
    // counts below check.
    for (VireoDevice* device : {&second, &m_record, &second}) {
        m_transport.SetDevice(nullptr);
        m_transport.SetDevice(device);
        ASSERT_EQ(exchange(m_transport, Header::MSG_GET_REQ, amp_t(), reply), 0);
    }
    ASSERT_EQ(sends(1), 1u);
    ASSERT_TRUE(other.waitForDatagrams(2, std::chrono::milliseconds(500)));
    for (const sim::LoggedDatagram& datagram : m_fake.log()) {
        EXPECT_EQ(datagram.from_port, QtZEB_Device::kDefaultLocalPort);
    }
    for (const sim::LoggedDatagram& datagram : other.log()) {
        EXPECT_EQ(datagram.from_port, QtZEB_Device::kDefaultLocalPort);
    }
}

TEST_F(Transport, DetachedTransportFailsAtOnce) {
    VireoDevice without_address;
    // The static_cast lets the braced list deduce VireoDevice* for both entries, a null one and
    // one with no address.
    for (VireoDevice* device : {static_cast<VireoDevice*>(nullptr), &without_address}) {
        m_transport.SetDevice(device);
        ClogCapture log;
        QElapsedTimer clock;
        clock.start();
        amp_t reply;
        // Result 1 and ten "No response." lines mean all ten wait rounds ran. The elapsed check
        // below shows they were not waited out.
        EXPECT_EQ(exchange(m_transport, Header::MSG_GET_REQ, amp_t(), reply), 1);
        EXPECT_LT(clock.elapsed(), kReplyWaitMs);
        EXPECT_EQ(log.count("No response."), 10);
    }
    EXPECT_EQ(sends(), 0u);
}

// A peer of the test's own, so it can send what it likes.
class RawPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            m_peer.bind(QHostAddress(QStringLiteral("127.0.0.3")), QtZEB_Device::kControlPort));
        m_record.setIpAddress(QHostAddress(QStringLiteral("127.0.0.3")));
        m_transport.SetDevice(&m_record);
    }

    // A first, unanswered text request tells the peer where the transport sends from.
    void learnTransportAddress() {
        QString reply;
        // The peer does not answer, so the exchange returns 1. The datagram it sent is then read
        // only for its sender address and port.
        EXPECT_EQ(exchange(m_transport, QStringLiteral("VERSION\r"), reply), 1);
        ASSERT_TRUE(m_peer.waitForReadyRead(1000));
        // Sizing the buffer to pendingDatagramSize lets readDatagram take the whole datagram in
        // one read.
        QByteArray datagram(int(m_peer.pendingDatagramSize()), 0);
        m_peer.readDatagram(datagram.data(), datagram.size(), &m_from, &m_from_port);
    }

    void reply(const QByteArray& bytes) { m_peer.writeDatagram(bytes, m_from, m_from_port); }

    QUdpSocket m_peer;
    QHostAddress m_from;
    quint16 m_from_port = 0;
    VireoDevice m_record;
    QtZEB_Device m_transport{kSilenceWaitMs};
};

TEST_F(RawPeer, TextWaitSkipsALateFrame) {
    learnTransportAddress();
    // This binary frame is queued ahead of the text answer. The text wait has to pass over it and
    // return the ACK line.
    const char frame[] = {0x00, 0x08, 0x08, 0x03, 0x10, 0x01, 0x18, 0x01, 0x20, 0x01, 0, 0, 0, 0};
    reply(QByteArray(frame, sizeof frame));
    reply("ACK SAVEPRESET 2");
    QString text;
    EXPECT_EQ(exchange(m_transport, QStringLiteral("SAVEPRESET 2\r"), text), 0);
    EXPECT_EQ(text, QStringLiteral("ACK SAVEPRESET 2"));
}

TEST_F(RawPeer, TextStopsAtTheFirstZeroByte) {
    learnTransportAddress();
    // The explicit length of 20 keeps the zero byte and the junk in the datagram: 15 characters of
    // "ACK VERSION=1.2", 1 zero byte and 4 of "junk". The text must end at the zero.
    reply(QByteArray("ACK VERSION=1.2\0junk", 20));
    QString text;
    EXPECT_EQ(exchange(m_transport, QStringLiteral("VERSION\r"), text), 0);
    EXPECT_EQ(text, QStringLiteral("ACK VERSION=1.2"));
}

TEST_F(RawPeer, EarlierDatagramIsReadByTheNextReceive) {
    learnTransportAddress();
    // An ACK reply to sequence number 1 that arrives before the request is sent.
    const uint8_t head[] = {0x00, 0x08, 0x08, 0x03, 0x10, 0x05, 0x18, 0x01, 0x20, 0x01};
    zeb::Frame frame(head, head + sizeof head);
    const uint32_t crc = zeb::ZEB_Device::Crc32(frame.data(), frame.size());
    // The CRC is appended most significant byte first, with shifts 24, 16, 8 and 0.
    for (int shift = 24; shift >= 0; shift -= 8) {
        frame.push_back(uint8_t(crc >> shift));
    }
    // The reply is written before the exchange sends its request, so it already waits in the
    // socket buffer, and the exchange must still accept it.
    reply(QByteArray(reinterpret_cast<const char*>(frame.data()), int(frame.size())));
    amp_t reply_amp;
    EXPECT_EQ(exchange(m_transport, Header::MSG_GET_REQ, amp_t(), reply_amp), 0);
}

}  // namespace
