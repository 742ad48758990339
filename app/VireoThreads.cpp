/*
 * Runs the device-control hub. A driver set reports devices by name, and each report becomes a
 * record in the device list; a record room bounds that list, and it may leave a name out or hand a
 * gone device's record to a waiting name. On each tick, a poll timer gives one record a turn at
 * identification. The turn asks through the conmon driver, through a location read or through a
 * queued UDP text command, and a reply that moves the record on brings the next tick sooner. A
 * multicast socket takes amplifier status datagrams and updates the record whose address sent
 * them. One non-recursive mutex guards the shared state; driver opens, closes and forgets, and the
 * outward signals about devices, are made once it is released.
 */
#include "VireoThreads.h"

#include <QMutexLocker>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

#include "AmpStatus.h"
#include "ControllerLog.h"
#include "DatagramRead.h"
#include "LocationReads.h"
#include "PeerText.h"
#include "ReceiveBuffer.h"
#include "RouterModel.h"
#include "SdkVireoDrivers.h"
#include "TextReply.h"
#include "VireoDevice.h"
#include "VireoDrivers.h"

namespace {

// The identification poll's round-robin position, shared by every controller of the process
// and kept across restarts.
int g_poll_position = 0;

// The firmware-version text command; the same bytes go out either by UDP or, as a Latin-1 string,
// through the driver's vendor command.
const QByteArray kVersionCommand = QByteArrayLiteral("VERSION\r");
const QString kMaker = QStringLiteral("Corvanti");

// Formats a peer address for log lines; a null sender shows as a fixed marker instead of an empty
// string.
QString describe(const QHostAddress& address) {
    return address.isNull() ? QStringLiteral("(no address)") : address.toString();
}

// A line about what a peer sent, unless the limit left it out (a null line).
void notePeerLine(const QString& line) {
    if (!line.isNull()) {
        qCInfo(zebController).noquote() << line;
    }
}

// The same as notePeerLine, written as a warning.
void warnPeerLine(const QString& line) {
    if (!line.isNull()) {
        qCWarning(zebController).noquote() << line;
    }
}

}  // namespace

// The multicast group that the status socket joins on the chosen interface.
const QHostAddress VireoThreads::kStatusGroup(QStringLiteral("239.255.10.99"));

// Builds the drivers (SdkVireoDrivers when none are given), the command channel, the poll schedule
// and the location reads, each parented to this object; the location-read callback sends every
// ended read back into locationReadEnded.
VireoThreads::VireoThreads(int interfaceIndex, QWidget* parent,
                           std::unique_ptr<VireoDrivers> drivers, const VireoThreadsTiming& timing)
    : QWidget(parent),
      m_timing(timing),
      m_interface_index(interfaceIndex),
      m_drivers(drivers ? std::move(drivers) : std::make_unique<SdkVireoDrivers>(timing.drivers)),
      m_room(QStringLiteral("device records"), timing.drivers.bounds.records,
             std::chrono::milliseconds(timing.drivers.bounds.log_window_ms)),
      m_peer_log(std::chrono::milliseconds(timing.log_window_ms)),
      m_commands(timing.reply_ms, zebController, m_peer_log, this),
      m_poll_timer(new PollSchedule(m_timing.tick_ms, m_timing.poll_chains, this)),
      m_location_reads(new LocationReads(
          m_timing.location_wait_ms, m_timing.local_port,
          [this](const QString& name, const QString& location) {
              locationReadEnded(name, location);
          },
          this)),
      m_start_timer(new QTimer(this)) {
    // Single-shot, so a refresh during a pause rearms the same timer instead of stacking a second
    // start.
    m_start_timer->setSingleShot(true);
    connect(m_start_timer, &QTimer::timeout, this, &VireoThreads::startAgain);
    connect(m_commands.replyTimer(), &QTimer::timeout, this, &VireoThreads::udpTimeOut);
    // Datagrams from the command socket are re-emitted as DeviceResponse, which the next-but-one
    // connection wires to handleDataGram, so outside listeners see the same raw replies.
    connect(&m_commands, &TextCommandChannel::datagram, this, &VireoThreads::DeviceResponse);
    connect(m_poll_timer, &QTimer::timeout, this, &VireoThreads::pollSonaventData);
    connect(this, &VireoThreads::DeviceResponse, this, &VireoThreads::handleDataGram);
    // Drivers and sockets start at construction; a negative first_refresh_ms skips the extra early
    // refresh.
    startThreads();
    if (m_timing.first_refresh_ms >= 0) {
        QTimer::singleShot(m_timing.first_refresh_ms, this, &VireoThreads::refresh);
    }
}

