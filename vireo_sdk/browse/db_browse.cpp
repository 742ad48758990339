/*
 * Runs a non-blocking DNS-SD browse (and, for AES67, a SAP listener) that the caller drives from
 * its own wait loop. db_browse_new_with_options builds the record, its device tree and, when AES67
 * is among the known types, the SAP listener. db_browse_start_config then opens one socket per
 * browsed type. The caller adds those sockets and the active resolves' sockets with
 * db_browse_get_sockets, waits, and hands the ready set to db_browse_process. One pass reads the
 * clock, runs ready resolves, expires overdue ones, runs the type sockets, starts queued resolves,
 * frees finished records and fires the change callbacks; pass_error, sockets_changed and
 * network_changed are reset at the start of each pass and read during or after it.
 */
#include "browse/db_browse.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "browse/db_browse_internal.h"
#include "platform/aud_log.h"
#include "sap/db_browse_sap.h"
#include "util/aud_format.h"
#include "util/aud_interface_lookup.h"
#include "util/aud_text.h"
#include "util/dt_dns_sd.h"

namespace {

// The group the SAP listener is opened on when AES67 is browsed.
constexpr const char* kSapGroup = "239.255.255.255";
constexpr const char* kDomain = "local";
// Size of the buffer holding the comma-joined interface index list, which is only logged.
constexpr size_t kInterfaceListSize = 128;

// Each round clears the lowest set bit, so the loop runs once per set bit: 0b1011 becomes 0b1010,
// then 0b1000, then 0, giving 3.
unsigned countBits(uint32_t bits) {
    unsigned count = 0;
    for (; bits; bits &= bits - 1) {
        ++count;
    }
    return count;
}

// Whether the row's bit is in the browse's types mask.
bool browsed(const db_browse* browse, unsigned type) {
    return browse->types & db_browse_types[type].bit;
}

void logStarted(const db_browse* browse, unsigned type, const char* what, aud_socket_t socket) {
    db_browse_log(browse, AUD_LOG_INFO, "%s: Started browsing for type %s (%s) using socket %d\n",
                  "db_browse_start_config", db_browse_types[type].description, what, socket);
}

// Invalid-parameter and no-device results from the open are passed through unchanged and leave the
// socket as it was. Any other failure marks the row's socket invalid and is reported as
// AUD_ERR_NOTSOCK. On success the socket belongs to the SAP listener.
aud_error_t startSap(db_browse* browse) {
    const unsigned type = DB_BROWSE_TYPE_INDEX_AES67;
    const aud_error_t result = db_browse_sap_open(browse->sap, kSapGroup);
    if (result == AUD_ERR_INVALIDPARAMETER) {
        db_browse_log(browse, AUD_LOG_ERROR,
                      "%s: Interface index number must be provided for browsing %s\n", __func__,
                      db_browse_types[type].description);
        return result;
    }
    if (result == AUD_ERR_NODEV) {
        return result;
    }
    if (result != AUD_SUCCESS) {
        browse->sockets[type] = AUD_SOCKET_INVALID;
        db_browse_log(browse, AUD_LOG_ERROR, "%s: Error creating socket for type %s, err=%d)\n",
                      __func__, db_browse_types[type].description, 0);
        return AUD_ERR_NOTSOCK;
    }
    browse->sockets[type] = db_browse_sap_socket(browse->sap);
    logStarted(browse, type, "SAP", browse->sockets[type]);
    return AUD_SUCCESS;
}

// Browses the row's service type on every interface (index 0) in the local domain, with
// db_dnssd_browse as handler and the browse as its context.
aud_error_t startType(db_browse* browse, unsigned type) {
    const db_browse_type_info& info = db_browse_types[type];
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType error =
        DNSServiceBrowse(&ref, 0, 0, info.full_type, kDomain, db_dnssd_browse, browse);
    if (error != kDNSServiceErr_NoError || !ref) {
        // Stopping here releases the references already opened for earlier rows in
        // db_browse_start_config's loop, so a failed start leaves nothing open.
        db_browse_stop(browse);
        db_browse_log(browse, AUD_LOG_ERROR, "Error starting %s (%s) browse (dnssd err=%d)\n",
                      info.description, info.full_type, error);
        return AUD_ERR_DNSSDFAIL;
    }
    browse->refs[type] = ref;
    // This descriptor is what db_browse_get_sockets hands to the caller to wait on.
    browse->sockets[type] = DNSServiceRefSockFD(ref);
    logStarted(browse, type, info.full_type, browse->sockets[type]);
    return AUD_SUCCESS;
}

// Processes one ready browse socket; 12 on a DNS-SD failure.
aud_error_t processType(db_browse* browse, unsigned type, aud_socket_set* set) {
    const aud_socket_t socket = browse->sockets[type];
    // A row whose socket is invalid or not ready is skipped without error.
    if (socket == AUD_SOCKET_INVALID || !aud_socket_set_contains(set, socket)) {
        return AUD_SUCCESS;
    }
    // Taking the socket out of the set marks it consumed for this pass.
    aud_socket_set_remove(set, socket);
    // The AES67 row's socket belongs to the SAP listener, not to a DNS-SD reference, so it is read
    // by the SAP code and never fails the pass.
    if (type == DB_BROWSE_TYPE_INDEX_AES67) {
        db_browse_log(browse, AUD_LOG_DEBUG, "%s: processing SAP socket %d\n", "db_browse_process",
                      socket);
        db_browse_sap_process(socket, browse->sap);
        return AUD_SUCCESS;
    }
    db_browse_log(browse, AUD_LOG_DEBUG, "%s: processing %s socket %d\n", "db_browse_process",
                  db_browse_types[type].full_type, socket);
    return dt_dns_sd_process_result(socket, browse->refs[type]) == kDNSServiceErr_NoError
               ? AUD_SUCCESS
               : AUD_ERR_DNSSDFAIL;
}

// Runs each active resolve whose socket is ready; the first DNS-SD error or pass_error ends the
// walk and is returned.
aud_error_t processResolves(db_browse* browse, aud_socket_set* set) {
    for (aud_list_node* node = browse->active.head; node;) {
        db_resolve* resolve = static_cast<db_resolve*>(node->item);
        // The next node is taken before the record is processed, so the walk can go on even if
        // processing moves the record off the active list.
        node = node->next;
        if (resolve->socket == AUD_SOCKET_INVALID ||
            !aud_socket_set_contains(set, resolve->socket)) {
            continue;
        }
        db_browse_log(browse, AUD_LOG_DEBUG,
                      "%s: processing resolve %p (type=%d name=%s sdref=%p s=%u)\n",
                      "db_browse_process", static_cast<void*>(resolve), resolve->type,
                      resolve->name, static_cast<void*>(resolve->ref), resolve->socket);
        const aud_socket_t socket = resolve->socket;
        const int result = dt_dns_sd_process_result(socket, resolve->ref);
        aud_socket_set_remove(set, socket);
        if (result != kDNSServiceErr_NoError) {
            return AUD_ERR_DNSSDFAIL;
        }
        // A handler may have recorded an error during this call; the walk stops there instead of
        // running further resolves.
        if (browse->pass_error != AUD_SUCCESS) {
            return browse->pass_error;
        }
    }
    return AUD_SUCCESS;
}

// A resolve whose deadline is at or before the pass's time (comparison not greater than zero) is
// finished and its PTR record reconfirmed.
void expireResolves(db_browse* browse) {
    for (aud_list_node* node = browse->active.head; node;) {
        db_resolve* resolve = static_cast<db_resolve*>(node->item);
        node = node->next;
        if (aud_time_compare(&resolve->deadline, &browse->now) > 0) {
            continue;
        }
        const db_browse_type_info& info = db_browse_types[resolve->type];
        // The full service name is built only for the warning.
        char full[kDNSServiceMaxDomainName] = {};
        DNSServiceConstructFullName(full, resolve->name, info.full_type, kDomain);
        db_browse_log(browse, AUD_LOG_WARNING,
                      "%s: Resolve %s/%s (%s) timed out, removing and reconfirming\n",
                      "db_browse_process", info.full_type, resolve->name, full);
        // Type, network and name are copied out first, so the reconfirm does not read the record
        // once db_resolve_finish has moved it to the finished list.
        const unsigned type = resolve->type;
        const unsigned network = resolve->network;
        char name[DB_RESOLVE_NAME_SIZE];
        aud_strlcpy(name, resolve->name, sizeof name);
        db_resolve_finish(resolve);
        db_browse_reconfirm(browse, db_browse_network_interface(browse, network), type, name);
    }
}

// Starts queued resolves while fewer than max_resolves are active. For example, with a limit of
// 16, 15 active and 3 queued, only the head is started. A head that fails to start is finished and
// the loop stops, leaving the rest for a later pass.
void startQueued(db_browse* browse) {
    while (browse->queued.head && browse->active.count < browse->max_resolves) {
        db_resolve* resolve = static_cast<db_resolve*>(browse->queued.head->item);
        if (db_resolve_resolve(resolve) != AUD_SUCCESS) {
            db_resolve_finish(resolve);
            break;
        }
    }
}

// Zero when no resolve is active, else the deadline of the head of the active list.
void nextTimeout(const db_browse* browse, aud_time* next) {
    *next = aud_time{0, 0};
    if (browse->active.head) {
        *next = static_cast<const db_resolve*>(browse->active.head->item)->deadline;
    }
}

// The default clock.
void monotonic(void*, aud_time* now) {
    aud_time_get_monotonic(now);
}

}  // namespace

