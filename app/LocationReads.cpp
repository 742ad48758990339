/*
 * Keeps one connection per device name for location reads and reports each outcome through the
 * done callback. Every read ends by removing its connection from the hash before releasing it,
 * whether it finished or was cancelled.
 */
#include "LocationReads.h"

#include "QtZEB_Device.h"
#include "VireoDevice.h"
#include "qz_msgs.pb.h"

LocationReads::LocationReads(int wait_ms, quint16 local_port, Done done, QObject* parent)
    : QObject(parent), m_wait_ms(wait_ms), m_local_port(local_port), m_done(std::move(done)) {}

LocationReads::~LocationReads() {
    cancelAll();
}

void LocationReads::start(VireoDevice* device) {
    const QString name = device->getName();
    // A second start for a name already in flight is ignored, and the first read's result stands.
    if (m_reads.contains(name)) {
        return;
    }
    auto* connection = new QtZEB_Device(m_wait_ms, m_local_port, this);
    connection->SetDevice(device);
    m_reads.insert(name, connection);
    qz_msgs::system_t request;
    request.set_location("NA");
    connection->SendRequest<qz_msgs::system_t>(
        qz_msgs::header_t::MSG_GET_REQ, request,
        [this, name](int result, const qz_msgs::system_t& reply) {
            QString location;
            if (result == zeb::ZEB_Device::kSuccess) {
                const std::string& text = reply.location();
                // The text is cut at the first NUL byte, if there is one.
                location = QString::fromLatin1(text.c_str(),
                                               int(qstrnlen(text.c_str(), uint(text.size()))));
            }
            finished(name, location);
        });
}

void LocationReads::finished(const QString& name, const QString& location) {
    // The connection is removed before `done` runs, so the callback may start a new read of the
    // same name.
    release(m_reads.take(name));
    m_done(name, location);
}

void LocationReads::cancel(const QString& name) {
    // An unknown name takes nothing from the hash, and release skips the null.
    release(m_reads.take(name));
}

void LocationReads::cancelAll() {
    for (QtZEB_Device* connection : qAsConst(m_reads)) {
        release(connection);
    }
    m_reads.clear();
}

// A connection may be the one whose handler is running: it goes once control is back in the
// event loop, and says nothing more meanwhile.
void LocationReads::release(QtZEB_Device* connection) {
    if (connection) {
        connection->DropRequests();
        connection->deleteLater();
    }
}