VireoThreads::~VireoThreads() {
    // Uses the same teardown path as a refresh.
    stopThreads();
}

void VireoThreads::startThreads() {
    m_awaiting = nullptr;
    // A failed environment is logged and left null; the drivers are still started, with the null
    // environment.
    if (aud_env_init(&m_env) != 0) {
        qCWarning(zebController) << "the SDK environment could not be made";
        m_env = nullptr;
    }
    m_drivers->start(*this, m_env, m_interface_index);
    m_commands.open(m_timing.local_port);
    openStatusSocket();
    // The first tick waits first_tick_ms rather than the regular tick.
    m_poll_timer->run(m_timing.first_tick_ms);
}

void VireoThreads::stopThreads() {
    QMutexLocker lock(&m_mutex);
    // The poll halts first, so no tick hands a turn to a record that is being cleared.
    m_poll_timer->halt();
    m_commands.close();
    // The awaited pointer is dropped before the list is cleared, so a later time-out never reaches
    // a cleared record.
    m_awaiting = nullptr;
    m_location_reads->cancelAll();
    m_devices.clear();
    m_room.clear();
    m_location_retry.clear();
    // This map is keyed by record pointers, so it is emptied together with the records.
    m_last_status.clear();
    // The drivers stop before the SDK environment they were started with is released.
    m_drivers->stop();
    if (m_env) {
        aud_env_release(m_env);
        m_env = nullptr;
    }
    if (m_status_socket) {
        // Disconnecting first keeps readyRead from reaching handleAmpStatusNotify while the socket
        // is taken down.
        m_status_socket->disconnect(this);
        m_status_socket->leaveMulticastGroup(kStatusGroup);
        m_status_socket->close();
        delete m_status_socket;
        m_status_socket = nullptr;
    }
}

