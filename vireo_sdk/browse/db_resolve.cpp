/*
 * Turns DNS-SD browse replies into resolve jobs and hands each resolve result to a per-type
 * callback. db_dnssd_browse filters each reply by network, service type and name. It then either
 * queues a db_resolve or reports the loss and cancels matching jobs. Each db_resolve moves through
 * three lists of the browse: queued by db_resolve_queue, active once db_resolve_resolve starts a
 * DNSServiceResolve, and finished after db_resolve_finish. On the finished list it waits to be
 * reused by the next queue call or deleted. db_dnssd_resolve receives the answer, passes host
 * label, port and TXT data to the type's resolved callback and finishes the job.
 */
#include <arpa/inet.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "browse/db_browse_internal.h"
#include "platform/aud_log.h"
#include "util/aud_text.h"

namespace {

constexpr const char* kDomain = "local";

// Matches on network, type and exact name; db_resolve_finish sets an entry's type to
// DB_BROWSE_TYPE_INVALID, so a finished entry does not match.
bool sameResolve(const db_resolve* resolve, unsigned network, unsigned type, const char* name) {
    return resolve->network == network && resolve->type == type &&
           std::strcmp(resolve->name, name) == 0;
}

// The network of a reply's interface, or -1 when it belongs to none.
int networkOf(db_browse* browse, uint32_t interface_index, const char* name, const char* type,
              const char* domain, DNSServiceFlags flags) {
    // A reference, not a copy: an interface index learned below is written back into the browse's
    // config.
    db_browse_config& config = browse->config;
    // Only networks whose bit is set in network_mask are considered, in index order, and the first
    // match wins.
    for (unsigned n = 0; n < config.num_networks; ++n) {
        if (!(config.network_mask & (1u << n))) {
            continue;
        }
        // A masked network with no interface index adopts the interface of this reply. For
        // example, with networks 0 and 1 both at 0 and a reply on interface 7, network 0 is set to
        // 7 and 0 is returned; network 1 keeps 0 until a later reply.
        if (config.interface_indexes[n] == 0) {
            db_browse_log(browse, AUD_LOG_WARNING,
                          "%s: No interface index filter defined for network %u, setting "
                          "interface index to %d\n",
                          "db_dnssd_browse", n, int(interface_index));
            config.interface_indexes[n] = interface_index;
        }
        if (config.interface_indexes[n] == interface_index) {
            return int(n);
        }
    }
    // Localhost replies count only when include_localhost is set and the loopback index is known,
    // that is nonzero.
    if (config.include_localhost && browse->localhost_index != 0 &&
        interface_index == browse->localhost_index) {
        return DB_BROWSE_NETWORK_LOCALHOST;
    }
    db_browse_log(browse, AUD_LOG_DEBUG,
                  "%s: Ignoring advertisement %s.%s.%s flags=0x%08x on invalid interface index %d",
                  "db_dnssd_browse", name, type, domain, flags, int(interface_index));
    return -1;
}

// The first label of an SRV target.
void hostLabel(const char* target, char* host, size_t size) {
    // A null target yields an empty label; for example "studio-a.local." becomes "studio-a",
    // truncated to size by aud_strlcpy.
    aud_strlcpy(host, target ? target : "", size);
    char* dot = std::strchr(host, '.');
    if (dot) {
        *dot = '\0';
    }
}

}  // namespace

aud_error_t db_resolve_queue(db_browse* browse, unsigned network, unsigned type, const char* name) {
    // When max_queued is nonzero and reached, the advertisement is dropped and only counted in
    // left_out. Success is still returned, so the browse callback records no error.
    if (browse->max_queued != 0 && browse->queued.count >= browse->max_queued) {
        ++browse->left_out;
        return AUD_SUCCESS;
    }
    db_resolve* resolve = nullptr;
    // Reuses the oldest finished entry instead of allocating. Appending it to queued below takes
    // it off the finished list, which the head-draining loops of db_resolve_free_all also rely on.
    if (browse->finished.head) {
        resolve = static_cast<db_resolve*>(browse->finished.head->item);
    } else {
        resolve = new (std::nothrow) db_resolve();
        if (!resolve) {
            return AUD_ERR_NOMEMORY;
        }
        aud_list_node_init(&resolve->link, resolve);
    }
    // Every field is reset because a reused entry still holds the values of its last job.
    resolve->browse = browse;
    resolve->network = network;
    resolve->type = type;
    aud_strlcpy(resolve->name, name, sizeof resolve->name);
    resolve->ref = nullptr;
    resolve->socket = AUD_SOCKET_INVALID;
    resolve->active = false;
    resolve->deadline = aud_time{0, 0};
    aud_list_append(&browse->queued, &resolve->link);
    return AUD_SUCCESS;
}

