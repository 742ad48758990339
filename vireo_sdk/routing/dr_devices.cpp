/*
 * Keeps a fixed pool of request slots and one shared non-blocking INET socket through which every
 * device's control messages are sent and replies received. A request is allocated to a device and
 * built in its slot's packet, then sent to each valid address of the device; the reply comes back
 * through the socket, is matched to the slot by sequence number and is handed to the owning
 * device. dr_devices_process drives the cycle: it expires old requests, lets each device process
 * its own sockets and then drains the shared socket. Socket-set changes raised during that pass
 * are held back and reported once it ends.
 */
#include "routing/dr_devices.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "platform/aud_log.h"
#include "routing/dr_internal.h"
#include "util/aud_interface_lookup.h"

namespace {

// A request id is a pointer into the slot array, so only pointers inside that array are accepted.
bool validRequest(const dr_devices* devices, const dr_request* request) {
    return devices && request && request >= devices->requests &&
           request < devices->requests + DR_DEVICES_NUM_REQUESTS;
}

// Example: then 5 s 900000 us, now 6 s 100000 us gives 1000 + (-800000 / 1000) = 200 ms; the
// negative microsecond difference is what makes the borrow come out right.
int64_t millisecondsSince(const aud_time& then, const aud_time& now) {
    return (now.seconds - then.seconds) * 1000 + (now.microseconds - then.microseconds) / 1000;
}

// Completes with 10 every request whose last send is older than the time-out.
void expireRequests(dr_devices* devices) {
    // A single clock reading serves the whole sweep, so every slot is judged against the same
    // moment.
    aud_time now{};
    aud_time_get_monotonic(&now);
    for (unsigned i = 0; i < DR_DEVICES_NUM_REQUESTS; ++i) {
        dr_request* request = &devices->requests[i];
        // The comparison is strict: a request exactly at the time-out survives until the next
        // pass, and a time-out of 0 expires anything sent at least 1 ms earlier.
        if (request->in_use &&
            millisecondsSince(request->sent, now) > int64_t{devices->request_timeout_ms}) {
            dr_log(devices->env, AUD_LOG_WARNING,
                   "%s: request seqnum=0x%04x opcode=0x%04x timed out\n", "dr_devices_process",
                   unsigned{request->seqnum}, unsigned{dr_arcp_packet_opcode(&request->packet)});
            // Completing calls the slot's callback, which may allocate this same slot again within
            // the sweep.
            dr_devices_complete_request(devices, request, AUD_ERR_TIMEDOUT);
        }
    }
}

aud_error_t processSocket(dr_devices* devices) {
    // Reads until the socket reports no more data, so one ready signal drains every queued
    // datagram.
    for (;;) {
        size_t length = sizeof devices->buffer;
        aud_sockaddr source{};
        const aud_error_t result =
            aud_socket_recvfrom(devices->socket, devices->buffer, &length, &source);
        // On this non-blocking socket a time-out means the queue is empty, which is the normal way
        // out of the loop.
        if (result == AUD_ERR_TIMEDOUT) {
            return AUD_SUCCESS;
        }
        if (result == AUD_ERR_INTERRUPTED) {
            return result;
        }
        if (result != AUD_SUCCESS) {
            dr_log(devices->env, AUD_LOG_ERROR, "%s: Error reading socket %d: %s",
                   "dr_devices_process_dapi_socket", devices->socket,
                   aud_error_message(result, devices->error_text));
            return result;
        }
        // The sender is kept in the object, so the address handed on stays valid while the message
        // is dispatched.
        devices->source = source;
        // Per-message errors such as malformed data are ignored here; only socket errors stop the
        // loop.
        dr_devices_process_message(devices, &devices->source, devices->buffer, length);
    }
}

}  // namespace

void dr_log(aud_env* env, unsigned level, const char* format, ...) {
    aud_log* log = aud_env_log(env);
    // Without a log in the environment, messages are dropped.
    if (!log) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    aud_log_vprintf(log, level, format, arguments);
    va_end(arguments);
}

