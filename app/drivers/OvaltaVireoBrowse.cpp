/*
 * Creates a db_browse for one interface and polls it once per cycle. Each cycle selects the
 * browse's sockets and processes the browse only when one is readable or its stored time-out has
 * passed. The static callbacks find the driver through the browse's context and turn device
 * changes into signals. Every signal carries the same BrowserModel, filled with the device's name
 * and vendor id first. The next time-out and the cycle counter are process-wide, so all drivers
 * share one time-out and one reconfirmation rhythm.
 */
#include "OvaltaVireoBrowse.h"

#include <cstring>

#include "platform/aud_time.h"
#include "util/aud_id.h"

namespace {

constexpr uint32_t kAllTypes = 127;
constexpr unsigned kMaxSockets = 18;
constexpr unsigned kReconfirmEvery = 10;  // cycles between two reconfirmations, less one

// Shared by every browse driver of the process.
aud_time g_next_timeout{0, 0};
unsigned g_cycles = 0;

// The 8-byte manufacturer id as text: its bytes up to the first zero byte.
QString idText(const uint8_t* id) {
    // The length is the offset of the first zero byte within AUD_ID_SIZE bytes: a zero at index 5
    // gives 5 characters, and no zero gives all AUD_ID_SIZE bytes, so no terminator is needed.
    const void* zero = std::memchr(id, 0, AUD_ID_SIZE);
    const int length = zero ? int(static_cast<const uint8_t*>(zero) - id) : int(AUD_ID_SIZE);
    return QString::fromLatin1(reinterpret_cast<const char*>(id), length);
}

}  // namespace

// A bound of zero or below is raised to 1, and the same number sizes the BoundLog.
OvaltaVireoBrowse::OvaltaVireoBrowse(int interfaceIndex, QObject* parent,
                                     const BrowseDriverSettings& settings,
                                     const StormBounds& bounds)
    : SdkDriverThread(settings.timing, parent),
      m_interface_index(interfaceIndex),
      m_settings(settings),
      m_max_queued(size_t(qMax(bounds.queued_resolves, 1))),
      m_queued_bound(QStringLiteral("queued resolves"), int(m_max_queued),
                     std::chrono::milliseconds(bounds.log_window_ms)) {}

OvaltaVireoBrowse::~OvaltaVireoBrowse() {
    stop();
    m_model.releaseBrowse();
}

void OvaltaVireoBrowse::startUp() {
    db_browse_config config;
    db_browse_config_init(&config);
    config.num_networks = 1;
    config.interface_indexes[0] = uint32_t(m_interface_index);
    config.include_localhost = 1;
    // The time-out is split into whole seconds and the rest in microseconds: 2500 ms gives 2 s and
    // 500000 µs.
    config.timeout_seconds = m_settings.resolve_timeout_ms / 1000;
    config.timeout_microseconds = int32_t(m_settings.resolve_timeout_ms % 1000 * 1000);

    db_browse* browse = nullptr;
    const unsigned options = m_settings.updater ? unsigned(DB_BROWSE_OPTION_UPDATER) : 0u;
    // On failure the returned handle is still given to the model so that releaseBrowse frees
    // whatever was made; the driver is then never marked started.
    if (db_browse_new_with_options(environment(), kAllTypes, options, &browse) != AUD_SUCCESS) {
        m_model.setBrowse(browse);
        m_model.releaseBrowse();
        return;
    }
    m_model.setBrowse(browse);
    db_browse_set_max_sockets(browse, kMaxSockets);
    db_browse_set_max_queued_resolves(browse, m_max_queued);
    db_browse_set_node_changed_callback(browse, &OvaltaVireoBrowse::onNodeChanged);
    db_browse_set_network_changed_callback(browse, &OvaltaVireoBrowse::onNetworkChanged);
    db_browse_set_sockets_changed_callback(browse, &OvaltaVireoBrowse::onSocketsChanged);
    // Set before the start, so that callbacks can reach this driver through db_browse_get_context.
    db_browse_set_context(browse, this);
    if (db_browse_start_config(browse, &config) != AUD_SUCCESS) {
        m_model.releaseBrowse();
        return;
    }
    setStarted();
}

void OvaltaVireoBrowse::firstCycle() {
    process();
}

bool OvaltaVireoBrowse::timeoutPassed() {
    // The zero time means no time-out has been stored yet by db_browse_process.
    if (g_next_timeout.seconds == 0 && g_next_timeout.microseconds == 0) {
        return false;
    }
    aud_time now{};
    aud_time_get_monotonic(&now);
    return aud_time_compare(&g_next_timeout, &now) < 0;
}

