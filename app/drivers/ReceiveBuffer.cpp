/*
 * Sets the receive-buffer option on every socket it is given, but logs the asked and granted sizes
 * only on the first call in the process; the atomic exchange keeps that true across threads.
 */
#include "ReceiveBuffer.h"

#include <QAbstractSocket>
#include <QLoggingCategory>

#include <atomic>

#include "platform/aud_socket.h"

void growReceiveBuffer(QAbstractSocket& socket, const QLoggingCategory& category) {
    static std::atomic<bool> logged{false};
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                           int(AUD_SOCKET_RACK_RECEIVE_BUFFER));
    if (!logged.exchange(true)) {
        qCInfo(category).noquote()
            << QStringLiteral("UDP receive buffers: %1 bytes asked, %2 granted")
                   .arg(int(AUD_SOCKET_RACK_RECEIVE_BUFFER))
                   .arg(
                       socket.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt());
    }
}
