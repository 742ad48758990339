/*
 * Keeps the device table for the updater and identifies each device found on the network. Browse
 * events add and remove records, within the room's limit on record count, and each record is
 * opened through the router driver. A timer-driven round-robin poll then moves each record through
 * start, product id, MAC address and MCU version to identified, with a waiting state in between.
 * Conmon replies and UDP text replies move records on, and time-outs send them back to the start.
 * Record state is guarded by m_mutex, which is shared with the update run. A restart stops every
 * driver and builds them again, after an optional pause on a timer.
 */
#include "VireoThreads.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

#include "BrowserModel.h"
#include "OvaltaVireoBrowse.h"
#include "OvaltaVireoConmon.h"
#include "OvaltaVireoRouter.h"
#include "PeerText.h"
#include "RouterModel.h"
#include "TextReply.h"
#include "conmon/conmon_body.h"

Q_LOGGING_CATEGORY(kolvoController, "kolvo.controller")

namespace kolvo {

namespace {

// The identification poll's round-robin position, shared by every controller of the process
// and kept across restarts.
int g_poll_position = 0;

// Asks a device for its MCU version, either as a UDP text command or as a vendor command through
// the drivers.
const QByteArray kVersionCommand = QByteArrayLiteral("VERSION\r");
// A Vireo model name containing this goes on to the product-id step; any other model is marked not
// updatable.
const QString kModelFamily = QStringLiteral("Solano");
const QString kVersionKey = QStringLiteral("VERSION");
// Set on a record once a valid product id arrives; together with a known IP address it sends the
// version question over UDP instead of as a vendor command.
constexpr int kTextCommandPath = 2;
// udpTimeOut adds one to the count only while it is below this, and marks the record not updatable
// once it is reached. Handing out a command in pumpUdpCommands also adds one, and a VERSION reply
// resets the count to zero.
constexpr uint8_t kTimeoutLimit = 5;
// The argument of the Vireo information and product id requests.
constexpr uint32_t kRequestArgument = 1000000;

// Takes a copy and forces the browse driver's updater flag on, whatever timing the caller passed.
VireoThreadsTiming updaterTiming(VireoThreadsTiming timing) {
    timing.drivers.browse.updater = true;
    return timing;
}

// Identification starts over; MAC address and vendor id stay.
void restartIdentification(VireoDevice& device) {
    // Because product id, model and MCU version are cleared, each of those steps asks again. The
    // kept MAC address makes the MAC step pass straight on.
    device.setPollState(VireoDevice::kPollStart);
    device.setProductId(QByteArray());
    device.setMcuVersion(0);
    device.setVireoModel(QString());
}

QString describe(const QHostAddress& address) {
    // Used in log lines so that a null sender still reads clearly.
    return address.isNull() ? QStringLiteral("(no address)") : address.toString();
}

}  // namespace

// The initializers read m_timing after updaterTiming has changed it, so m_timing must be declared
// before the members built from it.
VireoThreads::VireoThreads(int interfaceIndex, QWidget* parent, Prompts& prompts,
                           const VireoThreadsTiming& timing)
    : QWidget(parent),
      m_timing(updaterTiming(timing)),
      m_interface_index(interfaceIndex),
      m_drivers(m_timing.drivers),
      m_devices(m_run),
      m_room(QStringLiteral("device records"), m_timing.drivers.bounds.records,
             std::chrono::milliseconds(m_timing.drivers.bounds.log_window_ms)),
      m_run(m_devices, m_mutex, prompts, this, m_timing.push),
      m_peer_log(std::chrono::milliseconds(m_timing.log_window_ms)),
      m_commands(m_timing.reply_ms, kolvoController, m_peer_log, this),
      m_poll_timer(new PollSchedule(m_timing.tick_ms, m_timing.poll_chains, this)),
      m_start_timer(new QTimer(this)) {
    // One shot per restart; a restart made during the pause starts the timer again rather than
    // queuing a second start.
    m_start_timer->setSingleShot(true);
    connect(m_start_timer, &QTimer::timeout, this, &VireoThreads::startAgain);
    // A missing UDP reply shows up as the channel's reply timer firing.
    connect(m_commands.replyTimer(), &QTimer::timeout, this, &VireoThreads::udpTimeOut);
    // Every datagram is re-emitted as DeviceResponse and then handled through the connection
    // below, so outside listeners of DeviceResponse see each reply too.
    connect(&m_commands, &TextCommandChannel::datagram, this, &VireoThreads::DeviceResponse);
    connect(m_poll_timer, &QTimer::timeout, this, &VireoThreads::pollSonaventData);
    connect(this, &VireoThreads::DeviceResponse, this, &VireoThreads::handleDataGram);

    // The run's reports are the controller's; the run itself clears the table's progress.
    connect(&m_run, &UpdateRun::guiUpdateFileInfo, this, &VireoThreads::guiUpdateFileInfo);
    connect(&m_run, &UpdateRun::updateStatus, this, &VireoThreads::updateStatus);
    connect(&m_run, &UpdateRun::enableBackButton, this, &VireoThreads::enableBackButton);
    connect(&m_run, &UpdateRun::enableStartUpdateButton, this,
            &VireoThreads::enableStartUpdateButton);
    connect(&m_run, &UpdateRun::enableCancelUpdateButton, this,
            &VireoThreads::enableCancelUpdateButton);
    connect(&m_run, &UpdateRun::enableSelectAllButtons, this,
            &VireoThreads::enableSelectAllButtons);
    connect(&m_run, &UpdateRun::clearProgressValues, this, &VireoThreads::clearProgressValues);
    // Unlike refresh(), this restarts without checking for a running update, and the table is
    // refreshed once the drivers are started again.
    connect(&m_run, &UpdateRun::restartNetwork, this, [this] {
        m_show_table_after_start = true;
        restart();
    });

    startThreads();
    // A negative first_refresh_ms means no restart is scheduled after construction.
    if (m_timing.first_refresh_ms >= 0) {
        QTimer::singleShot(m_timing.first_refresh_ms, this, &VireoThreads::refresh);
    }
}

VireoThreads::~VireoThreads() {
    stopThreads();
}

void VireoThreads::startThreads() {
    // Nothing is awaited across a start; any reply timer from before belongs to the closed
    // channel.
    m_udp_awaiting = nullptr;
    // If the environment cannot be made, the drivers are still created, with a null environment.
    if (aud_env_init(&m_env) != 0) {
        qCWarning(kolvoController) << "the SDK environment could not be made";
        m_env = nullptr;
    }
    m_drivers.create(m_env, m_interface_index);
    // Connections are made again on every start, to whatever objects create() has just made.
    connect(m_drivers.browse(), &OvaltaVireoBrowse::deviceAdded, this, &VireoThreads::addDevice);
    connect(m_drivers.browse(), &OvaltaVireoBrowse::deviceRemoved, this,
            &VireoThreads::removeDevice);
    connect(m_drivers.browse(), &OvaltaVireoBrowse::deviceVendorId, this,
            &VireoThreads::updateVendorId);
    connect(m_drivers.router(), &OvaltaVireoRouter::deviceNetworkInfo, this,
            &VireoThreads::updateDeviceNetworkInfo);
    m_commands.open(m_timing.local_port);
    OvaltaVireoConmon* conmon = m_drivers.conmon();
    connect(conmon, &OvaltaVireoConmon::conmonTimeout, this, &VireoThreads::conmonTimeOut);
    connect(conmon, &OvaltaVireoConmon::productId, this, &VireoThreads::handleProductId);
    connect(conmon, &OvaltaVireoConmon::handleMacAddress, this, &VireoThreads::handleMacAddress);
    connect(conmon, &OvaltaVireoConmon::vireoInfo, this, &VireoThreads::handleVireoInfo);
    connect(conmon, &OvaltaVireoConmon::mcuVersion, this, &VireoThreads::handleMCUVersion);
    m_drivers.startAll();
    // The first tick comes after first_tick_ms; later intervals are left to the schedule.
    m_poll_timer->run(m_timing.first_tick_ms);
}

void VireoThreads::stopThreads() {
    // The whole teardown holds m_mutex, so no handler can touch a record while the records are
    // deleted.
    QMutexLocker lock(&m_mutex);
    // Halting the poll first means no tick can pick a record that is about to go.
    m_poll_timer->halt();
    m_commands.close();
    m_udp_awaiting = nullptr;
    // Deleting a record or a driver also drops the record's channel-name connections.
    m_devices.clearDevices();
    m_room.clear();
    m_drivers.stop(this);
    if (m_env) {
        // Released only after the drivers that were created with it have been stopped.
        aud_env_release(m_env);
        m_env = nullptr;
    }
}

void VireoThreads::restart() {
    stopThreads();
    // The pause between stop and start runs on a timer: the window goes on serving its events.
    // A restart during the pause starts the pause again.
    if (m_timing.refresh_pause_ms > 0) {
        m_start_timer->start(m_timing.refresh_pause_ms);
    } else {
        startAgain();
    }
}

void VireoThreads::startAgain() {
    // startAgain is also called directly when there is no pause; stopping a pending pause here
    // keeps an earlier restart from starting the drivers a second time.
    m_start_timer->stop();
    startThreads();
    emit vireoThreadsRefreshed();
    emit updateStatus(QString());
    // Only restartNetwork sets this flag.
    if (m_show_table_after_start) {
        m_show_table_after_start = false;
        m_devices.refresh();
    }
}

void VireoThreads::refresh() {
    // While an update runs, a refresh does nothing. Through changeNetwork the new index is still
    // stored and is used at the next restart.
    if (!m_run.isUpdateRunning()) {
        restart();
    }
}

void VireoThreads::changeNetwork(int idx) {
    m_interface_index = idx;
    refresh();
}

// --- Device arrival and departure ---

void VireoThreads::addDevice(BrowserModel* browser) {
    // The table does not change while an update runs.
    if (m_run.isUpdateRunning() || !browser) {
        return;
    }
    const QString name = browser->deviceName();
    QPointer<VireoDevice> device;
    QString forget;
    {
        QMutexLocker lock(&m_mutex);
        // A name that already has a record keeps that record; it is revived rather than replaced.
        device = m_devices.findDeviceByName(name, nullptr);
        if (device) {
            // A temporary record holding only the name is handed to appendDevice and is deleted
            // right after, so appendDevice must not keep it.
            auto* offered = new VireoDevice;
            offered->setName(name);
            m_devices.appendDevice(offered);  // back from state 8 to 0
            delete offered;
            m_room.revived(name);
        } else {
            // A null result means the room left the name out: no record is made and nothing is
            // opened.
            device = takeName(name, &forget);
            if (!device) {
                return;
            }
        }
    }
    // The drivers drop the old name of a reused record outside the mutex.
    if (!forget.isNull()) {
        m_drivers.forgetDevice(forget);
    }
    // Opened after the lock is released, because opening can take m_mutex.
    openRecord(name, device);
}

VireoDevice* VireoThreads::takeName(const QString& name, QString* forget) {
    // Called with m_mutex held; the room decides from the current record count.
    const RecordRoom::Admission admission = m_room.arrive(name, m_devices.getAllDevices().size());
    switch (admission.place) {
        case RecordRoom::Place::New: {
            auto* device = new VireoDevice;
            device->setName(name);
            m_devices.appendDevice(device);
            return device;
        }
        case RecordRoom::Place::Reuse:
            *forget = admission.reused;
            return m_devices.reuseDevice(admission.reused, name);
        case RecordRoom::Place::LeftOut:
            break;
    }
    return nullptr;
}

void VireoThreads::openRecord(const QString& name, VireoDevice* device) {
    // Guarded because the record may be deleted while openDevice runs.
    QPointer<VireoDevice> record(device);
    OvaltaVireoRouter* router = m_drivers.router();
    if (!router) {
        return;
    }
    // Opening may report the address at once, which takes the mutex.
    m_drivers.openDevice(name);
    if (record) {
        // Every record listens to the router's channel-name changes. Disconnecting first keeps a
        // record that is opened again from being connected twice.
        disconnect(router, &OvaltaVireoRouter::rxChannelNamesChanged, record,
                   &VireoDevice::rxChannelsChanged);
        disconnect(router, &OvaltaVireoRouter::txChannelNamesChanged, record,
                   &VireoDevice::txChannelsChanged);
        connect(router, &OvaltaVireoRouter::rxChannelNamesChanged, record,
                &VireoDevice::rxChannelsChanged);
        connect(router, &OvaltaVireoRouter::txChannelNamesChanged, record,
                &VireoDevice::txChannelsChanged);
    }
}

void VireoThreads::removeDevice(BrowserModel* browser) {
    if (m_run.isUpdateRunning() || !browser) {
        return;
    }
    const QString name = browser->deviceName();
    VireoDevice* device = nullptr;
    QString waiting;
    VireoDevice* reused = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        // The record is marked gone before the room is asked whether a waiting name takes its
        // place.
        m_devices.markDeviceGone(name);
        device = m_devices.findDeviceByName(name, nullptr);
        waiting = m_room.gone(name, device != nullptr);
        if (!waiting.isNull()) {
            // The gone record is handed over to the waiting name, so the old name is dropped from
            // the drivers and the waiting name is opened.
            reused = m_devices.reuseDevice(name, waiting);
            device = nullptr;  // deleted, its connections with it
        }
    }
    if (reused) {
        m_drivers.forgetDevice(name);
        openRecord(waiting, reused);
    } else {
        m_drivers.closeDevice(name);
    }
    // Only a record that was kept is disconnected here; a handed-over record has already lost its
    // connections.
    if (OvaltaVireoRouter* router = m_drivers.router(); router && device) {
        disconnect(router, &OvaltaVireoRouter::rxChannelNamesChanged, device,
                   &VireoDevice::rxChannelsChanged);
        disconnect(router, &OvaltaVireoRouter::txChannelNamesChanged, device,
                   &VireoDevice::txChannelsChanged);
    }
    // Emitted for every removal, whether the record was kept or handed over.
    emit DeviceRemoved(name);
}

