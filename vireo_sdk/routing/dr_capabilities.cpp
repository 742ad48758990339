/*
 * Handles replies to a device's capability query and the follow-up queries it triggers.
 * readCapabilities parses a capabilities reply, and both its minimum length and its fields grow
 * with message->version. takeCapabilities then either checks the result against what the device
 * already holds or, on a first answer while QUERYING, checks limits, allocates the channel, label
 * and flow tables and stores it. Status flags and names are derived next and every component is
 * marked stale. dr_run_followups then sends at most one pending follow-up per call, PROP_AVAIL
 * before names; each follow-up handler calls it again on success, until a QUERYING device is made
 * ACTIVE and the request completes with AUD_SUCCESS.
 */
#include <cstring>
#include <new>

#include "platform/aud_log.h"
#include "routing/dr_internal.h"
#include "util/aud_text.h"

namespace {

// Version thresholds, each adding fields that readCapabilities reads at fixed offsets.
constexpr uint16_t kVersionCounts = 0x2600;
constexpr uint16_t kVersionFlags32 = 0x2703;
constexpr uint16_t kVersionSelectors = 0x2711;
constexpr uint16_t kCapabilityNames3 = 0x0100;  // names come with 0x1003
// Bits of flags32, read only from replies at kVersionFlags32 or later.
constexpr uint32_t kFlags32NameDiffers = 0x20000;
constexpr uint32_t kFlags32NoChannels = 0x10000;
constexpr uint32_t kFlags32Status2 = 0x2;
constexpr uint16_t kNamesLowerBound = 20;
constexpr uint16_t kNamesBlockSize = 10;
constexpr uint16_t kVersionsBlockSize = 10;

// Minimum reply length, ending with the last field that version reads: 22 covers rx_slots at 20,
// 32 covers interfaces at 30, 36 covers flags32 at 32 and 40 covers selector32 at 38. Version
// 0x2700, for example, needs 32 bytes.
size_t capabilitiesSize(uint16_t version) {
    if (version >= kVersionSelectors) {
        return 40;
    }
    if (version >= kVersionFlags32) {
        return 36;
    }
    return version >= kVersionCounts ? 32 : 22;
}

bool readCapabilities(const dr_message* message, dr_capabilities* caps) {
    // A reply shorter than its version requires is rejected before any read.
    if (message->length < capabilitiesSize(message->version)) {
        return false;
    }
    // Read into a local copy and committed only if every read succeeds, so *caps is untouched on
    // failure. interfaces defaults to 1 because older replies have no interface count, and fields
    // newer than the version stay zero.
    dr_capabilities read{};
    read.interfaces = 1;
    bool ok = dr_arcp_u16_at(message, 10, &read.flags) &&
              dr_arcp_u16_at(message, 12, &read.tx_channels) &&
              dr_arcp_u16_at(message, 14, &read.rx_channels) &&
              dr_arcp_u16_at(message, 18, &read.tx_slots) &&
              dr_arcp_u16_at(message, 20, &read.rx_slots);
    if (ok && message->version >= kVersionCounts) {
        ok = dr_arcp_u16_at(message, 22, &read.tx_flows) &&
             dr_arcp_u16_at(message, 24, &read.rx_flows) &&
             dr_arcp_u16_at(message, 26, &read.labels) &&
             dr_arcp_u16_at(message, 30, &read.interfaces);
    }
    if (ok && message->version >= kVersionFlags32) {
        ok = dr_arcp_u32_at(message, 32, &read.flags32);
    }
    if (ok && message->version >= kVersionSelectors) {
        ok = dr_arcp_u16_at(message, 36, &read.selector16) &&
             dr_arcp_u16_at(message, 38, &read.selector32);
    }
    if (ok) {
        *caps = read;
    }
    return ok;
}

bool sameCapabilities(const dr_capabilities& a, const dr_capabilities& b) {
    // Field by field rather than memcmp, so padding bytes cannot make equal records differ.
    return a.flags == b.flags && a.tx_channels == b.tx_channels && a.rx_channels == b.rx_channels &&
           a.tx_slots == b.tx_slots && a.rx_slots == b.rx_slots && a.tx_flows == b.tx_flows &&
           a.rx_flows == b.rx_flows && a.labels == b.labels && a.interfaces == b.interfaces &&
           a.flags32 == b.flags32 && a.selector16 == b.selector16 && a.selector32 == b.selector32;
}

uint32_t statusOf(const dr_device* device, const dr_capabilities& caps, uint16_t version) {
    uint32_t status = 0;
    // From kVersionFlags32 on, the device states its status bits itself. An older device counts as
    // channel-less only when both channel counts are zero, so 0 tx and 2 rx gives no flag.
    if (version >= kVersionFlags32) {
        status |= (caps.flags32 & kFlags32NameDiffers) ? DR_DEVICE_STATUS_ADVERTISED_NAME : 0;
        status |= (caps.flags32 & kFlags32NoChannels) ? DR_DEVICE_STATUS_NO_CHANNELS : 0;
        status |= (caps.flags32 & kFlags32Status2) ? DR_DEVICE_STATUS_CAPABILITY_2 : 0;
    } else if (caps.tx_channels == 0 && caps.rx_channels == 0) {
        status |= DR_DEVICE_STATUS_NO_CHANNELS;
    }
    // A stored advertised name sets ADVERTISED_NAME whatever the version or flags32 say.
    if (device->advertised_name[0]) {
        status |= DR_DEVICE_STATUS_ADVERTISED_NAME;
    }
    return status;
}

void setStatus(dr_device* device, uint32_t status) {
    // Notifies only on an actual change, so re-applying the same status raises no
    // DR_DEVICE_CHANGE_STATUS.
    if (device->status_flags != status) {
        device->status_flags = status;
        dr_device_notify(device, DR_DEVICE_CHANGE_STATUS);
    }
}

// Stores a reported name; raises 0x040 for a change once the device is ACTIVE.
void storeName(dr_device* device, char (&field)[DR_ARCP_NAME_SIZE], const char* name) {
    // An unchanged name returns early with no notification; a change made before ACTIVE is stored
    // silently.
    if (std::strcmp(field, name) == 0) {
        return;
    }
    aud_strlcpy(field, name, DR_ARCP_NAME_SIZE);
    if (device->state == DR_DEVICE_STATE_ACTIVE) {
        dr_device_notify(device, DR_DEVICE_CHANGE_NAMES);
    }
}

// Adopts the advertised name as the device name; with none stored, the name stays as it is.
void copyAdvertisedName(dr_device* device) {
    if (device->advertised_name[0]) {
        storeName(device, device->name, device->advertised_name);
    }
}

// Channel records, label table, flow lists and the per-flow tables of caps; false (with the
// device in ERROR and the request completed with 6) when memory runs out.
bool createTables(dr_device* device, dr_request* request, const dr_capabilities& caps) {
    // Updated before each group of allocations so the failure message names the stage that ran out
    // of memory.
    const char* failure = "Querying capabilities";
    try {
        // Reserving first means push_back cannot reallocate inside the loop, so each new channel
        // is already in the vector by the time the next allocation can throw.
        device->txchannels.reserve(caps.tx_channels);
        // The id != 0 test ends the loop if id wraps. With a count of 65535, id <= 65535 always
        // holds, so the loop stops only when id goes from 65535 to 0.
        for (uint16_t id = 1; id <= caps.tx_channels && id != 0; ++id) {
            dr_txchannel* channel = new dr_txchannel();
            channel->device = device;
            channel->id = id;
            channel->extra = 0x7FFF;
            channel->stale = true;
            device->txchannels.push_back(channel);
        }
        device->rxchannels.reserve(caps.rx_channels);
        for (uint16_t id = 1; id <= caps.rx_channels && id != 0; ++id) {
            dr_rxchannel* channel = new dr_rxchannel();
            channel->device = device;
            channel->id = id;
            channel->extra = 0x7FFF;
            channel->stale = true;
            device->rxchannels.push_back(channel);
        }
        device->labels.resize(caps.labels);
        for (size_t i = 0; i < device->labels.size(); ++i) {
            // Label ids are 1-based: labels[0] gets id 1.
            device->labels[i].id = static_cast<uint16_t>(i + 1);
            device->labels[i].stale = true;
        }
        failure = "Querying capabilities, allocating txflows";
        device->txflows.reserve(8);
        failure = "Querying capabilities, allocating rxflows";
        device->rxflows.reserve(8);
        // The template is reset, then sized with one slot per receive slot and one address per
        // interface.
        device->rxflow_template = dr_flow_record{};
        device->rxflow_template.slots.resize(caps.rx_slots);
        device->rxflow_template.addresses.resize(caps.interfaces);
        // Computed in size_t so the product of two 16-bit counts cannot wrap; 300 flows on 2
        // interfaces gives 600 entries.
        const size_t entries = size_t{caps.rx_flows} * caps.interfaces;
        // The 16-bit table exists only when selector16 is non-zero. Each 32-bit table k exists
        // only when bit k of selector32 is set; bits at or above DR_NUM_RXFLOW_TABLES are ignored.
        if (caps.selector16 != 0) {
            device->rxflow_table16.assign(entries, 0);
        }
        for (unsigned k = 0; k < DR_NUM_RXFLOW_TABLES; ++k) {
            if (caps.selector32 & (1u << k)) {
                device->rxflow_tables32[k].assign(entries, 0);
            }
        }
    } catch (const std::bad_alloc&) {
        // Releases what was built so far, then fails the request with the stage recorded in
        // failure.
        dr_device_free_data(device);
        dr_request_fail(device, request, AUD_ERR_NOMEMORY, failure);
        return false;
    }
    // Set only after every allocation succeeded; takeCapabilities then treats a later reply while
    // QUERYING as a repeat to compare.
    device->have_capabilities = true;
    return true;
}

// Whether the tables caps asks for are within what one device may claim; logs when not.
bool withinBounds(dr_device* device, const dr_capabilities& caps) {
    // Checked before createTables, so inflated counts are refused before any table is allocated.
    if (caps.interfaces <= DR_MAX_INTERFACES && caps.tx_slots <= DR_MAX_FLOW_SLOTS &&
        caps.rx_slots <= DR_MAX_FLOW_SLOTS && caps.tx_channels <= DR_MAX_CHANNELS &&
        caps.rx_channels <= DR_MAX_CHANNELS && caps.labels <= DR_MAX_LABELS &&
        caps.tx_flows <= DR_MAX_FLOWS && caps.rx_flows <= DR_MAX_FLOWS) {
        return true;
    }
    dr_log(device->env, AUD_LOG_ERROR,
           "%s: device %s claims more than a device can have: channels %u/%u, slots %u/%u, "
           "flows %u/%u, labels %u, interfaces %u\n",
           __func__, dr_device_get_name(device), caps.tx_channels, caps.rx_channels, caps.tx_slots,
           caps.rx_slots, caps.tx_flows, caps.rx_flows, caps.labels, caps.interfaces);
    return false;
}

// Takes in a capabilities record (all zero for a device without capability data).
void takeCapabilities(dr_device* device, dr_request* request, const dr_capabilities& caps,
                      uint16_t version, bool no_data) {
    // A device that already has capabilities, whether QUERYING with tables or ACTIVE, must report
    // identical ones or fail with DR_ERR_PROTOCOL. A first answer while QUERYING is
    // bounds-checked, given tables and stored. Any other state fails with AUD_ERR_INVALIDSTATE.
    const bool querying = device->state == DR_DEVICE_STATE_QUERYING;
    if ((querying && device->have_capabilities) || device->state == DR_DEVICE_STATE_ACTIVE) {
        if (!sameCapabilities(device->caps, caps)) {
            dr_request_fail(device, request, DR_ERR_PROTOCOL, "Querying capabilities");
            return;
        }
    } else if (querying) {
        if (!withinBounds(device, caps)) {
            dr_request_fail(device, request, AUD_ERR_INVALIDDATA, "Querying capabilities");
            return;
        }
        if (!createTables(device, request, caps)) {
            return;
        }
        // Stored only after the tables exist, so device->caps describes tables that were
        // allocated.
        device->caps = caps;
    } else {
        dr_request_fail(device, request, AUD_ERR_INVALIDSTATE, "Querying capabilities");
        return;
    }
    // A device without capability data gets no follow-ups and only NO_CHANNELS as its status.
    if (no_data) {
        device->followups = 0;
        setStatus(device, DR_DEVICE_STATUS_NO_CHANNELS);
    } else {
        // When flags32 says the advertised name differs, a names query is queued to learn both
        // names. Otherwise the advertised name, if any, becomes the device name at once.
        if (version >= kVersionFlags32) {
            if (caps.flags32 & kFlags32NameDiffers) {
                device->followups |= DR_FOLLOWUP_NAMES;
            } else {
                copyAdvertisedName(device);
            }
        }
        setStatus(device, statusOf(device, caps, version));
    }
    // Every component is marked stale, whether the capabilities were new or a matching repeat.
    for (int component = 0; component < DR_DEVICE_NUM_COMPONENTS; ++component) {
        dr_device_mark_component_stale(device, static_cast<dr_device_component>(component));
    }
    dr_run_followups(device, request);
}

// The names and versions of a 0x1003 reply; false when a block or the device name does not
// resolve.
struct Names {
    const char* name = nullptr;
    const char* second = nullptr;
    const char* advertised = nullptr;
    // Pairs with name, second and advertised in that order; a 0x1002 reply fills only lengths[0]
    // and leaves the others 0.
    size_t lengths[3] = {};
    // dr_names_reply keeps only its three high bytes.
    uint32_t software = 0;
    uint16_t version = 0;
    bool has_versions = false;
};

bool readBlockString(const dr_message* message, const aud_reader& block, size_t at,
                     const char** text, size_t* length) {
    // Works on a copy so the same block reader serves each string. at is the byte offset within
    // the block of a 16-bit string offset, and an offset of 0 means the string is absent.
    aud_reader reader = block;
    uint16_t offset = 0;
    if (!aud_reader_skip(&reader, at) || !aud_reader_u16be(&reader, &offset)) {
        return false;
    }
    return offset != 0 && dr_arcp_string(message, offset, kNamesLowerBound, text, length);
}

bool readNames3(const dr_message* message, Names* names) {
    uint16_t names_offset = 0, versions_offset = 0;
    aud_reader names_block, versions_block;
    // Offsets at 12 and 14 point to the names and versions blocks; if either fails to resolve, the
    // whole reply is rejected.
    if (!dr_arcp_u16_at(message, 12, &names_offset) ||
        !dr_arcp_u16_at(message, 14, &versions_offset) ||
        !dgcp_offset_resolve_sized(message, names_offset, kNamesLowerBound, 0, 2, kNamesBlockSize,
                                   &names_block) ||
        !dgcp_offset_resolve_sized(message, versions_offset, kNamesLowerBound, 0, 2,
                                   kVersionsBlockSize, &versions_block)) {
        return false;
    }
    // The device name is required. A missing second or advertised name falls back to it, so a
    // block holding only the name at 2 yields three equal names.
    if (!readBlockString(message, names_block, 2, &names->name, &names->lengths[0])) {
        return false;
    }
    if (!readBlockString(message, names_block, 4, &names->second, &names->lengths[1])) {
        names->second = names->name;
        names->lengths[1] = names->lengths[0];
    }
    if (!readBlockString(message, names_block, 6, &names->advertised, &names->lengths[2])) {
        names->advertised = names->name;
        names->lengths[2] = names->lengths[0];
    }
    // Versions sit 4 bytes into their block: a 32-bit software value, then a 16-bit version.
    // Because the return value is has_versions, a reply without them is rejected.
    names->has_versions = aud_reader_skip(&versions_block, 4) &&
                          aud_reader_u32be(&versions_block, &names->software) &&
                          aud_reader_u16be(&versions_block, &names->version);
    return names->has_versions;
}

}  // namespace

