/*
 * Manages one routing context and a RouterModel per named device, opened on demand up to a bound
 * and kept in a list and in name and device maps. Each cycle gathers the context's sockets when
 * they have changed and processes the context. It then runs the open, close and forget calls that
 * arrived during processing, and retries refused capability queries. A separate poll timer visits
 * one model per tick in round-robin order, refreshing its components, names, routes and rates, and
 * reopening devices not active by their deadline. Opens and component updates go out through two
 * Pacers that space them and call back when ready.
 */
#include "OvaltaVireoRouter.h"

#include <arpa/inet.h>

#include <QByteArray>

#include "Pacer.h"
#include "PeerText.h"
#include "RouterLog.h"
#include "RouterModel.h"
#include "routing/dr_channels.h"

namespace {

// The index of the next model to poll, one for the whole process.
int g_next_model = 0;

constexpr int kPolledComponents = DR_DEVICE_COMPONENT_RXFLOWS + 1;  // all but PROPERTIES

// A null text from the routing API becomes an empty QString.
QString latin1(const char* text) {
    return text ? QString::fromLatin1(text) : QString();
}

}  // namespace

OvaltaVireoRouter::OvaltaVireoRouter(QObject* parent, const RouterTiming& timing,
                                     const StormBounds& bounds)
    : SdkDriverThread(timing.cycle, parent),
      m_router_timing(timing),
      m_max_models(qMax(bounds.router_models, 1)),
      m_models_bound(QStringLiteral("routed devices"), m_max_models,
                     std::chrono::milliseconds(bounds.log_window_ms)),
      m_open_pacer(new Pacer(
          timing.open_spacing_ms, [this] { openQueued(); }, this)),
      m_update_pacer(new Pacer(
          timing.update_spacing_ms, [this] { sendQueuedUpdates(); }, this)) {}

// The open flag is cleared and both Pacers cancelled before teardown, so no queued open or update
// runs during it; the context is deleted after every device is closed.
OvaltaVireoRouter::~OvaltaVireoRouter() {
    stop();
    m_devices_open = false;
    m_open_pacer->cancel();
    m_update_pacer->cancel();
    for (RouterModel* model : m_models) {
        if (model->device()) {
            dr_device_close(model->device());
            setDevice(model, nullptr);
        }
        model->forgetChannels();
        model->releaseRequests();
    }
    m_models.clear();
    m_by_name.clear();
    if (m_devices) {
        dr_devices_delete(m_devices);
        m_devices = nullptr;
    }
}

// The context is made only once. Later calls keep it but set its context pointer, sockets callback
// and request time-out again. A failed creation leaves m_devices null, so processSockets does
// nothing.
void OvaltaVireoRouter::setEnvironment(aud_env* env) {
    SdkDriverThread::setEnvironment(env);
    m_devices_open = false;
    if (!m_devices) {
        const aud_error_t result = dr_devices_new(env, &m_devices);
        if (result != AUD_SUCCESS) {
            qCWarning(zebRouter) << "the routing context could not be made:" << result;
            return;
        }
    }
    dr_devices_set_context(m_devices, this);
    dr_devices_set_sockets_changed_callback(m_devices, onSocketsChanged);
    dr_devices_set_request_timeout(m_devices, uint32_t(m_router_timing.request_timeout_ms));
}

RouterModel* OvaltaVireoRouter::model(const QString& name) const {
    return m_by_name.value(name, nullptr);
}

void OvaltaVireoRouter::startUp() {
    // The routing context was made before the thread started.
    setStarted();
}

// One processing and one poll run at once; the poll timer then runs apart from the processing
// cycle.
void OvaltaVireoRouter::firstCycle() {
    m_process();
    pollOnce();
    rearm(m_router_timing.poll_ms, &OvaltaVireoRouter::m_poll_changes);
}

// Gives the result of the last dr_devices_process that ran, which a skipped cycle leaves
// unchanged.
aud_error_t OvaltaVireoRouter::m_process() {
    processSockets();
    rearm(timing().cycle_ms, &OvaltaVireoRouter::m_process);
    return m_last_result;
}