aud_error_t db_resolve_resolve(db_resolve* resolve) {
    db_browse* browse = resolve->browse;
    if (resolve->active) {
        db_browse_log(browse, AUD_LOG_ERROR, "Error resolving %s: already resolving\n",
                      resolve->name);
        return AUD_ERR_INVALIDSTATE;
    }
    DNSServiceRef ref = nullptr;
    // The interface comes from the entry's network, and the callback context is the entry itself,
    // which db_dnssd_resolve casts back.
    const DNSServiceErrorType error = DNSServiceResolve(
        &ref, 0, db_browse_network_interface(browse, resolve->network), resolve->name,
        db_browse_types[resolve->type].full_type, kDomain, db_dnssd_resolve, resolve);
    // On failure nothing is changed: the entry stays where it was, inactive and without a ref.
    if (error != kDNSServiceErr_NoError || !ref) {
        db_browse_log(browse, AUD_LOG_ERROR, "Error resolving %s: %d\n", resolve->name, error);
        return AUD_ERR_DNSSDFAIL;
    }
    resolve->ref = ref;
    resolve->socket = DNSServiceRefSockFD(ref);
    // A new socket now belongs to the browse, so sockets_changed is set; db_resolve_finish sets it
    // again when the ref is released.
    browse->sockets_changed = true;
    const aud_time timeout = {browse->config.timeout_seconds, browse->config.timeout_microseconds};
    // The deadline is now plus the configured timeout; for example, now at 100 s with a 5 s
    // timeout gives 105 s.
    resolve->deadline = aud_time_add(&browse->now, &timeout);
    resolve->active = true;
    aud_list_append(&browse->active, &resolve->link);
    db_browse_log(browse, AUD_LOG_DEBUG, "%s: resolve '%s' initiated using socket %d\n", __func__,
                  resolve->name, resolve->socket);
    return AUD_SUCCESS;
}

void db_resolve_finish(db_resolve* resolve) {
    // Queued entries have no ref, so for them only the list move below happens.
    if (resolve->ref) {
        DNSServiceRefDeallocate(resolve->ref);
        resolve->ref = nullptr;
        resolve->browse->sockets_changed = true;
    }
    resolve->socket = AUD_SOCKET_INVALID;
    resolve->active = false;
    resolve->type = DB_BROWSE_TYPE_INVALID;
    aud_list_append(&resolve->browse->finished, &resolve->link);
}

void db_resolve_cancel(db_browse* browse, unsigned network, unsigned type, const char* name) {
    // Both lists are searched because a withdrawn service may still be waiting or already
    // resolving.
    for (aud_list* list : {&browse->active, &browse->queued}) {
        for (aud_list_node* node = list->head; node;) {
            db_resolve* resolve = static_cast<db_resolve*>(node->item);
            // Next is read before db_resolve_finish relinks this node into the finished list.
            node = node->next;
            if (sameResolve(resolve, network, type, name)) {
                db_resolve_finish(resolve);
            }
        }
    }
}

void db_resolve_free_finished(db_browse* browse) {
    while (browse->finished.head) {
        db_resolve* resolve = static_cast<db_resolve*>(browse->finished.head->item);
        aud_list_remove(&resolve->link);
        delete resolve;
    }
}

void db_resolve_free_all(db_browse* browse) {
    // Every active or queued entry is finished first so its DNS-SD ref is released; only then are
    // all entries deleted.
    for (aud_list* list : {&browse->active, &browse->queued}) {
        // Loops on the head because each finish moves that node off this list.
        while (list->head) {
            db_resolve_finish(static_cast<db_resolve*>(list->head->item));
        }
    }
    db_resolve_free_finished(browse);
}