void VireoThreads::deviceReached(const QString& name) {
    VireoDevice* admitted = nullptr;
    QString waiting;
    {
        QMutexLocker lock(&m_mutex);
        // A name already reached changes nothing.
        if (m_room.isReached(name)) {
            return;
        }
        // No record joins the table while an update runs.
        waiting = m_room.reached(name, m_devices.getAllDevices().size(), !m_run.isUpdateRunning());
        // A non-null result is a waiting name the room admits now. Its record is made under the
        // lock and opened after the lock is released.
        if (!waiting.isNull()) {
            admitted = new VireoDevice;
            admitted->setName(waiting);
            m_devices.appendDevice(admitted);
        }
    }
    if (admitted) {
        openRecord(waiting, admitted);
    }
}

void VireoThreads::updateVendorId(BrowserModel* browser) {
    if (m_run.isUpdateRunning() || !browser) {
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        if (VireoDevice* device = m_devices.findDeviceByName(browser->deviceName(), nullptr)) {
            device->setVendorId(browser->vendorId());
        }
    }
    // The table is refreshed even when no record has the name.
    m_devices.refresh();
}

// Unlike browse events, network info is accepted while an update runs.
void VireoThreads::updateDeviceNetworkInfo(RouterModel* router) {
    if (!router) {
        return;
    }
    QMutexLocker lock(&m_mutex);
    if (VireoDevice* device = m_devices.findDeviceByName(router->getDeviceName(), nullptr)) {
        m_devices.setDeviceAddress(device, router->getIpAddress());
        // Only the poll state is reset, so values already known are skipped on later turns.
        device->setPollState(VireoDevice::kPollStart);
        // deviceReached locks m_mutex itself, so the lock is released first.
        lock.unlock();
        deviceReached(router->getDeviceName());
        m_devices.refresh();
        // The device's identification starts: the poll goes on sooner, as after a reply.
        pollSooner();
    }
}