void OvaltaVireoRouter::processSockets() {
    if (!m_devices_open || !m_devices) {
        return;
    }
    // The routing context reports every change of its sockets: the set is gathered again only
    // then, not from every device each cycle.
    if (m_sockets_changed || !m_sockets_known) {
        aud_socket_set_clear(&m_all_sockets);
        dr_devices_get_sockets(m_devices, &m_all_sockets);
        m_sockets_changed = false;
        m_sockets_known = true;
    }
    m_sockets = m_all_sockets;  // the select keeps only the ready ones
    unsigned ready = 0;
    if (selectReadable(m_sockets, &ready) != AUD_SUCCESS) {
        aud_socket_set_clear(&m_sockets);
    }
    // Every cycle, ready or not: requests that went unanswered end here.
    m_processing = true;
    m_last_result = dr_devices_process(m_devices, &m_sockets);
    m_processing = false;
    const QList<QPair<Deferred, QString>> deferred = m_deferred;
    m_deferred.clear();
    for (const QPair<Deferred, QString>& item : deferred) {
        switch (item.first) {
            case Deferred::Open:
                openDevice(item.second);
                break;
            case Deferred::Close:
                closeDevice(item.second);
                break;
            case Deferred::Forget:
                forgetDevice(item.second);
                break;
        }
    }
    retryRefusedQueries();
}

void OvaltaVireoRouter::retryRefusedQueries() {
    // Each refused model is retried once per cycle, and only while it is still listed, open,
    // resolved and wanting capabilities; a new refusal lists it again.
    const QList<RouterModel*> refused = m_refused;
    m_refused.clear();
    for (RouterModel* model : refused) {
        if (m_models.contains(model) && !model->isClosed() &&
            dr_device_get_state(model->device()) == DR_DEVICE_STATE_RESOLVED &&
            model->options().queryCapabilities()) {
            queryCapabilities(model);
        }
    }
}

void OvaltaVireoRouter::m_poll_changes() {
    pollOnce();
    rearm(m_router_timing.poll_ms, &OvaltaVireoRouter::m_poll_changes);
}

// With three models, each is polled every third tick. The index wraps to 0 when removals have left
// it past the end, and it is shared by every router of the process.
void OvaltaVireoRouter::pollOnce() {
    if (!m_devices_open || m_models.isEmpty()) {
        return;
    }
    if (g_next_model >= m_models.size()) {
        g_next_model = 0;
    }
    poll(m_models[g_next_model]);
    ++g_next_model;
}

void OvaltaVireoRouter::openDevice(const QString& name) {
    if (m_processing) {
        m_deferred.append({Deferred::Open, name});
        return;
    }
    RouterModel* found = model(name);
    // A new name gets a model only while fewer than m_max_models exist; beyond that the open is
    // noted and dropped.
    if (!found && m_models.size() >= m_max_models) {
        m_models_bound.noteLeftOut();
        return;
    }
    m_devices_open = true;
    if (!found) {
        found = new RouterModel(this);
        found->setDeviceName(name);
        m_models.append(found);
        m_by_name.insert(name, found);
    }
    // An open model, or one already queued, is left alone, so repeated opens queue it at most
    // once.
    if (!found->isClosed() || m_open_queued.contains(found)) {
        return;
    }
    m_open_queue.append(found);
    m_open_queued.insert(found);
    openQueued();
}

void OvaltaVireoRouter::openQueued() {
    // Only an open that succeeded charges the Pacer, so a failed one does not delay the next;
    // whatever remains waits for the Pacer's ready callback.
    while (!m_processing && !m_open_queue.isEmpty() && m_open_pacer->ready()) {
        RouterModel* next = m_open_queue.takeFirst();
        m_open_queued.remove(next);
        if (openNow(next)) {
            m_open_pacer->sent();
        }
    }
    if (!m_open_queue.isEmpty()) {
        m_open_pacer->callWhenReady();
    }
}