aud_error_t dr_devices_new(aud_env* env, dr_devices** out) {
    if (!out) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    *out = nullptr;
    dr_devices* devices = new (std::nothrow) dr_devices();
    if (!devices) {
        return AUD_ERR_NOMEMORY;
    }
    devices->env = env;
    devices->socket = AUD_SOCKET_INVALID;
    devices->request_timeout_ms = DR_DEVICES_REQUEST_TIMEOUT_MS;
    aud_list_init(&devices->devices);
    // Not finding the loopback interface is not fatal; the zeroed interface has index 0.
    const aud_error_t found = aud_interface_find_loopback(&devices->loopback);
    if (found == AUD_SUCCESS) {
        dr_log(env, AUD_LOG_DEBUG, "%s: Found localhost interface with index %d\n", __func__,
               int(devices->loopback.index));
    } else {
        devices->loopback = aud_interface{};
        dr_log(env, AUD_LOG_WARNING, "%s: Error getting localhost interface index: %d\n", __func__,
               found);
    }
    devices->requests = new (std::nothrow) dr_request[DR_DEVICES_NUM_REQUESTS]();
    if (!devices->requests) {
        delete devices;
        return AUD_ERR_NOMEMORY;
    }
    // Opening the socket also reports a socket change, which reaches the callback only if one is
    // already set.
    const aud_error_t opened = dr_devices_enable_socket_inet(devices);
    if (opened != AUD_SUCCESS) {
        aud_socket_close(&devices->socket);
        delete[] devices->requests;
        delete devices;
        return opened;
    }
    dr_log(env, AUD_LOG_DEBUG, "%s: opened arcp comms socket %d\n", __func__, devices->socket);
    *out = devices;
    return AUD_SUCCESS;
}

// Fails while any device is still listed, and then frees nothing, so devices must be removed
// first.
aud_error_t dr_devices_delete(dr_devices* devices) {
    if (!devices) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    if (devices->devices.count > 0) {
        return AUD_ERR_INVALIDSTATE;
    }
    if (devices->socket != AUD_SOCKET_INVALID) {
        dr_log(devices->env, AUD_LOG_DEBUG, "%s: closing arcp comms socket %d\n", __func__,
               devices->socket);
        aud_socket_close(&devices->socket);
    }
    delete[] devices->requests;
    delete devices;
    return AUD_SUCCESS;
}

aud_error_t dr_devices_enable_socket_inet(dr_devices* devices) {
    if (!devices) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    // Calling again with the socket already open is a no-op that succeeds.
    if (devices->socket != AUD_SOCKET_INVALID) {
        return AUD_SUCCESS;
    }
    dr_log(devices->env, AUD_LOG_DEBUG, "%s: creating INET socket\n", __func__);
    aud_error_t result = aud_socket_create(&devices->socket, AF_INET);
    if (result == AUD_SUCCESS) {
        // The socket is made non-blocking, which lets processSocket loop until the queue is empty.
        result = aud_socket_set_blocking(devices->socket, false);
    }
    // A receive buffer that cannot be grown is only warned about and does not fail the call.
    if (result == AUD_SUCCESS &&
        aud_socket_set_receive_buffer(devices->socket, AUD_SOCKET_RACK_RECEIVE_BUFFER) !=
            AUD_SUCCESS) {
        dr_log(devices->env, AUD_LOG_WARNING, "%s: receive buffer not grown\n", __func__);
    }
    if (result != AUD_SUCCESS) {
        aud_socket_close(&devices->socket);
        return result;
    }
    dr_devices_report_sockets_changed(devices);
    return AUD_SUCCESS;
}

// While a processing pass runs the report is only flagged, so the caller's socket set does not
// change mid-pass; dr_devices_process delivers it at the end.
void dr_devices_report_sockets_changed(dr_devices* devices) {
    if (devices->processing) {
        devices->sockets_changed_pending = true;
    } else if (devices->sockets_changed) {
        devices->sockets_changed(devices);
    }
}

// Adds the shared socket and every device's address sockets to set; the caller waits on these and
// passes the ready ones to dr_devices_process.
aud_error_t dr_devices_get_sockets(dr_devices* devices, aud_socket_set* set) {
    if (!devices || !set) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    if (devices->socket != AUD_SOCKET_INVALID) {
        dr_log(devices->env, AUD_LOG_DEBUG, "%s: adding 'devices' socket %d\n", __func__,
               devices->socket);
        aud_socket_set_add(set, devices->socket);
    }
    for (aud_list_node* node = devices->devices.head; node; node = node->next) {
        dr_device_addresses_get_sockets(&static_cast<dr_device*>(node->item)->addresses, set);
    }
    return AUD_SUCCESS;
}

aud_error_t dr_devices_process(dr_devices* devices, aud_socket_set* ready) {
    if (!devices || !ready) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    // Without the shared socket nothing can be sent or received.
    if (devices->socket == AUD_SOCKET_INVALID) {
        return AUD_ERR_NOTCONN;
    }
    devices->processing = true;
    // Expiry runs before any reply is read, so a reply arriving in the same pass as the time-out
    // is no longer matched.
    expireRequests(devices);
    for (aud_list_node* node = devices->devices.head; node;) {
        dr_device* device = static_cast<dr_device*>(node->item);
        // The next node is taken before the device runs, so a device may leave the list during its
        // own processing.
        node = node->next;
        const aud_error_t result = dr_device_process_sockets(device, ready);
        if (result != AUD_SUCCESS) {
            // A device's socket error is only logged; the pass goes on and the result reflects the
            // shared socket alone.
            dr_log(devices->env, AUD_LOG_ERROR, "%s: Error processing sockets: %s", __func__,
                   aud_error_message(result, devices->error_text));
        }
    }
    // The shared socket is read only when the caller marked it ready.
    aud_error_t result = AUD_SUCCESS;
    if (aud_socket_set_contains(ready, devices->socket)) {
        result = processSocket(devices);
    }
    // Processing ends before the deferred report, so a callback that changes sockets again is
    // reported straight away.
    devices->processing = false;
    if (devices->sockets_changed_pending) {
        devices->sockets_changed_pending = false;
        if (devices->sockets_changed) {
            devices->sockets_changed(devices);
        }
    }
    return result;
}