void db_dnssd_browse(DNSServiceRef, DNSServiceFlags flags, uint32_t interface_index,
                     DNSServiceErrorType error, const char* name, const char* type,
                     const char* domain, void* context) {
    db_browse* browse = static_cast<db_browse*>(context);
    // Null strings become empty so that logging and strlen below are defined.
    name = name ? name : "";
    type = type ? type : "";
    domain = domain ? domain : "";
    if (error != kDNSServiceErr_NoError) {
        db_browse_log(browse, AUD_LOG_WARNING, "%s: browse %s.%s.%s failed: %d\n", __func__, name,
                      type, domain, error);
        // The callback returns nothing, so the failure is left in pass_error for the caller.
        browse->pass_error = AUD_ERR_DNSSDFAIL;
        return;
    }
    const int network = networkOf(browse, interface_index, name, type, domain, flags);
    if (network < 0) {
        return;
    }
    const unsigned index = db_browse_type_index(type);
    // An index at or past DB_BROWSE_NUM_TYPES means an unknown type; a known type is still skipped
    // if its bit is not in browse->types.
    if (index >= DB_BROWSE_NUM_TYPES || !(browse->types & db_browse_types[index].bit)) {
        db_browse_log(browse, AUD_LOG_DEBUG, "%s: unknown service type %s\n", __func__, type);
        return;
    }
    const db_browse_type_info& info = db_browse_types[index];
    // Empty names and names of name_limit characters or more are ignored; with a limit of 32, a
    // 31-character name passes and a 32-character one does not.
    if (!*name || std::strlen(name) >= info.name_limit) {
        db_browse_log(browse, AUD_LOG_DEBUG,
                      "%s: Ignoring invalid name \"%s\" for service type %s\n", __func__, name,
                      type);
        return;
    }
    if (flags & kDNSServiceFlagsAdd) {
        if (db_resolve_queue(browse, unsigned(network), index, name) != AUD_SUCCESS) {
            // db_resolve_queue fails only on allocation, hence AUD_ERR_NOMEMORY.
            browse->pass_error = AUD_ERR_NOMEMORY;
        }
        return;
    }
    // On removal the type's lost callback runs first, then any queued or active resolve of the
    // same service is dropped.
    info.lost(browse, unsigned(network), name);
    db_resolve_cancel(browse, unsigned(network), index, name);
}

void db_dnssd_resolve(DNSServiceRef, DNSServiceFlags, uint32_t interface_index,
                      DNSServiceErrorType error, const char*, const char* host_target,
                      uint16_t port, uint16_t txt_length, const unsigned char* txt, void* context) {
    db_resolve* resolve = static_cast<db_resolve*>(context);
    db_browse* browse = resolve->browse;
    if (error != kDNSServiceErr_NoError) {
        db_browse_log(browse, AUD_LOG_ERROR,
                      "%s: Error resolving '%s' using socket %d (dns error=%d)\n", __func__,
                      resolve->name, resolve->socket, error);
        browse->pass_error = AUD_ERR_DNSSDFAIL;
        // On error the entry is finished at once and the failure is passed up through pass_error.
        db_resolve_finish(resolve);
        return;
    }
    const uint32_t expected = db_browse_network_interface(browse, resolve->network);
    // A reply for another interface is ignored without finishing, so the entry stays active for a
    // later reply; mismatches on the localhost network are not logged.
    if (interface_index != expected) {
        if (resolve->network != DB_BROWSE_NETWORK_LOCALHOST) {
            db_browse_log(browse, AUD_LOG_WARNING,
                          "%s: ignoring resolve for %s on interface %u (not %u)", __func__,
                          resolve->name, interface_index, expected);
        }
        return;
    }
    char host[DB_BROWSE_HOST_SIZE];
    hostLabel(host_target, host, sizeof host);
    const uint16_t host_port = ntohs(port);
    db_browse_log(browse, AUD_LOG_DEBUG,
                  "%s: Resolved '%s' on network %u using socket %d (hosttarget=%s port=%d)\n",
                  __func__, resolve->name, resolve->network, resolve->socket, host, host_port);
    // The TXT length is forced to 0 when no TXT data came; after the callback the entry is
    // finished, releasing its ref.
    db_browse_types[resolve->type].resolved(resolve, host, host_port, txt ? txt_length : 0, txt);
    db_resolve_finish(resolve);
}