bool OvaltaVireoRouter::openNow(RouterModel* model) {
    if (!model->isClosed()) {
        return false;
    }
    // The model is marked open and given its reopen deadline before dr_device_open, so poll()
    // still has a deadline to act on after a failure.
    model->setClosed(false);
    model->setReopenDeadline(RouterModel::Clock::now() +
                             std::chrono::milliseconds(m_router_timing.reopen_ms));
    model->options().setQueryCapabilities(1);
    const QString name = model->getDeviceName();
    const QByteArray latin = name.toLatin1();
    dr_device* device = nullptr;
    const aud_error_t result =
        m_devices ? dr_device_open(m_devices, latin.constData(), &device) : AUD_ERR_INVALIDSTATE;
    if (result != AUD_SUCCESS) {
        // The model stays open without a device: the poll tries again at its deadline.
        qCWarning(zebRouter).noquote()
            << "cannot open device" << escapePeerText(name) << "- result" << result;
        return false;
    }
    setDevice(model, device);
    dr_device_set_context(device, this);
    dr_device_set_changed_callback(device, onDeviceChanged);
    // Called at once, so that a device already resolved or active is handled without waiting for a
    // change callback.
    deviceChanged(device);
    return true;
}

void OvaltaVireoRouter::closeDevice(const QString& name) {
    if (m_processing) {
        m_deferred.append({Deferred::Close, name});
        return;
    }
    // The model is kept, so a later open reuses it with its channels and requests released.
    if (RouterModel* model = this->model(name)) {
        if (m_open_queued.remove(model)) {
            m_open_queue.removeOne(model);
        }
        model->setClosed(true);
        if (model->device()) {
            dr_device_close(model->device());
            setDevice(model, nullptr);
        }
        model->forgetChannels();
        model->releaseRequests();
    }
    if (m_models.isEmpty()) {
        m_devices_open = false;
    }
}

void OvaltaVireoRouter::forgetDevice(const QString& name) {
    if (m_processing) {
        m_deferred.append({Deferred::Forget, name});
        return;
    }
    RouterModel* found = model(name);
    if (!found) {
        return;
    }
    closeDevice(name);
    m_by_name.remove(name);
    const int index = m_models.indexOf(found);
    m_models.removeAt(index);
    // This keeps the round-robin index on the same next model. With A, B and C and C next at index
    // 2, forgetting A moves the index to 1, still C.
    if (index < g_next_model) {
        --g_next_model;  // the poll goes on with the model that was next
    }
    m_refused.removeAll(found);
    for (int c = 0; c < kPolledComponents + 1; ++c) {
        if (m_update_queued.remove({found, c})) {
            m_update_queue.removeOne({found, c});
        }
    }
    delete found;
    if (m_models.isEmpty()) {
        m_devices_open = false;
    }
}

void OvaltaVireoRouter::setDevice(RouterModel* model, dr_device* device) {
    // The old device's entry goes first, so a replaced or cleared device no longer maps to this
    // model.
    m_by_device.remove(model->device());
    model->setDevice(device);
    if (device) {
        m_by_device.insert(device, model);
    }
}

void OvaltaVireoRouter::rxSubscribe(QString rxDevName, int rxIdx, QString txDevName,
                                    QString txChannelName) {
    RouterModel* found = model(rxDevName);
    // Only an active device with a channel at rxIdx and a free Subscribe slot is subscribed. The
    // slot is bound to the request id, which onRequestDone later releases.
    if (!found || dr_device_get_state(found->device()) != DR_DEVICE_STATE_ACTIVE) {
        return;
    }
    dr_rxchannel* channel = found->rxChannel(rxIdx);
    if (!channel) {
        return;
    }
    RouterRequests* slot = found->takeRequest("Subscribe");
    if (!slot) {
        return;
    }
    const QByteArray device = txDevName.toLatin1();
    const QByteArray name = txChannelName.toLatin1();
    dr_request_id id = nullptr;
    const aud_error_t result =
        txDevName.isEmpty() ? dr_rxchannel_subscribe(channel, onRequestDone, &id, nullptr, nullptr)
                            : dr_rxchannel_subscribe(channel, onRequestDone, &id,
                                                     device.constData(), name.constData());
    if (result != AUD_SUCCESS) {
        qCWarning(zebRouter).noquote() << "cannot subscribe" << escapePeerText(rxDevName) << rxIdx
                                       << "to" << escapePeerText(txChannelName) << "@"
                                       << escapePeerText(txDevName) << "- result" << result;
        slot->release();
        return;
    }
    slot->setId(id);
}

void OvaltaVireoRouter::onSocketsChanged(dr_devices* devices) {
    static_cast<OvaltaVireoRouter*>(dr_devices_get_context(devices))->m_sockets_changed = true;
}