void VireoThreads::openStatusSocket() {
    m_status_socket = new QUdpSocket(this);
    const QNetworkInterface interface = QNetworkInterface::interfaceFromIndex(m_interface_index);
    // ShareAddress and ReuseAddressHint let other sockets on this host bind the same status port.
    if (!m_status_socket->bind(QHostAddress::AnyIPv4, kStatusPort,
                               QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        qCWarning(zebController).noquote()
            << QStringLiteral("status socket: UDP port %1 refused (%2)")
                   .arg(kStatusPort)
                   .arg(m_status_socket->errorString());
    } else {
        // Only a bound socket gets the larger receive buffer and joins the group; a refused bind
        // is logged, and the socket stays unbound until the next start.
        growReceiveBuffer(*m_status_socket, zebController());
        if (!m_status_socket->joinMulticastGroup(kStatusGroup, interface)) {
            qCWarning(zebController).noquote()
                << QStringLiteral("status socket: joining %1 on interface %2 failed (%3)")
                       .arg(kStatusGroup.toString())
                       .arg(m_interface_index)
                       .arg(m_status_socket->errorString());
        }
    }
    // The slot is connected whether or not the bind succeeded.
    connect(m_status_socket, &QUdpSocket::readyRead, this, &VireoThreads::handleAmpStatusNotify);
}

void VireoThreads::refresh() {
    stopThreads();
    // The pause between stop and start runs on a timer: the window goes on serving its events.
    // A refresh during the pause starts the pause again.
    if (m_timing.refresh_pause_ms > 0) {
        m_devices.emitVireoDevicesChanged();  // the records are gone: nobody keeps one meanwhile
        m_start_timer->start(m_timing.refresh_pause_ms);
    } else {
        startAgain();
    }
}

void VireoThreads::startAgain() {
    // Stops the pause timer in case it is still armed, so one pause never starts the threads
    // twice.
    m_start_timer->stop();
    startThreads();
    emit vireoThreadsRefreshed();
    m_devices.emitVireoDevicesChanged();
}

void VireoThreads::changeNetwork(int idx) {
    // The index is stored before the refresh, so the restart opens the drivers and the status
    // group on the new interface.
    m_interface_index = idx;
    refresh();
}

// --- Device arrival and departure ---

void VireoThreads::addDevice(BrowserModel* browser) {
    // The driver slots only turn the browser or router model into a name and hand it to the
    // name-based reports.
    deviceAdded(m_drivers->browsedDeviceName(browser));
}

void VireoThreads::removeDevice(BrowserModel* browser) {
    deviceRemoved(m_drivers->browsedDeviceName(browser));
}

void VireoThreads::updateVendorId(BrowserModel* browser) {
    vendorIdReported(m_drivers->browsedDeviceName(browser), m_drivers->browsedVendorId(browser));
}

void VireoThreads::updateDeviceNetworkInfo(RouterModel* router) {
    // A null router is ignored.
    if (router) {
        networkInfoReported(router->getDeviceName(), m_drivers->routedAddress(router));
    }
}

// A name that already has a record (one kept but ignored after the device left) is revived and
// opened again; any other name goes to the record room. The driver calls run after the lock is
// released.
void VireoThreads::deviceAdded(const QString& name) {
    QString forget;
    bool taken = true;
    {
        QMutexLocker lock(&m_mutex);
        if (m_devices.findByName(name, nullptr)) {
            // A throwaway record carrying only the name; it is deleted as soon as appendDevice has
            // used it to revive the kept record.
            auto* device = new VireoDevice(nullptr);
            device->setName(name);
            m_devices.appendDevice(device);  // revives an ignored record
            delete device;
            m_room.revived(name);
        } else {
            taken = takeName(name, &forget);
        }
    }
    // A reused record's former name is forgotten by the drivers before the new name is opened.
    if (!forget.isNull()) {
        m_drivers->forgetDevice(forget);
    }
    if (taken) {
        m_drivers->openDevice(name);
    }
}

// New appends a fresh record; Reuse renames another name's record and reports that name through
// forget; LeftOut returns false, and the caller then never opens the device.
bool VireoThreads::takeName(const QString& name, QString* forget) {
    const RecordRoom::Admission admission = m_room.arrive(name, m_devices.getDevices().size());
    switch (admission.place) {
        case RecordRoom::Place::New: {
            auto* device = new VireoDevice(nullptr);
            device->setName(name);
            m_devices.appendDevice(device);
            return true;
        }
        case RecordRoom::Place::Reuse:
            reuseRecord(admission.reused, name);
            *forget = admission.reused;
            return true;
        case RecordRoom::Place::LeftOut:
            break;
    }
    return false;
}

void VireoThreads::reuseRecord(const QString& old_name, const QString& new_name) {
    // The last status, the pending location read and the retry time of the old name or record are
    // dropped before the record is renamed, so the new device starts with none of them.
    if (VireoDevice* old = m_devices.findByName(old_name, nullptr)) {
        m_last_status.remove(old);
    }
    m_location_reads->cancel(old_name);
    m_location_retry.remove(old_name);
    m_devices.reuseDevice(old_name, new_name);
}

void VireoThreads::deviceRemoved(const QString& name) {
    QString waiting;
    {
        QMutexLocker lock(&m_mutex);
        // The record is looked up before it is ignored; when its product ID is empty, the room may
        // hand the record to a waiting name.
        const VireoDevice* device = m_devices.findByName(name, nullptr);
        m_devices.ignoreDevice(name);
        m_location_reads->cancel(name);
        waiting = m_room.gone(name, device && device->getProductId().isEmpty());
        if (!waiting.isNull()) {
            reuseRecord(name, waiting);
        }
    }
    // With no taker the device is closed; with one, the gone name is forgotten and the waiting
    // name is opened on the handed-over record.
    if (waiting.isNull()) {
        m_drivers->closeDevice(name);
    } else {
        m_drivers->forgetDevice(name);
        m_drivers->openDevice(waiting);
    }
    emit DeviceRemoved(name);
}

void VireoThreads::deviceReached(const QString& name) {
    QString waiting;
    {
        QMutexLocker lock(&m_mutex);
        // Both networkInfoReported and handleProductId report reaching a device; a name that is
        // already reached returns here, so it counts once.
        if (m_room.isReached(name)) {
            return;
        }
        // Reaching may free room for a waiting name, which gets a fresh record and is opened
        // outside the lock.
        waiting = m_room.reached(name, m_devices.getDevices().size());
        if (!waiting.isNull()) {
            auto* device = new VireoDevice(nullptr);
            device->setName(waiting);
            m_devices.appendDevice(device);
        }
    }
    if (!waiting.isNull()) {
        m_drivers->openDevice(waiting);
    }
}

void VireoThreads::vendorIdReported(const QString& name, const QString& vendor_id) {
    bool foreign = false;
    {
        QMutexLocker lock(&m_mutex);
        if (VireoDevice* device = m_devices.findByName(name, nullptr)) {
            device->setManufacturer(vendor_id);
            // A vendor other than kMaker makes the device leave as if removed; a name with no
            // record changes nothing, yet the change is still announced.
            foreign = vendor_id != kMaker;
        }
    }
    if (foreign) {
        deviceRemoved(name);
    }
    m_devices.emitVireoDevicesChanged();
}

void VireoThreads::networkInfoReported(const QString& name, const QHostAddress& address) {
    bool found = false;
    {
        QMutexLocker lock(&m_mutex);
        if (VireoDevice* device = m_devices.findByName(name, nullptr)) {
            m_devices.setDeviceIpAddress(device, address);
            // A new address restarts identification from kStart, and any unfinished location read
            // for the name is cancelled.
            device->setPollState(identification::kStart);
            m_location_reads->cancel(name);
            found = true;
        }
    }
    m_devices.emitVireoDevicesChanged();
    if (found) {
        deviceReached(name);
        // The device's identification starts: the poll goes on sooner, as after a reply.
        pollSooner();
    }
}

void VireoThreads::devRxChannelsChanged(RouterModel* router) {
    if (!router) {
        return;
    }
    if (VireoDevice* device = m_devices.findByName(router->getDeviceName(), nullptr)) {
        device->rxChannelsChanged(router);
    }
}

void VireoThreads::devTxChannelsChanged(RouterModel* router) {
    // Transmit changes take the receive path: rxChannelsChanged gets the router model in both
    // cases.
    devRxChannelsChanged(router);
}

// --- Accessors ---

VireoDevices* VireoThreads::getVireoDevices() {
    return &m_devices;
}

OvaltaVireoConmon* VireoThreads::getConmonObj() {
    return m_drivers->conmon();
}

OvaltaVireoRouter* VireoThreads::getRouterObj() {
    return m_drivers->router();
}

QUdpSocket* VireoThreads::getUdpSocket() {
    return m_commands.socket();
}

// --- Identification poll ---

void VireoThreads::pollSonaventData() {
    // Each tick first pumps the command queue; busy starts true only when that pump began a wait,
    // that is, when it sent a command this tick.
    const bool was_waiting = m_commands.isWaiting();
    pumpUdpCommands();
    bool busy = !was_waiting && m_commands.isWaiting();
    int lap = 0;
    {
        QMutexLocker lock(&m_mutex);
        const QVector<VireoDevice*> devices = m_devices.getDevices();
        const auto takes_turns = [&devices](int index) {
            return identification::takesTurns(*devices.at(index));
        };
        // lap is the number of records that take turns; it goes to the schedule with the tick's
        // result.
        lap = int(std::count_if(devices.begin(), devices.end(), [](const VireoDevice* device) {
            return identification::takesTurns(*device);
        }));
        // Looks for the next record that takes turns, starting from the shared position; a
        // negative turn means no record took one.
        const int turn = PollSchedule::nextTurn(g_poll_position, devices.size(), takes_turns);
        if (turn >= 0) {
            VireoDevice* device = devices.at(turn);
            const int state = device->getPollState();
            const identification::Outstanding outstanding{m_drivers->pendingConmonRequests(),
                                                          m_commands.hasQueued(),
                                                          m_drivers->conmonReady()};
            const identification::Question question =
                identification::takeTurn(*device, outstanding);
            // A request the conmon driver refused puts the state back: no work done.
            const bool reading = ask(device, question, state);
            // The tick counts as busy when a read started or the turn changed the record's poll
            // state.
            busy |= reading || device->getPollState() != state;
            g_poll_position = turn + 1;
        }
        // The position wraps after the last record and also when the list has shrunk since the
        // last tick. Example: with three records, turn 2 sets the position to 3, which resets to
        // 0.
        if (g_poll_position >= devices.size()) {
            g_poll_position = 0;
        }
    }
    m_poll_timer->ticked(busy, lap, lap > 0);
}

void VireoThreads::pollSooner() {
    // Asks the schedule for a sooner tick, sized by the record count.
    m_poll_timer->schedule(m_devices.getDevices().size());
}

// Called with the mutex held.
bool VireoThreads::ask(VireoDevice* device, identification::Question question, int state) {
    using identification::Question;
    // FirmwareVersion and None leave sent true, so their turns are never put back.
    bool sent = true;
    switch (question) {
        case Question::VireoInfo:
            sent = reqVireoInfo(device);
            break;
        case Question::ProductId:
            sent = reqProductId(device);
            break;
        case Question::MacAddress:
            sent = reqMacAddres(device);
            break;
        case Question::Location:
            // Returns directly, skipping the put-back below.
            return readLocation(device);
        case Question::FirmwareVersion:
            reqFirmwareVersion(device);
            break;
        case Question::None:
            break;
    }
    if (!sent) {
        device->setPollState(state);  // asked again on its next turn
    }
    return false;
}

// Called with the mutex held. The read runs while the poll goes on; a device whose read came
// back without a location is read again a round of the list later (a tick per record).
bool VireoThreads::readLocation(VireoDevice* device) {
    const QString name = device->getName();
    const auto retry = m_location_retry.constFind(name);
    // A retry time still in the future skips the read on this turn.
    if (retry != m_location_retry.constEnd() && std::chrono::steady_clock::now() < retry.value()) {
        return false;
    }
    m_location_reads->start(device);
    return false;
}

// A read's end: the record, when it still waits for its location, takes it and goes on.
void VireoThreads::locationReadEnded(const QString& name, const QString& location) {
    bool taken = false;
    {
        QMutexLocker lock(&m_mutex);
        // An empty location sets the retry time one round of ticks later: tick_ms times the record
        // count, so 200 ms with 5 records gives 1 s.
        if (location.isEmpty()) {
            m_location_retry.insert(name, std::chrono::steady_clock::now() +
                                              std::chrono::milliseconds(m_timing.tick_ms) *
                                                  m_devices.getDevices().size());
            return;
        }
        m_location_retry.remove(name);
        VireoDevice* device = m_devices.findByName(name, nullptr);
        // A late location is ignored by a record that has moved on meanwhile, or whose name no
        // longer has a record.
        if (device && device->getPollState() == identification::kLocation) {
            identification::locationRead(*device, location);
            taken = true;
        }
    }
    if (taken) {
        pollSooner();
    }
}

bool VireoThreads::sendConmonRequest(VireoDevice* device, identification::Question question) {
    // A null device, or any driver result other than AUD_SUCCESS, counts as not sent.
    return device &&
           m_drivers->sendConmonRequest(device->getName(),
                                        identification::conmonRequestBody(question)) == AUD_SUCCESS;
}

bool VireoThreads::reqVireoInfo(VireoDevice* device) {
    return sendConmonRequest(device, identification::Question::VireoInfo);
}

bool VireoThreads::reqProductId(VireoDevice* device) {
    return sendConmonRequest(device, identification::Question::ProductId);
}

bool VireoThreads::reqMacAddres(VireoDevice* device) {
    return sendConmonRequest(device, identification::Question::MacAddress);
}

void VireoThreads::reqFirmwareVersion(VireoDevice* device) {
    if (!device) {
        return;
    }
    // Control path 2 goes as a queued UDP text command to the record's address, and only when the
    // record has one; any other path sends the same text through the driver's vendor command.
    if (device->getControlPath() == 2) {
        if (!device->getIpAddress().isNull()) {
            sendUdpCommand(device->getName(), kVersionCommand, device->getIpAddress(),
                           kCommandPort);
        }
    } else {
        m_drivers->sendVendorCommand(device->getName(), QString::fromLatin1(kVersionCommand));
    }
}

void VireoThreads::afterConmonReply(identification::ReplyUse use) {
    // Only a reply that identification took brings the poll sooner; a reply it did not take leaves
    // the schedule alone.
    if (use == identification::ReplyUse::Taken) {
        pollSooner();
    }
}

void VireoThreads::handleVireoInfo(QString dev_name, QString model_name) {
    identification::ReplyUse use;
    {
        QMutexLocker lock(&m_mutex);
        use = identification::vireoInfoReceived(m_devices, dev_name, model_name);
    }
    afterConmonReply(use);
}

void VireoThreads::handleProductId(QByteArray id, QString dev_name, uint32_t modelVer,
                                   QString modelName, uint32_t softwareVer, uint32_t firmwareVer,
                                   uint32_t cap) {
    identification::ProductInfo product;
    product.id = id;
    product.model_version = modelVer;
    product.model_name = modelName;
    product.software_version = softwareVer;
    product.firmware_version = firmwareVer;
    product.capabilities = cap;
    identification::ReplyUse use;
    {
        QMutexLocker lock(&m_mutex);
        use = identification::productIdReceived(m_devices, dev_name, product);
    }
    // A product ID that was taken marks the device as reached, which may admit a waiting name.
    if (use == identification::ReplyUse::Taken) {
        deviceReached(dev_name);
    }
    afterConmonReply(use);
}

void VireoThreads::handleMacAddress(QString dev_name, QString mac) {
    identification::ReplyUse use;
    {
        QMutexLocker lock(&m_mutex);
        use = identification::macAddressReceived(m_devices, dev_name, mac);
    }
    afterConmonReply(use);
}

void VireoThreads::handleMCUVersion(QString dev_name, uint32_t mcuVer) {
    identification::ReplyUse use;
    {
        QMutexLocker lock(&m_mutex);
        use = identification::mcuVersionReceived(m_devices, dev_name, mcuVer);
    }
    afterConmonReply(use);
}

void VireoThreads::conmonTimeOut(QString dev_name) {
    bool found = false;
    {
        QMutexLocker lock(&m_mutex);
        if (VireoDevice* device = m_devices.findByName(dev_name, nullptr)) {
            // A conmon time-out restarts the record's identification; the signal and the sooner
            // poll follow outside the lock.
            identification::restart(*device);
            m_devices.emitVireoDevicesChanged();
            found = true;
        }
    }
    if (found) {
        emit DeviceTimeout(dev_name);
        pollSooner();
    }
}

// --- Text commands ---

void VireoThreads::sendUdpCommand(QString devName, QByteArray data, QHostAddress address,
                                  int port) {
    // Only queues the command; pumpUdpCommands sends it on a later tick.
    m_commands.enqueue({devName, data, address, quint16(port)});
}

void VireoThreads::pumpUdpCommands() {
    // The check runs under m_mutex. A command for a named record marks that record as sent and
    // makes it the awaited one; a name without a record returns false.
    m_commands.pump(m_mutex, [this](const UdpCommand& command) {
        VireoDevice* device = m_devices.findByName(command.device_name, nullptr);
        if (device) {
            identification::textCommandSent(*device);
            m_awaiting = device;
        }
        return device != nullptr;
    });
}

void VireoThreads::readPendingDataGram() {
    m_commands.readPending();
}

VireoDevice* VireoThreads::findBySender(const QHostAddress& sender) const {
    bool ipv4 = false;
    const quint32 value = sender.toIPv4Address(&ipv4);
    if (!ipv4 || value == 0) {
        return nullptr;
    }
    return m_devices.findByIpAddress(sender, nullptr);
}

void VireoThreads::handleDataGram(QHostAddress& addr, QByteArray& bytes) {
    // Parsing runs outside the lock; only the record lookup and the updates need it.
    const TextReply reply = parseTextReply(bytes);
    bool changed = false;
    {
        QMutexLocker lock(&m_mutex);
        VireoDevice* device = findBySender(addr);
        if (!device) {
            notePeerLine(m_peer_log.admit(
                addr, PeerLine::StrayReply,
                QStringLiteral("reply from %1: no device has this address").arg(describe(addr))));
        } else if (reply.kind == TextReply::Kind::Malformed) {
            warnPeerLine(m_peer_log.admit(
                addr, PeerLine::MalformedReply,
                QStringLiteral("reply from %1: %2").arg(describe(addr), reply.fault)));
        } else if ((reply.has_version && identification::versionReceived(*device, reply.version)) ||
                   (reply.kind == TextReply::Kind::NotAck &&
                    identification::notAckReceived(*device))) {
            m_devices.emitVireoDevicesChanged();
            changed = true;
        }
        // Only the awaited device's reply ends the wait; a late one leaves the next wait alone.
        if (m_commands.endWaitFrom(addr)) {
            m_awaiting = nullptr;
        }
    }
    // Every reply, matched or not, goes out as commandResponse with its text.
    emit commandResponse(addr, reply.text);
    if (changed) {
        pollSooner();
    }
}

void VireoThreads::udpTimeOut() {
    // The wait ends before the lock is taken; the awaited record, if there is one, is then marked
    // timed out and announced.
    m_commands.cancelWait();
    QString timed_out;
    {
        QMutexLocker lock(&m_mutex);
        if (m_awaiting) {
            identification::textCommandTimedOut(*m_awaiting);
            timed_out = m_awaiting->getName();
            m_devices.emitVireoDevicesChanged();
        }
    }
    m_awaiting = nullptr;
    if (!timed_out.isNull()) {
        emit DeviceTimeout(timed_out);
        pollSooner();
    }
}

// --- Amplifier status ---

void VireoThreads::handleAmpStatusNotify() {
    // The callback runs once for each datagram waiting on the status socket.
    readEachDatagram(m_status_socket, [this](QHostAddress& sender, QByteArray& bytes) {
        if (bytes.isEmpty()) {
            warnPeerLine(m_peer_log.admit(
                sender, PeerLine::EmptyStatus,
                QStringLiteral("status from %1: empty datagram").arg(describe(sender))));
            return;
        }
        VireoDevice* device = findBySender(sender);
        if (!device) {
            notePeerLine(
                m_peer_log.admit(sender, PeerLine::StrayStatus,
                                 QStringLiteral("status from %1: no device has this address")
                                     .arg(describe(sender))));
            return;
        }
        // Devices repeat their status every few seconds: the same datagram again from the
        // record's sender, taken whole last time, would change nothing.
        const auto last = m_last_status.find(device);
        if (last != m_last_status.end() && last.value() == bytes) {
            return;
        }
        const AmpStatusDatagram status = parseAmpStatus(bytes);
        // Only a datagram with no rejected lines is remembered. A datagram with rejects is
        // forgotten, so an identical repeat is parsed, and warned about, again, as far as the peer
        // log lets it through.
        if (status.rejected == 0) {
            m_last_status.insert(device, bytes);
        } else {
            m_last_status.remove(device);
        }
        if (status.rejected > 0) {
            warnPeerLine(m_peer_log.admit(
                sender, PeerLine::MalformedStatus,
                QStringLiteral("status from %1: %2 malformed line(s), first \"%3\"")
                    .arg(describe(sender), QString::number(status.rejected),
                         escapePeerText(status.first_rejected))));
        }
        // Each parsed line is applied in turn, so with several lines the record ends up with the
        // last line's values.
        for (const AmpStatus& line : status.lines) {
            // Only a change is announced (the table compares all its rows on each announcement).
            const bool changed = device->getAmpStatus1() != line.status1 ||
                                 device->getAmpStatus2() != line.status2 ||
                                 device->getAmpStatus3() != uint8_t(line.status3);
            device->setAmpStatus1(line.status1);
            device->setAmpStatus2(line.status2);
            device->setAmpStatus3(line.status3);
            if (changed) {
                m_devices.emitVireoDevicesChanged();
            }
        }
    });
}
