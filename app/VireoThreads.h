#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>

#include "IdentificationPoll.h"
#include "PeerLogLimit.h"
#include "PollSchedule.h"
#include "RecordRoom.h"
#include "TextCommandChannel.h"
#include "VireoDevices.h"
#include "VireoDrivers.h"
#include "VireoThreadsTiming.h"
#include "platform/aud_env.h"

class BrowserModel;
class LocationReads;
class OvaltaVireoConmon;
class OvaltaVireoRouter;
class QTimer;
class QUdpSocket;
class RouterModel;
class VireoDevice;

// The hub of the control application: runs the SDK drivers, turns their reports into device
// records, identifies the devices one poll tick at a time, carries text commands and their
// replies, and listens to the amplifier status announcements. Never shown; everything runs
// on the GUI thread. One non-recursive mutex guards the device list, the records' poll state
// and the text command queue.
class VireoThreads : public QWidget {
    Q_OBJECT
public:
    static constexpr quint16 kCommandPort = 49494;
    static constexpr quint16 kStatusPort = 49495;
    static const QHostAddress kStatusGroup;

    // `drivers`: the driver set to run; none gives the SDK drivers (SdkVireoDrivers) with the
    // timing's driver settings.
    VireoThreads(int interfaceIndex, QWidget* parent = nullptr,
                 std::unique_ptr<VireoDrivers> drivers = nullptr,
                 const VireoThreadsTiming& timing = {});
    ~VireoThreads() override;

    // Runs the oldest queued text command when no reply is awaited.
    void pumpUdpCommands();

    // The reports the driver slots hand on, by device name.
    void deviceAdded(const QString& name);
    void deviceRemoved(const QString& name);
    void vendorIdReported(const QString& name, const QString& vendor_id);
    void networkInfoReported(const QString& name, const QHostAddress& address);

signals:
    void vireoThreadsRefreshed();
    void DeviceResponse(QHostAddress& addr, QByteArray& bytes);
    void commandResponse(QHostAddress addr, QString resp);
    void DeviceTimeout(QString dev_name);
    void DeviceRemoved(QString devName);

public slots:
    void refresh();
    void changeNetwork(int idx);
    void addDevice(BrowserModel* browser);
    void removeDevice(BrowserModel* browser);
    void updateDeviceNetworkInfo(RouterModel* router);
    void updateVendorId(BrowserModel* browser);
    void sendUdpCommand(QString devName, QByteArray data, QHostAddress address, int port);
    VireoDevices* getVireoDevices();
    OvaltaVireoConmon* getConmonObj();
    OvaltaVireoRouter* getRouterObj();
    QUdpSocket* getUdpSocket();
    void pollSonaventData();
    void reqFirmwareVersion(VireoDevice* device);
    bool reqProductId(VireoDevice* device);
    bool reqMacAddres(VireoDevice* device);
    bool reqVireoInfo(VireoDevice* device);
    void udpTimeOut();
    void conmonTimeOut(QString dev_name);
    void readPendingDataGram();
    void handleDataGram(QHostAddress& addr, QByteArray& bytes);
    void handleProductId(QByteArray id, QString dev_name, uint32_t modelVer, QString modelName,
                         uint32_t softwareVer, uint32_t firmwareVer, uint32_t cap);
    void handleMacAddress(QString dev_name, QString mac);
    void handleMCUVersion(QString dev_name, uint32_t mcuVer);
    void handleVireoInfo(QString dev_name, QString model_name);
    void devRxChannelsChanged(RouterModel* router);
    void devTxChannelsChanged(RouterModel* router);
    void handleAmpStatusNotify();

private:
    void startThreads();
    void stopThreads();
    // The end of a refresh's pause: start, and say so.
    void startAgain();
    void openStatusSocket();
    // Sends what a turn asks for; whether a location read moved the record on.
    // A conmon question refused (not sent) puts the record back in `state`, to ask again.
    bool ask(VireoDevice* device, identification::Question question, int state);
    bool readLocation(VireoDevice* device);
    void locationReadEnded(const QString& name, const QString& location);
    // Whether the question went out.
    bool sendConmonRequest(VireoDevice* device, identification::Question question);
    // Called with the mutex held: a new record for `name` (or the record of a device gone and
    // never reached, given to it); false when the name was left out at the records' bound.
    // `forget`: the name whose record was given, its router model to drop.
    bool takeName(const QString& name, QString* forget);
    // Called with the mutex held: the record of `old_name` goes to `new_name`.
    void reuseRecord(const QString& old_name, const QString& new_name);
    // The device of a record was reached: a name waiting for room may get a record.
    void deviceReached(const QString& name);
    void afterConmonReply(identification::ReplyUse use);
    // A reply or time-out changed a record: the poll goes on sooner.
    void pollSooner();
    // The record whose IPv4 address is the sender's; none for a sender without one.
    VireoDevice* findBySender(const QHostAddress& sender) const;

    const VireoThreadsTiming m_timing;
    int m_interface_index;
    QMutex m_mutex;
    std::unique_ptr<VireoDrivers> m_drivers;
    aud_env* m_env = nullptr;
    VireoDevices m_devices;
    RecordRoom m_room;
    PeerLogLimit m_peer_log;
    TextCommandChannel m_commands;
    VireoDevice* m_awaiting = nullptr;
    QUdpSocket* m_status_socket = nullptr;
    PollSchedule* m_poll_timer;
    LocationReads* m_location_reads;
    QTimer* m_start_timer;  // a refresh's pause
    // The last amplifier status datagram of each record, when it was taken whole.
    QHash<const VireoDevice*, QByteArray> m_last_status;
    // When a device whose location read came back without one may be read again, by name.
    QHash<QString, std::chrono::steady_clock::time_point> m_location_retry;
};