void db_browse_log(const db_browse* browse, unsigned level, const char* format, ...) {
    // Without a browse or an environment log, the message is dropped.
    aud_log* log = browse ? aud_env_log(browse->env) : nullptr;
    if (!log) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    aud_log_vprintf(log, level, format, arguments);
    va_end(arguments);
}

void db_browse_time(const db_browse* browse, aud_time* now) {
    browse->clock(browse->clock_context, now);
}

// The localhost network maps to the loop-back interface's index. Other networks below
// DB_BROWSE_MAX_CONFIG_NETWORKS read the configured index: network 1 gives interface_indexes[1],
// while network 5 gives 0.
uint32_t db_browse_network_interface(const db_browse* browse, unsigned network) {
    if (network == DB_BROWSE_NETWORK_LOCALHOST) {
        return browse->localhost_index;
    }
    return network < DB_BROWSE_MAX_CONFIG_NETWORKS ? browse->config.interface_indexes[network] : 0;
}

void db_browse_config_init(db_browse_config* config) {
    if (!config) {
        return;
    }
    // Zeroing leaves both interface indexes at 0 before the defaults below are set.
    std::memset(config, 0, sizeof *config);
    config->num_networks = 1;
    config->network_mask = ~0u;
    config->include_localhost = 1;
    config->timeout_seconds = DB_BROWSE_DEFAULT_TIMEOUT_SECONDS;
}