aud_error_t dr_devices_process_message(dr_devices* devices, const aud_sockaddr* source,
                                       const void* data, size_t length) {
    if (!devices || !source || (!data && length > 0)) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    dr_log(devices->env, AUD_LOG_DEBUG, "%s: Got a message (%u bytes)", __func__, unsigned(length));
    dr_message message{};
    if (!dr_arcp_parse(data, length, &message)) {
        dr_log(devices->env, AUD_LOG_WARNING, "%s: Dropping a malformed message (%u bytes)",
               __func__, unsigned(length));
        return AUD_ERR_INVALIDDATA;
    }
    // A zero status marks a request, not a reply, so it is logged and dropped.
    if (message.status == 0) {
        dr_log(devices->env, AUD_LOG_DEBUG, "%s: Unexpected request seqnum=0x%04x opcode=0x%04x",
               __func__, unsigned{message.seqnum}, unsigned{message.opcode});
        return AUD_SUCCESS;
    }
    // The first in-use slot whose last sent sequence number matches gets the reply; a late reply
    // to an expired or cancelled slot finds none and is dropped.
    for (unsigned i = 0; i < DR_DEVICES_NUM_REQUESTS; ++i) {
        dr_request* request = &devices->requests[i];
        if (request->in_use && request->seqnum == message.seqnum) {
            dr_device_handle_response(request->owner, request, source, &message);
            dr_log(devices->env, AUD_LOG_DEBUG, "%s: finished", __func__);
            return AUD_SUCCESS;
        }
    }
    dr_log(devices->env, AUD_LOG_DEBUG, "%s: Unhandled response seqnum=0x%04x opcode=0x%04x",
           __func__, unsigned{message.seqnum}, unsigned{message.opcode});
    return AUD_SUCCESS;
}

aud_error_t dr_devices_set_context(dr_devices* devices, void* context) {
    if (!devices) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    devices->context = context;
    return AUD_SUCCESS;
}

void* dr_devices_get_context(const dr_devices* devices) {
    return devices ? devices->context : nullptr;
}

aud_error_t dr_devices_set_sockets_changed_callback(dr_devices* devices,
                                                    dr_devices_sockets_changed_callback callback) {
    if (!devices) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    devices->sockets_changed = callback;
    return AUD_SUCCESS;
}

// Takes effect at the next expiry sweep and applies to requests already in flight.
aud_error_t dr_devices_set_request_timeout(dr_devices* devices, uint32_t milliseconds) {
    if (!devices) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    devices->request_timeout_ms = milliseconds;
    return AUD_SUCCESS;
}

aud_error_t dr_devices_allocate_request(dr_devices* devices, dr_device* owner,
                                        dr_request_callback callback, dr_request_id* out) {
    if (!devices || !out) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    // The in-use count short-cuts the scan when every slot is taken.
    if (devices->requests_in_use >= DR_DEVICES_NUM_REQUESTS) {
        return AUD_ERR_NOBUFS;
    }
    for (unsigned n = 0; n < DR_DEVICES_NUM_REQUESTS; ++n) {
        // The scan starts after the slot last handed out, so freed slots are reused round-robin,
        // e.g. with next_request at the last index the search goes on at 0.
        const unsigned index = (devices->next_request + n) % DR_DEVICES_NUM_REQUESTS;
        dr_request* request = &devices->requests[index];
        if (request->in_use) {
            continue;
        }
        // Every per-request field is reset, because a reused slot still holds the state of its
        // last use.
        devices->next_request = (index + 1) % DR_DEVICES_NUM_REQUESTS;
        request->in_use = true;
        request->owner = owner;
        request->callback = callback;
        request->result = AUD_SUCCESS;
        request->code = 0;
        request->batch_data = nullptr;
        request->page_from = 0;
        request->packet.capacity = 0;
        // The time is stamped at allocation too, so a request that is never sent still expires.
        aud_time_get_monotonic(&request->sent);
        ++devices->requests_in_use;
        *out = request;
        return AUD_SUCCESS;
    }
    return AUD_ERR_NOBUFS;
}