// --- Accessors ---

VireoDevices* VireoThreads::getVireoDevices() {
    return &m_devices;
}

OvaltaVireoConmon* VireoThreads::getConmonObj() {
    return m_drivers.conmon();
}

OvaltaVireoRouter* VireoThreads::getRouterObj() {
    return m_drivers.router();
}

// The command channel's socket, made on each start and closed on stop.
QUdpSocket* VireoThreads::getUdpSocket() {
    return m_commands.socket();
}

// --- Identification poll ---

void VireoThreads::pollSonaventData() {
    // Queued UDP commands go out before the turn; the tick counts as busy if a wait for a reply
    // began on this tick.
    const bool was_waiting = m_commands.isWaiting();
    pumpUdpCommands();
    bool busy = !was_waiting && m_commands.isWaiting();
    int lap = 0;
    bool work_left = false;
    {
        QMutexLocker lock(&m_mutex);
        const QList<VireoDevice*> devices = m_devices.getAllDevices();
        lap = int(std::count_if(devices.begin(), devices.end(),
                                [](const VireoDevice* device) { return takesTurns(*device); }));
        // The shared position picks the next record that takes turns and then moves past it. With
        // 4 records and position 3, picking 3 sets it to 4, which wraps to 0 below.
        const int turn = PollSchedule::nextTurn(
            g_poll_position, devices.size(),
            [&devices](int index) { return takesTurns(*devices.at(index)); });
        if (turn >= 0) {
            busy |= takeTurn(devices.at(turn));
            g_poll_position = turn + 1;
        }
        // Also wraps a position left past the end after records were removed.
        if (g_poll_position >= devices.size()) {
            g_poll_position = 0;
        }
        work_left = anyToIdentify();
    }
    // The schedule gets whether work was done, how many records take turns, and whether any are
    // still to be identified.
    m_poll_timer->ticked(busy, lap, work_left);
}