aud_error_t db_browse_new(aud_env* env, uint32_t types, db_browse** browse) {
    return db_browse_new_with_options(env, types, 0, browse);
}

aud_error_t db_browse_new_with_options(aud_env* env, uint32_t types, unsigned options,
                                       db_browse** out) {
    // The updater option narrows the accepted types. Requested bits outside the known set are
    // dropped, and a request with none inside it is rejected.
    const uint32_t known = (options & DB_BROWSE_OPTION_UPDATER) ? uint32_t(DB_BROWSE_UPDATER_TYPES)
                                                                : uint32_t(DB_BROWSE_ALL_TYPES);
    if (!out || !(types & known)) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    *out = nullptr;
    // Value-initialised, so every field not set below, including localhost_index, starts at zero.
    db_browse* browse = new (std::nothrow) db_browse();
    if (!browse) {
        return AUD_ERR_NOMEMORY;
    }
    browse->env = env;
    browse->types = types & known;
    // The count of browsed types, which db_browse_set_max_sockets reserves one socket each for.
    browse->num_types = countBits(browse->types);
    browse->max_resolves = DB_BROWSE_DEFAULT_RESOLVES;
    browse->clock = monotonic;
    for (unsigned i = 0; i < DB_BROWSE_NUM_TYPES; ++i) {
        browse->sockets[i] = AUD_SOCKET_INVALID;
    }
    aud_list_init(&browse->active);
    aud_list_init(&browse->queued);
    aud_list_init(&browse->finished);
    db_browse_config_init(&browse->config);
    db_browse_log(browse, AUD_LOG_INFO, "%s: creating new browse (types=0x%08x)\n", "db_browse_new",
                  browse->types);
    aud_error_t result =
        db_browse_network_new(browse, browse->config.num_networks, browse->types, &browse->tree);
    if (result != AUD_SUCCESS) {
        delete browse;
        return result;
    }
    // The tree raises network_changed, which db_browse_process resets at the start of each pass
    // and acts on at its end.
    db_browse_network_set_changed_flag(browse->tree, &browse->network_changed);
    // The SAP listener is created whenever AES67 is in the known set, even if it was not
    // requested. On failure the tree is freed before the record.
    if (known & DB_BROWSE_TYPE_AES67) {
        result = db_browse_sap_new(browse, &browse->sap);
        if (result != AUD_SUCCESS) {
            db_browse_log(browse, AUD_LOG_WARNING, "%s: Error getting AES67 SAP structure : %d\n",
                          "db_browse_new", result);
            db_browse_network_free(browse->tree);
            delete browse;
            return result;
        }
    }
    aud_interface loopback{};
    result = aud_interface_find_loopback(&loopback);
    // A missing loop-back interface only logs a warning; localhost_index then stays 0.
    if (result != AUD_SUCCESS) {
        db_browse_log(browse, AUD_LOG_WARNING, "%s: Error getting localhost interface index: %d\n",
                      "db_browse_new", result);
    } else {
        browse->localhost_index = loopback.index;
        db_browse_log(browse, AUD_LOG_DEBUG, "%s: Found localhost interface with index %d\n",
                      "db_browse_new", int(loopback.index));
    }
    *out = browse;
    return AUD_SUCCESS;
}