aud_error_t dr_devices_send_request(dr_devices* devices, dr_request_id request,
                                    dr_device_addresses* addresses) {
    if (!validRequest(devices, request) || !addresses) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    const uint16_t length = dr_arcp_packet_length(&request->packet);
    // Every send, resends included, takes a fresh sequence number (wrapping at 16 bits), so a
    // reply to an earlier send of the slot no longer matches.
    request->seqnum = devices->next_seqnum++;
    dr_arcp_set_seqnum(&request->packet, request->seqnum);
    // Sending restarts the time-out.
    aud_time_get_monotonic(&request->sent);
    aud_error_t first_failure = AUD_SUCCESS;
    bool sent = false;
    // The packet goes to each valid address; one success is enough.
    for (unsigned i = 0; i < addresses->count; ++i) {
        const dr_device_address& entry = addresses->entries[i];
        if (!(entry.flags & DR_ADDRESS_VALID)) {
            continue;
        }
        size_t size = length;
        const aud_error_t result =
            aud_socket_sendto(devices->socket, request->packet.bytes, &size, &entry.address);
        if (result == AUD_SUCCESS) {
            sent = true;
        } else if (first_failure == AUD_SUCCESS) {
            first_failure = result;
        }
    }
    if (sent) {
        return AUD_SUCCESS;
    }
    // The first failure is returned when every send failed; with no valid address at all the
    // result is an invalid-state error.
    return first_failure != AUD_SUCCESS ? first_failure : AUD_ERR_INVALIDSTATE;
}

// Frees the slot without calling its callback; cancelling a free slot succeeds and changes
// nothing.
aud_error_t dr_devices_cancel_request(dr_devices* devices, dr_request_id request) {
    if (!validRequest(devices, request)) {
        if (devices) {
            dr_log(devices->env, AUD_LOG_ERROR, "%s: Unknown request id %p", __func__,
                   static_cast<void*>(request));
        }
        return AUD_ERR_INVALIDPARAMETER;
    }
    if (request->in_use) {
        request->in_use = false;
        request->code = 0;
        --devices->requests_in_use;
    }
    return AUD_SUCCESS;
}

aud_error_t dr_devices_complete_request(dr_devices* devices, dr_request_id request,
                                        aud_error_t result) {
    if (!validRequest(devices, request)) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    if (!request->in_use) {
        return AUD_ERR_INVALIDSTATE;
    }
    // Callback and owner are copied and the slot freed before the call, so the callback may
    // allocate the slot again.
    const dr_request_callback callback = request->callback;
    dr_device* owner = request->owner;
    // A result set beforehand on the slot wins over the one passed, e.g. a stored error turns a
    // completion with success into that error.
    const aud_error_t given = request->result != AUD_SUCCESS ? request->result : result;
    request->in_use = false;
    request->code = 0;
    --devices->requests_in_use;
    if (callback) {
        callback(owner, request, given);
    }
    return AUD_SUCCESS;
}

int dr_devices_get_request_code(const dr_devices* devices, dr_request_id request) {
    return validRequest(devices, request) ? request->code : 0;
}

aud_error_t dr_devices_set_request_code(dr_devices* devices, dr_request_id request, int code) {
    if (!validRequest(devices, request)) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    request->code = code;
    return AUD_SUCCESS;
}

aud_error_t dr_devices_set_request_result(dr_devices* devices, dr_request_id request,
                                          aud_error_t result) {
    if (!validRequest(devices, request)) {
        return AUD_ERR_INVALIDPARAMETER;
    }
    request->result = result;
    return AUD_SUCCESS;
}

dr_packet* dr_devices_get_request_packet(dr_devices* devices, dr_request_id request) {
    if (!validRequest(devices, request)) {
        return nullptr;
    }
    // The capacity is zeroed before the packet is handed out, as dr_request_begin also does.
    request->packet.capacity = 0;
    return &request->packet;
}

void* dr_devices_get_batch_data(const dr_devices* devices, dr_request_id request) {
    return validRequest(devices, request) ? request->batch_data : nullptr;
}

uint16_t dr_request_version(const dr_device* device) {
    // The version is clamped to the highest one the protocol code supports.
    return device->version < DR_ARCP_MAX_VERSION ? device->version : uint16_t{DR_ARCP_MAX_VERSION};
}

dr_packet* dr_request_begin(dr_request* request, uint16_t opcode) {
    request->packet.capacity = 0;
    // The header carries the owner's clamped version.
    dr_arcp_write_header(&request->packet, dr_request_version(request->owner), opcode);
    return &request->packet;
}

aud_error_t dr_request_send(dr_request* request) {
    dr_device* device = request->owner;
    return dr_devices_send_request(device->devices, request, &device->addresses);
}