void dr_capabilities_reply(dr_device* device, dr_request* request, const dr_message* message,
                           bool) {
    dr_capabilities caps{};
    // A short or unreadable reply fails the request with AUD_ERR_INVALIDDATA and leaves the
    // device's capabilities as they were.
    if (!readCapabilities(message, &caps)) {
        dr_request_fail(device, request, AUD_ERR_INVALIDDATA, "Querying capabilities");
        return;
    }
    takeCapabilities(device, request, caps, message->version, false);
}

void dr_capabilities_no_data(dr_device* device, dr_request* request, const dr_message* message,
                             bool) {
    dr_capabilities caps{};
    // interfaces is 1, matching readCapabilities' default, so repeated no-data answers compare
    // equal.
    caps.interfaces = 1;
    takeCapabilities(device, request, caps, message->version, true);
}

void dr_run_followups(dr_device* device, dr_request* request) {
    request->code = 0;
    if (device->followups & DR_FOLLOWUP_PROP_AVAIL) {
        // The bit is cleared before sending, so this follow-up goes out once; its reply handler
        // calls back here for the next step.
        device->followups &= ~unsigned{DR_FOLLOWUP_PROP_AVAIL};
        dr_request_begin(request, 0x1102);
        // A send failure puts the device in ERROR and returns without completing the request.
        if (dr_request_send(request) != AUD_SUCCESS) {
            dr_device_set_state(device, DR_DEVICE_STATE_ERROR, AUD_ERR_SYSTEM,
                                "QueryCapabilities: Error sending PROP_AVAIL query");
        }
        return;
    }
    if (device->followups & DR_FOLLOWUP_NAMES) {
        device->followups &= ~unsigned{DR_FOLLOWUP_NAMES};
        // Bit kCapabilityNames3 of caps.flags chooses the 0x1003 form, which carries names and
        // versions, over 0x1002, which carries only the name.
        dr_request_begin(request, (device->caps.flags & kCapabilityNames3) ? 0x1003 : 0x1002);
        if (dr_request_send(request) != AUD_SUCCESS) {
            dr_device_set_state(device, DR_DEVICE_STATE_ERROR, AUD_ERR_SYSTEM,
                                "QueryCapabilities: Error sending NAMES query");
        }
        return;
    }
    // Only a QUERYING device moves to ACTIVE; for an ACTIVE one the request is simply completed.
    if (device->state == DR_DEVICE_STATE_QUERYING) {
        dr_device_set_state(device, DR_DEVICE_STATE_ACTIVE, AUD_SUCCESS, nullptr);
    }
    dr_devices_complete_request(device->devices, request, AUD_SUCCESS);
}