void VireoThreads::pollSooner() {
    // Called whenever a record moves on, so the next turn comes sooner, as after a reply.
    m_poll_timer->schedule(m_devices.getAllDevices().size());
}

bool VireoThreads::takesTurns(const VireoDevice& device) {
    const int state = device.getPollState();
    // Listed records take no turns, although anyToIdentify still counts them as work left.
    return state != VireoDevice::kPollListed && state != VireoDevice::kPollIdentified &&
           state != VireoDevice::kPollNotUpdatable;
}

bool VireoThreads::anyToIdentify() const {
    for (const VireoDevice* device : m_devices.getAllDevices()) {
        // True for listed and waiting records too; only identified and not-updatable records count
        // as done.
        if (device->getPollState() != VireoDevice::kPollIdentified &&
            device->getPollState() != VireoDevice::kPollNotUpdatable) {
            return true;
        }
    }
    return false;
}

bool VireoThreads::takeTurn(VireoDevice* device) {
    // Read before the switch, so the result tells whether this turn moved the record, which counts
    // as busy.
    const int state = device->getPollState();
    // A conmon question sent while the conmon driver is starting or reconnecting would be lost.
    const bool conmon_ready = m_drivers.conmonReady();
    // Each step asks only for a value that is missing and otherwise moves on. A record coming back
    // to start from waiting therefore walks past known values, one step per turn.
    switch (device->getPollState()) {
        case VireoDevice::kPollStart:
            if (device->getVireoModel().isEmpty()) {
                // A question refused (not sent) is asked again on a later turn.
                if (conmon_ready && reqVireoInfo(device)) {
                    device->setPollState(VireoDevice::kPollWaiting);
                }
            } else {
                device->setPollState(device->getVireoModel().contains(kModelFamily)
                                         ? VireoDevice::kPollProductId
                                         : VireoDevice::kPollNotUpdatable);
            }
            break;
        case VireoDevice::kPollProductId:
            if (device->getProductId().isEmpty()) {
                // A question refused (not sent) is asked again on a later turn.
                if (conmon_ready && reqProductId(device)) {
                    device->setPollState(VireoDevice::kPollWaiting);
                }
            } else {
                device->setPollState(VireoDevice::kPollMacAddress);
            }
            break;
        case VireoDevice::kPollMacAddress:
            if (device->getMacAddress().isEmpty()) {
                // A question refused (not sent) is asked again on a later turn.
                if (conmon_ready && reqMacAddres(device)) {
                    device->setPollState(VireoDevice::kPollWaiting);
                }
            } else {
                device->setPollState(VireoDevice::kPollMcuVersion);
            }
            break;
        case VireoDevice::kPollMcuVersion:
            if (device->getMcuVersion() == 0) {
                // This question has no result to check, so the record always goes to waiting.
                reqFirmwareVersion(device);
                device->setPollState(VireoDevice::kPollWaiting);
            } else {
                device->setPollState(VireoDevice::kPollIdentified);
            }
            break;
        case VireoDevice::kPollWaiting:
            // A record waits until no conmon request is pending and no text command is queued,
            // then goes back to start to ask again whatever is still missing.
            if (m_drivers.pendingConmonRequests() == 0 && !m_commands.hasQueued()) {
                device->setPollState(VireoDevice::kPollStart);
            }
            break;
        default:
            break;
    }
    return device->getPollState() != state;
}