void OvaltaVireoRouter::onDeviceChanged(dr_device* device, uint32_t changes) {
    // Only state changes are followed.
    if (changes & DR_DEVICE_CHANGE_STATE) {
        static_cast<OvaltaVireoRouter*>(dr_device_get_context(device))->deviceChanged(device);
    }
}

void OvaltaVireoRouter::onRequestDone(dr_device* device, dr_request_id request, aud_error_t) {
    auto* router = static_cast<OvaltaVireoRouter*>(dr_device_get_context(device));
    if (RouterModel* model = router->modelOf(device)) {
        // The request is released whatever its result, freeing its slot.
        model->releaseRequest(request);
    }
}

RouterModel* OvaltaVireoRouter::modelOf(const dr_device* device) const {
    return device ? m_by_device.value(device, nullptr) : nullptr;
}

void OvaltaVireoRouter::deviceChanged(dr_device* device) {
    RouterModel* model = modelOf(device);
    if (!model) {
        return;
    }
    const dr_device_state state = dr_device_get_state(device);
    if (state == DR_DEVICE_STATE_ACTIVE) {
        uint16_t tx_count = 0, rx_count = 0;
        dr_txchannel* const* tx = nullptr;
        dr_rxchannel* const* rx = nullptr;
        dr_device_get_txchannels(device, &tx_count, &tx);
        dr_device_get_rxchannels(device, &rx_count, &rx);
        model->setChannels(tx_count, tx, rx_count, rx);
        uint32_t address = 0;
        uint16_t port = 0;
        if (dr_device_get_address(device, &address, &port) == AUD_SUCCESS) {
            // The routing API gives the address in network byte order; ntohl turns it into the
            // host-order value that QHostAddress takes.
            model->setIpAddress(QHostAddress(ntohl(address)));
        }
        uint32_t flags = 0;
        // Stale components are requested only while capability queries are on and the device
        // reports non-zero status flags.
        if (model->options().queryCapabilities() &&
            dr_device_get_status_flags(device, &flags) == AUD_SUCCESS && flags != 0) {
            updateComponents(model);
        }
        poll(model);
        emit deviceNetworkInfo(model);
    } else if (state == DR_DEVICE_STATE_RESOLVED && model->options().queryCapabilities()) {
        queryCapabilities(model);
    }
}

void OvaltaVireoRouter::queryCapabilities(RouterModel* model) {
    static const char kDescription[] = "QueryCapabilities";
    if (model->isOutstanding(kDescription)) {
        return;
    }
    RouterRequests* slot = model->takeRequest(kDescription);
    // With no free slot, or when the call reports NOBUFS, the model joins m_refused once and is
    // retried after the next processing; other failures just give the slot back.
    if (!slot) {
        if (!m_refused.contains(model)) {
            m_refused.append(model);
        }
        return;
    }
    dr_request_id id = nullptr;
    const aud_error_t result = dr_device_query_capabilities(model->device(), onRequestDone, &id);
    if (result != AUD_SUCCESS) {
        slot->release();
        if (result == AUD_ERR_NOBUFS && !m_refused.contains(model)) {
            m_refused.append(model);
        }
        return;
    }
    slot->setId(id);
}

void OvaltaVireoRouter::updateComponents(RouterModel* model) {
    for (int c = 0; c < DR_DEVICE_NUM_COMPONENTS; ++c) {
        const QPair<RouterModel*, int> update{model, c};
        if (dr_device_is_component_stale(model->device(), dr_device_component(c)) &&
            !m_update_queued.contains(update)) {
            m_update_queue.append(update);
            m_update_queued.insert(update);
        }
    }
    sendQueuedUpdates();
}

void OvaltaVireoRouter::sendQueuedUpdates() {
    while (!m_update_queue.isEmpty() && m_update_pacer->ready()) {
        const QPair<RouterModel*, int> next = m_update_queue.takeFirst();
        m_update_queued.remove(next);
        // As with opens, only an update actually sent charges the Pacer.
        if (sendUpdate(next.first, next.second)) {
            m_update_pacer->sent();
        }
    }
    if (!m_update_queue.isEmpty()) {
        m_update_pacer->callWhenReady();
    }
}

