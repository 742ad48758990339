#include "QtZEB_Device.h"

#include <QUdpSocket>

#include "VireoDevice.h"

QtZEB_Device::QtZEB_Device(int wait_ms, quint16 local_port, QObject* parent)
    : QObject(parent),
      m_socket(std::make_unique<QUdpSocket>()),
      m_wait_ms(wait_ms),
      m_local_port(local_port) {
    m_socket->bind(QHostAddress::Any, m_local_port);
    m_wait.setSingleShot(true);
    m_wait.setTimerType(Qt::PreciseTimer);
    connect(&m_wait, &QTimer::timeout, this, &QtZEB_Device::waitPassed);
    connect(m_socket.get(), &QUdpSocket::readyRead, this, &QtZEB_Device::readPending);
}

QtZEB_Device::~QtZEB_Device() {
    DropRequests();
    m_socket->disconnect(this);
    m_socket->disconnectFromHost();
    m_socket->close();
}

void QtZEB_Device::SetDevice(VireoDevice* device) {
    DropRequests();
    m_received.clear();
    // Qt ignores connectToHost on a connected socket, so let go of the old peer first.
    if (m_socket->state() != QAbstractSocket::BoundState) {
        m_socket->disconnectFromHost();
    }
    if (device && !device->getIpAddress().isNull()) {
        // Qt closes a bound socket when it disconnects: bind the local port again where it
        // can be bound, or the next device is talked to from an ephemeral port.
        if (m_socket->state() == QAbstractSocket::UnconnectedState) {
            m_socket->bind(QHostAddress::Any, m_local_port);
        }
        m_socket->connectToHost(device->getIpAddress(), kControlPort, QIODevice::ReadWrite);
    }
}

bool QtZEB_Device::SendText(const QString& text) {
    return m_socket->write(text.toLatin1()) != -1;
}

bool QtZEB_Device::SendFrame(const zeb::Frame& frame) {
    return m_socket->write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size())) != -1;
}

// A detached transport has no reply to wait for: its round ends at once, from the event loop.
void QtZEB_Device::AwaitReply() {
    m_awaiting = true;
    const bool connected = m_socket->state() == QAbstractSocket::ConnectedState;
    m_wait.start(connected ? m_wait_ms : 0);
    postDelivery();
}

void QtZEB_Device::StopAwaiting() {
    m_awaiting = false;
    m_wait.stop();
}

void QtZEB_Device::waitPassed() {
    if (m_awaiting) {
        m_awaiting = false;
        WaitEnded();
    }
}

// Every datagram is taken off the socket as it comes, so the socket's notifier is never left
// pending; those that come while no round waits are kept for the next round, oldest first.
void QtZEB_Device::readPending() {
    while (m_socket->state() == QAbstractSocket::ConnectedState &&
           m_socket->hasPendingDatagrams()) {
        zeb::Frame datagram;
        if (!readDatagram(datagram)) {
            datagram.clear();
        }
        if (m_received.size() == kMaxKept) {
            m_received.pop_front();
        }
        m_received.push_back(std::move(datagram));
    }
    postDelivery();
}

// Datagrams reach the exchange from the event loop, never from inside the socket's own
// signal, so that a handler may attach the transport elsewhere.
void QtZEB_Device::postDelivery() {
    if (m_awaiting && !m_received.empty() && !m_delivery_posted) {
        m_delivery_posted = true;
        QMetaObject::invokeMethod(this, &QtZEB_Device::deliver, Qt::QueuedConnection);
    }
}

// One datagram per round.
void QtZEB_Device::deliver() {
    m_delivery_posted = false;
    while (m_awaiting && !m_received.empty()) {
        const zeb::Frame datagram = std::move(m_received.front());
        m_received.pop_front();
        DatagramReceived(datagram);
    }
}

bool QtZEB_Device::readDatagram(zeb::Frame& datagram) {
    datagram.resize(size_t(qMax<qint64>(m_socket->pendingDatagramSize(), 0)));
    QHostAddress sender;
    quint16 sender_port = 0;
    const qint64 read = m_socket->readDatagram(reinterpret_cast<char*>(datagram.data()),
                                               qint64(datagram.size()), &sender, &sender_port);
    if (read <= 0) {
        return false;
    }
    datagram.resize(size_t(read));
    return true;
}