bool VireoThreads::sendConmonRequest(VireoDevice* device, uint16_t opcode) {
    if (!device) {
        return false;
    }
    conmon_body body;
    size_t size = 0;
    // The interface request (MAC address) takes no argument; every other opcode is sent with
    // kRequestArgument.
    if (opcode == CONMON_BODY_INTERFACE_REQUEST) {
        conmon_body_init_interface_request(&body, CONMON_BODY_VERSION_UPDATE, 0);
        size = conmon_body_interface_request_size(&body);
    } else {
        conmon_body_init_request(&body, CONMON_BODY_VERSION_UPDATE, opcode, kRequestArgument);
        size = conmon_body_request_size(&body);
    }
    // Only AUD_SUCCESS counts as sent; any other result leaves the record in its step, to be asked
    // on a later turn.
    return m_drivers.sendConmonRequest(
               device->getName(),
               QByteArray(reinterpret_cast<const char*>(body.data), int(size))) == AUD_SUCCESS;
}

bool VireoThreads::reqVireoInfo(VireoDevice* device) {
    return sendConmonRequest(device, CONMON_BODY_VIREO_INFO_REQUEST);
}

bool VireoThreads::reqProductId(VireoDevice* device) {
    return sendConmonRequest(device, CONMON_BODY_VERSIONS_REQUEST);
}

