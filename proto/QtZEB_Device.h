#pragma once

#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <deque>
#include <memory>

#include "ZEB_Device.h"

class QUdpSocket;
class VireoDevice;

// The UDP transport to one device's control port. The socket's connection is the only
// record of the attached device. Replies come in on the socket's readyRead and each round's
// wait ends on a timer, so nothing here blocks the thread it runs on.
class QtZEB_Device : public QObject, public zeb::ZEB_Device {
    Q_OBJECT
public:
    static constexpr quint16 kControlPort = 49494;
    static constexpr int kDefaultWaitMs = 1000;
    static constexpr quint16 kDefaultLocalPort = 6;

    explicit QtZEB_Device(int wait_ms = kDefaultWaitMs, quint16 local_port = kDefaultLocalPort,
                          QObject* parent = nullptr);
    ~QtZEB_Device() override;

    // Attaches to the device's address, port 49494; null (or a device without an address)
    // detaches. Requests queued for the device before are dropped unanswered.
    void SetDevice(VireoDevice* device);

protected:
    bool SendText(const QString& text) override;
    bool SendFrame(const zeb::Frame& frame) override;
    void AwaitReply() override;
    void StopAwaiting() override;

private:
    void readPending();
    void postDelivery();
    void deliver();
    bool readDatagram(zeb::Frame& datagram);
    void waitPassed();

    // Datagrams kept for the next round at most; a device's late replies, not a flood.
    static constexpr size_t kMaxKept = 64;

    std::unique_ptr<QUdpSocket> m_socket;
    std::deque<zeb::Frame> m_received;
    QTimer m_wait;
    bool m_awaiting = false;
    bool m_delivery_posted = false;
    int m_wait_ms;
    quint16 m_local_port;
};