void db_browse_delete(db_browse* browse) {
    if (!browse) {
        return;
    }
    // Stopping first releases the DNS-SD references and resolves before the tree and the SAP
    // listener they report into are freed.
    db_browse_stop(browse);
    db_browse_network_free(browse->tree);
    db_browse_sap_free(browse->sap);
    delete browse;
}

aud_error_t db_browse_set_max_sockets(db_browse* browse, unsigned n) {
    // One socket per browsed type is reserved and the rest bound concurrent resolves: with 3
    // types, n = 10 gives 7, while n = 3 is rejected.
    if (!browse || n <= browse->num_types) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    if (browse->running) {
        return AUD_ERR_INVALIDSTATE;
    }
    browse->max_resolves = n - browse->num_types;
    return AUD_SUCCESS;
}

unsigned db_browse_get_max_resolves(const db_browse* browse) {
    return browse ? browse->max_resolves : 0;
}

void db_browse_set_max_queued_resolves(db_browse* browse, size_t n) {
    if (browse) {
        browse->max_queued = n;
    }
}

uint64_t db_browse_get_resolves_left_out(const db_browse* browse) {
    return browse ? browse->left_out : 0;
}

uint32_t db_browse_get_types(const db_browse* browse) {
    return browse ? browse->types : 0;
}

unsigned db_browse_get_num_types(const db_browse* browse) {
    return browse ? browse->num_types : 0;
}

// The same callback is handed to the tree and, when present, to the SAP listener, so both report
// node changes the same way.
void db_browse_set_node_changed_callback(db_browse* browse, db_browse_node_changed_fn callback) {
    browse->node_changed = callback;
    db_browse_network_set_callback(browse->tree, callback);
    if (browse->sap) {
        db_browse_sap_set_callback(browse->sap, callback);
    }
}

void db_browse_set_network_changed_callback(db_browse* browse, db_browse_changed_fn callback) {
    browse->on_network_changed = callback;
}

void db_browse_set_sockets_changed_callback(db_browse* browse, db_browse_changed_fn callback) {
    browse->on_sockets_changed = callback;
}

void db_browse_set_context(db_browse* browse, void* context) {
    browse->context = context;
}

void* db_browse_get_context(const db_browse* browse) {
    return browse ? browse->context : nullptr;
}

void db_browse_set_clock(db_browse* browse, db_browse_clock_fn clock, void* context) {
    // A null clock restores the monotonic default and drops the context with it.
    browse->clock = clock ? clock : monotonic;
    browse->clock_context = clock ? context : nullptr;
}

db_browse_network* db_browse_get_network(const db_browse* browse) {
    return browse ? browse->tree : nullptr;
}

aud_error_t db_browse_start_config(db_browse* browse, const db_browse_config* config) {
    if (!browse || !config) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    if (browse->running) {
        return AUD_ERR_INVALIDSTATE;
    }
    // The tree is emptied before the new configuration is taken, so nodes found under an earlier
    // configuration do not remain.
    db_browse_network_clear(browse->tree);
    browse->config = *config;
    // More networks than the record holds are cut to DB_BROWSE_MAX_CONFIG_NETWORKS; asking for 5
    // gives 2.
    if (browse->config.num_networks > DB_BROWSE_MAX_CONFIG_NETWORKS) {
        browse->config.num_networks = DB_BROWSE_MAX_CONFIG_NETWORKS;
    }
    // Builds a list such as "3,7" for the log only.
    char indexes[kInterfaceListSize] = {};
    for (unsigned n = 0; n < browse->config.num_networks; ++n) {
        char one[16];
        aud_snprintf(one, sizeof one, "%s%u", n ? "," : "", browse->config.interface_indexes[n]);
        aud_strlcat(indexes, one, sizeof indexes);
    }
    db_browse_log(browse, AUD_LOG_INFO, "%s: starting browse on %d interfaces: %s\n", __func__,
                  int(browse->config.num_networks), indexes);
    for (unsigned type = 0; type < DB_BROWSE_NUM_TYPES; ++type) {
        if (!browsed(browse, type)) {
            continue;
        }
        const bool sap = type == DB_BROWSE_TYPE_INDEX_AES67;
        const aud_error_t result = sap ? startSap(browse) : startType(browse, type);
        // A failing row ends the start. startType has already stopped the browse itself; a SAP
        // failure is stopped here, so rows opened before it are released too. running is set only
        // when every row starts.
        if (result != AUD_SUCCESS) {
            if (sap) {
                db_browse_stop(browse);
            }
            return result;
        }
    }
    browse->running = true;
    return AUD_SUCCESS;
}