bool VireoThreads::reqMacAddres(VireoDevice* device) {
    return sendConmonRequest(device, CONMON_BODY_INTERFACE_REQUEST);
}

void VireoThreads::reqFirmwareVersion(VireoDevice* device) {
    if (!device) {
        return;
    }
    // A record without a text command path or an address is asked through the drivers instead.
    if (device->getCommandPath() == kTextCommandPath && !device->getIpAddress().isNull()) {
        sendUdpCommand(device->getName(), kVersionCommand, device->getIpAddress(), kCommandPort);
    } else {
        m_drivers.sendVendorCommand(device->getName(), QString::fromLatin1(kVersionCommand));
    }
}

bool VireoThreads::isWaiting(const VireoDevice& device) const {
    // Replies are taken only while the record is waiting; any other reply is logged and dropped.
    if (device.getPollState() == VireoDevice::kPollWaiting) {
        return true;
    }
    qCInfo(kolvoController).noquote() << QStringLiteral("conmon reply for %1 dropped: not waiting")
                                             .arg(escapePeerText(device.getName()));
    return false;
}

void VireoThreads::handleVireoInfo(QString dev_name, QString model_name) {
    {
        QMutexLocker lock(&m_mutex);
        VireoDevice* device = m_devices.findDeviceByName(dev_name, nullptr);
        // A record whose model is already known ignores a repeated answer.
        if (device && device->getVireoModel().isEmpty()) {
            if (!isWaiting(*device)) {
                return;
            }
            device->setVireoModel(model_name);
            if (model_name.contains(kModelFamily)) {
                device->setPollState(VireoDevice::kPollProductId);
            } else {
                // A model outside the family is marked gone and never polled again.
                m_devices.markDeviceGone(dev_name);
                device->setPollState(VireoDevice::kPollNotUpdatable);
            }
            lock.unlock();
            m_devices.refresh();
            pollSooner();
        }
    }
}

