#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include "BoundLog.h"
#include "RouterTiming.h"
#include "SdkDriverThread.h"
#include "StormBounds.h"
#include "platform/aud_socket_set.h"
#include "routing/dr_device.h"
#include "routing/dr_devices.h"

class Pacer;
class RouterModel;

// Opens each discovered Vireo device through the routing API, keeps one RouterModel per device
// name (address, channel names, sample rates, receive-channel subscriptions) and reports when
// they are known or change. m_process runs the routing context every cycle; a capabilities
// query refused for want of a request slot is asked again at the next cycle. m_poll_changes
// refreshes one model per poll, in turn, and reopens a device that did not become ACTIVE in
// time. Opens go at least open_spacing_ms apart and component updates update_spacing_ms apart,
// from queues that timers drain, so the thread never sleeps for the spacing.
class OvaltaVireoRouter : public SdkDriverThread {
    Q_OBJECT
public:
    // At most bounds.router_models devices are kept: an open of a new name beyond is left out.
    explicit OvaltaVireoRouter(QObject* parent = nullptr, const RouterTiming& timing = {},
                               const StormBounds& bounds = {});
    ~OvaltaVireoRouter() override;

    // Before start: keeps the environment and makes the routing context.
    void setEnvironment(aud_env* env);

    void openDevice(const QString& name);
    void closeDevice(const QString& name);
    // Closes the device and drops its model (a RouterModel pointer to it is then invalid).
    void forgetDevice(const QString& name);

    const QList<RouterModel*>& models() const { return m_models; }
    // The first model of that name, or null.
    RouterModel* model(const QString& name) const;

signals:
    void deviceNetworkInfo(RouterModel* model);
    void txChannelNamesChanged(RouterModel* model);
    void rxChannelNamesChanged(RouterModel* model);
    void rxChannelRoutesChanged(RouterModel* model);
    void txChannelSampleRatesChanged(RouterModel* model);
    void rxChannelSampleRatesChanged(RouterModel* model);

public slots:
    aud_error_t m_process();
    void m_poll_changes();
    // Subscribes receive channel rxIdx of rxDevName to txChannelName@txDevName; an empty
    // txDevName removes its subscription.
    void rxSubscribe(QString rxDevName, int rxIdx, QString txDevName, QString txChannelName);

protected:
    void startUp() override;
    void firstCycle() override;

private:
    static void onSocketsChanged(dr_devices* devices);
    static void onDeviceChanged(dr_device* device, uint32_t changes);
    static void onRequestDone(dr_device* device, dr_request_id request, aud_error_t result);

    // Serves the routing context's sockets and time-outs, then the opens, closes and refused
    // queries that waited for it.
    void processSockets();
    void retryRefusedQueries();
    // Opens the queued devices whose turn has come; the rest wait for the open pacer.
    void openQueued();
    // Opens a closed model's device now; whether a device was opened.
    bool openNow(RouterModel* model);
    // Sends the queued component updates whose turn has come.
    void sendQueuedUpdates();
    // Whether an update request went out.
    bool sendUpdate(RouterModel* model, int component);
    void setDevice(RouterModel* model, dr_device* device);
    RouterModel* modelOf(const dr_device* device) const;
    void deviceChanged(dr_device* device);
    void queryCapabilities(RouterModel* model);
    void updateComponents(RouterModel* model);
    void poll(RouterModel* model);
    void pollNames(RouterModel* model);
    void pollRoutes(RouterModel* model);
    void pollRates(RouterModel* model);
    void pollOnce();

    const RouterTiming m_router_timing;
    bool m_devices_open = false;
    dr_devices* m_devices = nullptr;
    aud_socket_set m_all_sockets{};  // the routing context's sockets
    aud_socket_set m_sockets{};      // those of them ready in this cycle
    bool m_sockets_known = false;
    bool m_sockets_changed = false;
    QList<RouterModel*> m_models;
    QHash<QString, RouterModel*> m_by_name;
    QHash<const dr_device*, RouterModel*> m_by_device;
    bool m_processing = false;
    aud_error_t m_last_result = AUD_SUCCESS;
    // Opens, closes and forgets asked for while the routing context processes, done after it.
    enum class Deferred { Open, Close, Forget };
    QList<QPair<Deferred, QString>> m_deferred;
    // Models whose capabilities query found no free request slot.
    QList<RouterModel*> m_refused;
    // Models waiting for their device to be opened, oldest first.
    QList<RouterModel*> m_open_queue;
    QSet<RouterModel*> m_open_queued;
    // Component updates waiting to be sent, oldest first.
    QList<QPair<RouterModel*, int>> m_update_queue;
    QSet<QPair<RouterModel*, int>> m_update_queued;
    const int m_max_models;
    BoundLog m_models_bound;
    Pacer* m_open_pacer;
    Pacer* m_update_pacer;
};