// Also works on a browse that never started: rows with an invalid socket are skipped.
aud_error_t db_browse_stop(db_browse* browse) {
    if (!browse) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    for (unsigned type = 0; type < DB_BROWSE_NUM_TYPES; ++type) {
        if (!browsed(browse, type) || browse->sockets[type] == AUD_SOCKET_INVALID) {
            continue;
        }
        const bool sap = type == DB_BROWSE_TYPE_INDEX_AES67;
        db_browse_log(browse, AUD_LOG_INFO, "%s: Stopping browsing for type %s using socket %d\n",
                      __func__, sap ? "AES67" : db_browse_types[type].full_type,
                      browse->sockets[type]);
        if (sap) {
            db_browse_sap_close(browse->sap);
        } else if (browse->refs[type]) {
            DNSServiceRefDeallocate(browse->refs[type]);
            browse->refs[type] = nullptr;
        }
        browse->sockets[type] = AUD_SOCKET_INVALID;
    }
    // Resolves are freed only after the type sockets are closed, then the SAP sessions and the
    // tree are cleared.
    db_resolve_free_all(browse);
    if (browse->sap) {
        db_browse_sap_clear(browse->sap);
    }
    db_browse_network_clear(browse->tree);
    browse->running = false;
    return AUD_SUCCESS;
}

aud_error_t db_browse_get_sockets(db_browse* browse, aud_socket_set* set) {
    if (!browse || !set) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    if (!browse->running) {
        return AUD_ERR_INVALIDSTATE;
    }
    // Adds every browsed row's socket and each active resolve's socket; queued resolves have none
    // yet.
    for (unsigned type = 0; type < DB_BROWSE_NUM_TYPES; ++type) {
        if (browsed(browse, type)) {
            aud_socket_set_add(set, browse->sockets[type]);
        }
    }
    for (aud_list_node* node = browse->active.head; node; node = node->next) {
        aud_socket_set_add(set, static_cast<db_resolve*>(node->item)->socket);
    }
    return AUD_SUCCESS;
}

aud_error_t db_browse_process(db_browse* browse, aud_socket_set* set, aud_time* next_timeout) {
    if (!browse || !set) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    if (!browse->running) {
        return AUD_ERR_INVALIDSTATE;
    }
    // The time is read once per pass, and every deadline in the pass is compared against it.
    db_browse_time(browse, &browse->now);
    browse->pass_error = AUD_SUCCESS;
    browse->sockets_changed = false;
    browse->network_changed = false;
    aud_error_t result = processResolves(browse, set);
    if (result == AUD_SUCCESS) {
        expireResolves(browse);
        // The type rows stop at the first one that fails or that leaves pass_error set.
        for (unsigned type = 0; type < DB_BROWSE_NUM_TYPES && result == AUD_SUCCESS; ++type) {
            if (browsed(browse, type)) {
                result = processType(browse, type, set);
                if (result == AUD_SUCCESS) {
                    result = browse->pass_error;
                }
            }
        }
    }
    // Queued resolves start only after a clean pass.
    if (result == AUD_SUCCESS) {
        startQueued(browse);
    }
    // Finished records are freed on every pass, even after an error, once nothing in the pass can
    // still finish more.
    db_resolve_free_finished(browse);
    if (browse->network_changed && browse->on_network_changed) {
        browse->on_network_changed(browse);
    }
    if (browse->sockets_changed && browse->on_sockets_changed) {
        browse->on_sockets_changed(browse);
    }
    if (next_timeout) {
        nextTimeout(browse, next_timeout);
    }
    // SAP sessions are expired only when some exist.
    if (browse->sap && db_browse_sap_num_sessions(browse->sap) > 0) {
        db_browse_sap_expire(browse->sap);
    }
    // The first error wins; otherwise a pass_error set late in the pass still reaches the caller.
    return result == AUD_SUCCESS ? browse->pass_error : result;
}