void VireoThreads::handleProductId(QByteArray id, QString dev_name, uint32_t modelVer,
                                   QString modelName, uint32_t softwareVer, uint32_t firmwareVer,
                                   uint32_t cap) {
    {
        QMutexLocker lock(&m_mutex);
        VireoDevice* device = m_devices.findDeviceByName(dev_name, nullptr);
        if (device && device->getProductId().isEmpty()) {
            if (!isWaiting(*device)) {
                return;
            }
            // With no vendor id yet, the reply is ignored and the record stays waiting.
            if (!device->getVendorId().isEmpty()) {
                // A product id shorter than 8 bytes marks the record gone. It stays waiting, so a
                // later turn walks back to the product-id question.
                if (id.size() >= 8) {
                    device->setProductId(id);
                    device->setModelVersion(modelVer);
                    device->setModelName(modelName);
                    device->setSoftwareVersion(softwareVer);
                    device->setFirmwareVersion(firmwareVer);
                    device->setCapabilities(cap);
                    device->setPollState(VireoDevice::kPollMacAddress);
                    // From now on the MCU version is asked over UDP once an address is known.
                    device->setCommandPath(kTextCommandPath);
                } else {
                    m_devices.markDeviceGone(dev_name);
                }
                lock.unlock();
                m_devices.refresh();
                pollSooner();
            }
        }
    }
}

void VireoThreads::handleMacAddress(QString dev_name, QString mac) {
    // An empty MAC address is dropped before the lock is taken. Unlike the other replies, an
    // answer is taken even when a MAC address is already stored.
    if (mac.isEmpty()) {
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        if (VireoDevice* device = m_devices.findDeviceByName(dev_name, nullptr)) {
            if (!isWaiting(*device)) {
                return;
            }
            device->setMacAddress(mac);
            device->setPollState(VireoDevice::kPollMcuVersion);
            lock.unlock();
            m_devices.refresh();
            pollSooner();
        }
    }
}

void VireoThreads::handleMCUVersion(QString dev_name, uint32_t mcuVer) {
    {
        QMutexLocker lock(&m_mutex);
        VireoDevice* device = m_devices.findDeviceByName(dev_name, nullptr);
        // Only the first version for a record counts, whether it came here or over UDP.
        if (device && device->getMcuVersion() == 0) {
            if (!isWaiting(*device)) {
                return;
            }
            device->setMcuVersion(mcuVer);
            device->setPollState(VireoDevice::kPollIdentified);
            lock.unlock();
            m_devices.refresh();
            pollSooner();
        }
    }
}

void VireoThreads::conmonTimeOut(QString dev_name) {
    bool found = false;
    {
        QMutexLocker lock(&m_mutex);
        if (VireoDevice* device = m_devices.findDeviceByName(dev_name, nullptr)) {
            // A missing conmon answer sends the record back to the start, with no limit on tries.
            restartIdentification(*device);
            found = true;
        }
    }
    if (found) {
        m_devices.refresh();
        emit DeviceTimeout();
        pollSooner();
    }
}

// --- Text commands ---

void VireoThreads::sendUdpCommand(QString devName, QByteArray data, QHostAddress address,
                                  int port) {
    // Only queued here; pumpUdpCommands sends it on a later poll tick. The port is cut to 16 bits.
    m_commands.enqueue({devName, data, address, quint16(port)});
}