aud_error_t OvaltaVireoBrowse::process() {
    db_browse* browse = m_model.browse();
    // Returning here skips the rearm, so the cycles end once there is no browse.
    if (!browse) {
        return AUD_SUCCESS;
    }
    // The set is rebuilt every cycle, so a change of the browse's sockets is taken up here.
    aud_socket_set_clear(&m_sockets);
    db_browse_get_sockets(browse, &m_sockets);
    // The select works on a copy, so m_sockets keeps the full set; a failed select counts nothing
    // as ready.
    aud_socket_set ready_set = m_sockets;
    unsigned ready = 0;
    if (selectReadable(ready_set, &ready) != AUD_SUCCESS) {
        aud_socket_set_clear(&ready_set);
        ready = 0;
    }
    // db_browse_process writes the next time-out into the shared g_next_timeout; the flags its
    // callbacks raise are cleared after it.
    if (ready > 0 || timeoutPassed()) {
        db_browse_process(browse, &ready_set, &g_next_timeout);
        noteLeftOut(browse);
        m_network_changed = false;
        m_node_changed = false;
        m_sockets_changed = false;
    }
    // g_cycles reaches 10 after ten cycles, and the eleventh reconfirms and resets it. The count
    // runs over all drivers, so the reconfirmation falls on whichever driver's cycle reaches it.
    if (g_cycles == kReconfirmEvery) {
        reconfirm_browsing_devices();
        g_cycles = 0;
    } else {
        ++g_cycles;
    }
    rearm(timing().cycle_ms, &OvaltaVireoBrowse::process);
    return AUD_SUCCESS;
}

void OvaltaVireoBrowse::noteLeftOut(db_browse* browse) {
    // The browse's count is cumulative, so only its growth is noted: 3 seen and 7 now notes 4.
    const uint64_t left_out = db_browse_get_resolves_left_out(browse);
    if (left_out == m_left_out_seen) {
        return;
    }
    m_queued_bound.noteLeftOut(left_out - m_left_out_seen);
    m_left_out_seen = left_out;
}

int OvaltaVireoBrowse::reconfirm_browsing_devices() {
    const db_browse_network* tree = db_browse_get_network(m_model.browse());
    if (!tree) {
        return -1;
    }
    const size_t count = db_browse_network_num_devices(tree);
    for (size_t i = 0; i < count; ++i) {
        db_browse_device* device = db_browse_network_device_at_index(tree, i);
        if (device) {
            db_browse_device_reconfirm(device, 0, 0);
        }
    }
    return 0;
}

void OvaltaVireoBrowse::onNodeChanged(db_browse* browse, const db_browse_node_change* change,
                                      int code) {
    auto* self = static_cast<OvaltaVireoBrowse*>(db_browse_get_context(browse));
    if (self && change) {
        self->nodeChanged(*change, code);
    }
}

void OvaltaVireoBrowse::onNetworkChanged(db_browse* browse) {
    auto* self = static_cast<OvaltaVireoBrowse*>(db_browse_get_context(browse));
    if (self) {
        self->m_network_changed = true;
    }
}

void OvaltaVireoBrowse::onSocketsChanged(db_browse* browse) {
    auto* self = static_cast<OvaltaVireoBrowse*>(db_browse_get_context(browse));
    if (self) {
        self->m_sockets_changed = true;
    }
}

void OvaltaVireoBrowse::nodeChanged(const db_browse_node_change& change, int code) {
    if (change.kind != DB_BROWSE_NODE_DEVICE) {
        m_node_changed = true;
        return;
    }
    const auto* device = static_cast<const db_browse_device*>(change.node);
    // The name is stored before any signal, so handlers read this device's name from the shared
    // model, for removals too.
    m_model.setDeviceName(QString::fromLatin1(db_browse_device_get_name(device)));
    const uint32_t types = db_browse_device_get_types(device);
    if (code == DB_BROWSE_NODE_ADDED || code == DB_BROWSE_NODE_CHANGED) {
        const uint8_t* manufacturer = db_browse_device_get_manufacturer_id(device);
        // A device of both types with a manufacturer id gets deviceVendorId twice with the same
        // id.
        if (types & DB_BROWSE_TYPE_MEDIA_DEVICE) {
            emit deviceAdded(&m_model);
            if (manufacturer) {
                m_model.setVendorId(idText(manufacturer));
                emit deviceVendorId(&m_model);
            }
        }
        if ((types & DB_BROWSE_TYPE_CONMON_DEVICE) && manufacturer) {
            m_model.setVendorId(idText(manufacturer));
            emit deviceVendorId(&m_model);
        }
        // A change that leaves the device with no types counts as its removal.
        if (code == DB_BROWSE_NODE_CHANGED && types == 0) {
            emit deviceRemoved(&m_model);
        }
    } else if (code == DB_BROWSE_NODE_REMOVED) {
        emit deviceRemoved(&m_model);
    }
    m_node_changed = true;
}