void dr_prop_avail_reply(dr_device* device, dr_request* request, const dr_message* message, bool) {
    // Works on copies, so a reply that fails partway leaves device->prop_avail unchanged.
    uint16_t masks[2] = {device->prop_avail[0], device->prop_avail[1]};
    const unsigned count = dr_arcp_record_count(message);
    for (unsigned i = 0; i < count; ++i) {
        aud_reader record;
        uint16_t id = 0, flags = 0;
        // Each record is 4 bytes, a 16-bit property id then 16-bit flags; a short record fails the
        // whole reply with AUD_ERR_INVALIDDATA.
        if (!dr_arcp_record(message, i, 4, &record) || !aud_reader_u16be(&record, &id) ||
            !aud_reader_u16be(&record, &flags)) {
            dr_request_fail(device, request, AUD_ERR_INVALIDDATA, nullptr);
            return;
        }
        const int bit = dr_property_index(id);
        // Ids that dr_property_index does not know are ignored.
        if (bit < 0) {
            continue;
        }
        const uint16_t mask = static_cast<uint16_t>(1u << bit);
        for (unsigned k = 0; k < 2; ++k) {
            // Flag bit k sets or clears this property's bit in masks[k]: index 3 with flags 1 sets
            // 0x0008 in masks[0] and clears it in masks[1].
            const bool set = (flags >> k) & 1u;
            // Outside QUERYING, availability may not change, so any difference from the stored
            // masks is a protocol error.
            if (device->state != DR_DEVICE_STATE_QUERYING && set != bool(masks[k] & mask)) {
                dr_request_fail(device, request, DR_ERR_PROTOCOL,
                                "QueryCapabilities: Error updating PROP_AVAIL");
                return;
            }
            masks[k] = set ? (masks[k] | mask) : (masks[k] & ~mask);
        }
    }
    device->prop_avail[0] = masks[0];
    device->prop_avail[1] = masks[1];
    dr_run_followups(device, request);
}

