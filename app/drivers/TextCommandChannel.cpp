/*
 * Sends queued text commands over one UDP socket, one at a time. pump() takes the first command
 * under the caller's mutex, lets claim() accept or drop it, sends it and starts the single-shot
 * reply timer. While m_waiting is set, no other command goes out. Each non-empty datagram that
 * arrives is passed on through datagram(). The receiver ends the wait with endWaitFrom() when the
 * sender matches, or with cancelWait(). close() drops the queue, the wait and the socket.
 */
#include "TextCommandChannel.h"

#include "DatagramRead.h"
#include "PeerLogLimit.h"
#include "PeerText.h"
#include "ReceiveBuffer.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <QUdpSocket>

namespace {

QString describe(const QHostAddress& address) {
    // A null address is written as marker text, so a log line never shows an empty sender.
    return address.isNull() ? QStringLiteral("(no address)") : address.toString();
}

}  // namespace

TextCommandChannel::TextCommandChannel(int reply_ms, Category category, PeerLogLimit& peer_log,
                                       QObject* parent)
    : QObject(parent),
      m_reply_ms(reply_ms),
      m_category(category),
      m_peer_log(peer_log),
      m_reply_timer(new QTimer(this)) {
    m_reply_timer->setObjectName(QStringLiteral("replyTimer"));
    m_reply_timer->setSingleShot(true);
    // A coarse timer may end the wait 5 % early.
    m_reply_timer->setTimerType(Qt::PreciseTimer);
}

void TextCommandChannel::open(quint16 local_port) {
    // Clearing the wait here means a wait left over from before open() does not block pump().
    m_waiting = false;
    m_awaiting_address.clear();
    m_socket = new QUdpSocket(this);
    if (!m_socket->bind(QHostAddress::AnyIPv4, local_port)) {
        qCWarning(m_category).noquote()
            << QStringLiteral("command socket: UDP port %1 refused (%2); using another")
                   .arg(local_port)
                   .arg(m_socket->errorString());
        // Port 0 lets the system choose a free port, so commands can still be sent.
        m_socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    }
    growReceiveBuffer(*m_socket, m_category());
    connect(m_socket, &QUdpSocket::readyRead, this, &TextCommandChannel::readPending);
}

void TextCommandChannel::close() {
    m_reply_timer->stop();
    m_queue.clear();
    m_waiting = false;
    m_awaiting_address.clear();
    if (m_socket) {
        // The socket is disconnected before it is deleted, so no readPending() arrives for it
        // afterwards.
        m_socket->disconnect(this);
        m_socket->close();
        delete m_socket;
        m_socket = nullptr;
    }
}

void TextCommandChannel::pump(QMutex& mutex, const std::function<bool(const UdpCommand&)>& claim) {
    // Only one command is in flight at a time; a missing socket means open() has not run or
    // close() has.
    if (m_queue.isEmpty() || m_waiting || !m_socket) {
        return;
    }
    QMutexLocker lock(&mutex);
    const UdpCommand command = m_queue.takeFirst();
    // The command has already been taken from the queue, so a refused one is dropped: nothing is
    // sent, no wait begins, and the next pump() tries the next command.
    if (!claim(command)) {
        qCInfo(m_category).noquote()
            << QStringLiteral("text command for %1 dropped: no such device")
                   .arg(escapePeerText(command.device_name));
        return;
    }
    // endWaitFrom() compares each reply's sender with this address.
    m_awaiting_address = command.address;
    m_waiting = true;
    m_socket->writeDatagram(command.data, command.address, command.port);
    // The caller's mutex covers claim() and the send; the timer starts after it is released.
    lock.unlock();
    m_reply_timer->start(m_reply_ms);
}

void TextCommandChannel::readPending() {
    readEachDatagram(m_socket, [this](QHostAddress& sender, QByteArray& bytes) {
        // Empty datagrams are never emitted. m_peer_log returns a null line when it holds the
        // warning back.
        if (bytes.isEmpty()) {
            const QString line = m_peer_log.admit(
                sender, PeerLine::EmptyReply,
                QStringLiteral("reply from %1: empty datagram").arg(describe(sender)));
            if (!line.isNull()) {
                qCWarning(m_category).noquote() << line;
            }
            return;
        }
        emit datagram(sender, bytes);
    });
}

void TextCommandChannel::endWait() {
    m_waiting = false;
    m_awaiting_address.clear();
}

void TextCommandChannel::cancelWait() {
    m_reply_timer->stop();
    endWait();
}

bool TextCommandChannel::endWaitFrom(const QHostAddress& sender) {
    if (!m_waiting || sender.toIPv4Address() == 0 ||
        sender.toIPv4Address() != m_awaiting_address.toIPv4Address()) {
        return false;
    }
    // Stops the reply timer as well as clearing the wait.
    cancelWait();
    return true;
}