bool OvaltaVireoRouter::sendUpdate(RouterModel* model, int c) {
    dr_device* device = model->device();
    const auto component = dr_device_component(c);
    // The device may have been closed, or the component brought up to date, since it queued.
    if (model->isClosed() || !device || !dr_device_is_component_stale(device, component)) {
        return false;
    }
    // The description includes the component's name, so the outstanding check and the request slot
    // are kept per component.
    const QByteArray description = QByteArray("Update ") + dr_device_component_to_string(component);
    if (model->isOutstanding(description.constData())) {
        return false;
    }
    RouterRequests* slot = model->takeRequest(description.constData());
    if (!slot) {
        return false;
    }
    dr_request_id id = nullptr;
    // A call that succeeds without giving a request id is treated as a failure.
    if (dr_device_update_component(device, onRequestDone, &id, component) != AUD_SUCCESS || !id) {
        slot->release();
        return false;
    }
    slot->setId(id);
    return true;
}

void OvaltaVireoRouter::poll(RouterModel* model) {
    if (model->isClosed()) {
        return;
    }
    dr_device* device = model->device();
    const dr_device_state state = dr_device_get_state(device);
    if (device) {
        // Marking the polled components stale makes each poll request all of them again through
        // the update queue.
        for (int c = 0; c < kPolledComponents; ++c) {
            dr_device_mark_component_stale(device, dr_device_component(c));
        }
        updateComponents(model);
    }
    if (state == DR_DEVICE_STATE_ACTIVE &&
        (model->getTxChannelCount() > 0 || model->getRxChannelCount() > 0)) {
        pollNames(model);
        pollRoutes(model);
        pollRates(model);
    }
    // A device not active by its reopen deadline is closed and opened again through the open
    // queue, which also sets a new deadline.
    if (state != DR_DEVICE_STATE_ACTIVE && RouterModel::Clock::now() >= model->reopenDeadline()) {
        const QString name = model->getDeviceName();
        closeDevice(name);
        openDevice(name);
    }
}

void OvaltaVireoRouter::pollNames(RouterModel* model) {
    bool changed = false;
    for (int i = 0; i < model->getTxChannelCount(); ++i) {
        const dr_txchannel* channel = model->txChannel(i);
        dr_txlabel label{};
        // There is room for one label only; its name is used when the device gives one, else the
        // channel's own name.
        size_t count = 1;
        const bool labelled =
            dr_txchannel_get_labels(channel, &count, &label) == AUD_SUCCESS && count > 0;
        // changed gathers the setters' results, so each signal goes out at most once per poll.
        changed |= model->setTxChannelName(
            i, latin1(labelled ? label.name : dr_txchannel_get_name(channel)));
    }
    if (changed) {
        emit txChannelNamesChanged(model);
    }
    changed = false;
    for (int i = 0; i < model->getRxChannelCount(); ++i) {
        changed |= model->setRxChannelName(i, latin1(dr_rxchannel_get_name(model->rxChannel(i))));
    }
    if (changed) {
        emit rxChannelNamesChanged(model);
    }
}

void OvaltaVireoRouter::pollRoutes(RouterModel* model) {
    bool changed = false;
    for (int i = 0; i < model->getRxChannelCount(); ++i) {
        const dr_rxchannel* channel = model->rxChannel(i);
        // A change in the subscribed device, the subscribed channel or the status emits
        // rxChannelRoutesChanged.
        changed |= model->setRoute(i, latin1(dr_rxchannel_get_subscription_device(channel)),
                                   latin1(dr_rxchannel_get_subscription_channel(channel)),
                                   dr_rxchannel_get_status(channel));
    }
    if (changed) {
        emit rxChannelRoutesChanged(model);
    }
}

void OvaltaVireoRouter::pollRates(RouterModel* model) {
    bool changed = false;
    for (int i = 0; i < model->getTxChannelCount(); ++i) {
        changed |= model->setTxSampleRate(i, dr_txchannel_get_format(model->txChannel(i)));
    }
    if (changed) {
        emit txChannelSampleRatesChanged(model);
    }
    changed = false;
    for (int i = 0; i < model->getRxChannelCount(); ++i) {
        changed |= model->setRxSampleRate(i, dr_rxchannel_get_format(model->rxChannel(i)));
    }
    if (changed) {
        emit rxChannelSampleRatesChanged(model);
    }
}