void dr_prop_avail_error(dr_device* device, dr_request* request, const dr_message* message, bool) {
    dr_request_fail(device, request, dr_arcp_status_to_error(message->status),
                    "QueryCapabilities: Error handling PROP_AVAIL");
}

void dr_names_reply(dr_device* device, dr_request* request, const dr_message* message, bool) {
    Names names;
    // The opcode of the request that was sent decides which reply form to parse; a 0x1002 reply
    // holds one string right after the header.
    if (dr_arcp_packet_opcode(&request->packet) == 0x1003) {
        if (!readNames3(message, &names)) {
            dr_devices_complete_request(device->devices, request, AUD_ERR_INVALIDDATA);
            return;
        }
    } else if (!dr_arcp_string(message, DR_ARCP_HEADER_SIZE, DR_ARCP_HEADER_SIZE, &names.name,
                               &names.lengths[0])) {
        dr_devices_complete_request(device->devices, request, AUD_ERR_INVALIDDATA);
        return;
    }
    // All three lengths must fit; unused ones are 0 in the 0x1002 form.
    for (size_t length : names.lengths) {
        if (length > DR_ARCP_NAME_MAX) {
            dr_devices_complete_request(device->devices, request, AUD_ERR_INVALIDPARAMETER);
            return;
        }
    }
    storeName(device, device->name, names.name);
    // Second name, advertised name and versions come only from the 0x1003 form. An advertised name
    // equal to the device name is stored empty, so ADVERTISED_NAME marks a distinct name.
    if (names.has_versions) {
        storeName(device, device->second_name, names.second);
        storeName(device, device->advertised_name,
                  std::strcmp(names.advertised, names.name) == 0 ? "" : names.advertised);
        // The three high bytes of software are kept: 0x04020A00 gives 4, 2, 10.
        device->software[0] = static_cast<uint8_t>(names.software >> 24);
        device->software[1] = static_cast<uint8_t>(names.software >> 16);
        device->software[2] = static_cast<uint8_t>(names.software >> 8);
        device->version = names.version;
    }
    // ADVERTISED_NAME follows whether an advertised name is now stored; all other status bits are
    // kept.
    const uint32_t status =
        device->advertised_name[0]
            ? (device->status_flags | DR_DEVICE_STATUS_ADVERTISED_NAME)
            : (device->status_flags & ~uint32_t{DR_DEVICE_STATUS_ADVERTISED_NAME});
    setStatus(device, status);
    dr_run_followups(device, request);
}

void dr_names_error(dr_device* device, dr_request* request, const dr_message* message, bool) {
    // For a 0x1002 query, codes 0x030 to 0x03F in the low 12 bits of the status are tolerated: the
    // advertised name is adopted and the follow-ups go on. Any other error completes the request
    // through dr_reply_complete_mapped.
    const unsigned code = message->status & 0x0FFFu;
    if (dr_arcp_packet_opcode(&request->packet) == 0x1002 && code >= 0x030 && code <= 0x03F) {
        copyAdvertisedName(device);
        dr_run_followups(device, request);
        return;
    }
    dr_reply_complete_mapped(device, request, message, false);
}