void VireoThreads::pumpUdpCommands() {
    // Handing out runs under m_mutex. The callback tells the channel whether the record still
    // exists, counts a try, and makes that record the one awaited.
    m_commands.pump(m_mutex, [this](const UdpCommand& command) {
        VireoDevice* device = m_devices.findDeviceByName(command.device_name, nullptr);
        if (device) {
            device->setTimeoutCount(uint8_t(device->getTimeoutCount() + 1));
            m_udp_awaiting = device;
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
    // Rebuilt as a plain IPv4 address, so that an IPv4-mapped IPv6 sender compares equal to the
    // stored address.
    return m_devices.findDeviceByAddress(QHostAddress(value), nullptr);
}

void VireoThreads::handleDataGram(QHostAddress& addr, QByteArray& bytes) {
    // Parsed before the lock is taken.
    const TextReply reply = parseTextReply(bytes);
    bool changed = false;
    {
        QMutexLocker lock(&m_mutex);
        VireoDevice* device = findBySender(addr);
        if (reply.text.startsWith(QLatin1String("ACK"))) {
            if (reply.kind == TextReply::Kind::Malformed) {
                // admit returns a null line when the peer log holds the message back.
                const QString line = m_peer_log.admit(
                    addr, PeerLine::MalformedReply,
                    QStringLiteral("reply from %1: %2").arg(describe(addr), reply.fault));
                if (!line.isNull()) {
                    qCInfo(kolvoController).noquote() << line;
                }
            } else if (device && reply.key == kVersionKey) {
                // Any VERSION reply from a known record resets its time-out count, even when the
                // version is already known.
                device->setTimeoutCount(0);
                if (device->getPollState() != VireoDevice::kPollNotUpdatable && reply.has_version &&
                    device->getMcuVersion() == 0) {
                    device->setMcuVersion(reply.version);
                    device->setPollState(VireoDevice::kPollIdentified);
                    changed = true;
                }
            }
        } else if (device && device->getPollState() == VireoDevice::kPollMacAddress &&
                   device->getMcuVersion() == 0) {
            device->setPollState(VireoDevice::kPollProductId);
            changed = true;
        }
        // Any datagram ends the wait, even one from an unknown sender or a malformed reply.
        m_commands.endWait();
        m_udp_awaiting = nullptr;
    }
    if (changed) {
        m_devices.refresh();
    }
    // Emitted for every datagram, after the table refresh and outside the lock.
    emit commandResponse(addr, reply.text);
    if (changed) {
        pollSooner();
    }
}

void VireoThreads::udpTimeOut() {
    // The wait is cancelled first, so the next pump may send again.
    m_commands.cancelWait();
    bool found = false;
    {
        QMutexLocker lock(&m_mutex);
        // Only the record the last command went to is charged. The time-out count below then
        // decides whether it gets another try or is marked not updatable.
        if (VireoDevice* device = m_udp_awaiting.data()) {
            restartIdentification(*device);
            if (device->getTimeoutCount() < kTimeoutLimit) {
                device->setTimeoutCount(uint8_t(device->getTimeoutCount() + 1));
            } else {
                device->setPollState(VireoDevice::kPollNotUpdatable);
            }
            found = true;
        }
        m_udp_awaiting = nullptr;
    }
    if (found) {
        m_devices.refresh();
        emit DeviceTimeout();
        pollSooner();
    }
}

// --- The update run ---

void VireoThreads::loadImageFile() {
    // These actions pass straight to the run, which was given the same records, m_mutex and
    // prompts.
    m_run.loadImageFile();
}

void VireoThreads::backToMainWindow() {
    m_run.backToMainWindow();
}

void VireoThreads::startFirmwareUpdates() {
    m_run.startFirmwareUpdates();
}

void VireoThreads::cancelFirmwareUpdates() {
    m_run.cancelFirmwareUpdates();
}

void VireoThreads::finishedFirmwareUpdates() {
    m_run.finishedFirmwareUpdates();
}

void VireoThreads::selectAllDevices() {
    m_run.selectAllDevices();
}

void VireoThreads::deselectAllDevices() {
    m_run.deselectAllDevices();
}

void VireoThreads::handleOverrideMatching(bool on) {
    m_run.handleOverrideMatching(on);
}

}  // namespace kolvo
