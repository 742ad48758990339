// Routed devices opened by explicit address against fake ARCP devices on 127.0.0.x:4440,
// inside the test's own network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RoutingFixture.h"
#include "routing/dr_flows.h"
#include "routing/dr_internal.h"

namespace {

using Bytes = sim::Bytes;

sim::FakeArcpState amp(const std::string& name, size_t tx, size_t rx) {
    return sim::fakeArcpDevice(name, tx, rx);
}

// The result of a subscription is not visible right away: the stored subscription stays null until
// the receive channels are read again.
TEST_F(RoutingTest, SubscriptionRequestAndItsResultAfterTheNextUpdate) {
    addFake("127.0.0.2", amp("AMP-1", 0, 2));
    dr_device* device = openAt("127.0.0.2");
    activate(device);
    // Index 1 is the second receive channel, logged below as channel 2, so channel ids are the
    // index plus one.
    dr_rxchannel* channel = rx(device, 1);
    EXPECT_EQ(dr_rxchannel_get_subscription_channel(channel), nullptr);

    dr_request_id request = nullptr;
    // AUD_SUCCESS here only means the request was accepted; its id goes into request and its
    // outcome is awaited separately.
    ASSERT_EQ(dr_rxchannel_subscribe(channel, onDone, &request, "AMP-2", "Out 1"), AUD_SUCCESS);
    EXPECT_TRUE(logged("dr_rxchannel_subscribe: subscribing 2 to Out 1@AMP-2"));
    EXPECT_EQ(await(request), AUD_SUCCESS);
    // Exactly one request with this opcode must have reached the first fake, so the subscribe sent
    // no retries or duplicates.
    const auto sent = m_fake.requests(0, 0x3010);
    ASSERT_EQ(sent.size(), 1u);
    Bytes expected = {0x27, 0x1D, 0x00, 0x2C, 0x00, 0x00, 0x30, 0x10, 0x00,
                      0x00, 0x01, 0x01, 0x00, 0x02, 0x00, 0x20, 0x00, 0x26};
    // After the fixed part come 14 zero bytes, then the channel name and then the device name. The
    // call passes the device first, but the channel name comes first in the request.
    expected.insert(expected.end(), 14, 0x00);
    for (const char* text : {"Out 1", "AMP-2"}) {
        // strlen + 1 copies each name's terminating zero, so each name ends with a zero byte.
        expected.insert(expected.end(), text, text + std::strlen(text) + 1);
    }
    // withoutSeqnum drops the context-wide sequence number, so the expected bytes do not depend on
    // how many messages went before.
    EXPECT_EQ(withoutSeqnum(sent[0].bytes), expected);

    // Seen after the next receive channel update, which asks from the channel on.
    EXPECT_EQ(dr_rxchannel_get_subscription_channel(channel), nullptr);
    // A completed subscription marks both the receive channels and the receive flows stale, yet
    // leaves the stored names alone until they are re-read.
    EXPECT_TRUE(dr_device_is_component_stale(device, DR_DEVICE_COMPONENT_RXCHANNELS));
    EXPECT_TRUE(dr_device_is_component_stale(device, DR_DEVICE_COMPONENT_RXFLOWS));
    // Cleared so the check on DR_DEVICE_CHANGE_RXCHANNELS sees only what this update reports.
    m_changes.clear();
    ASSERT_EQ(update(device, DR_DEVICE_COMPONENT_RXCHANNELS), AUD_SUCCESS);
    // The last 0x3000 request is the one sent by this update, not by activate.
    EXPECT_EQ(withoutSeqnum(m_fake.requests(0, 0x3000).back().bytes),
              (Bytes{0x27, 0x1D, 0x00, 0x10, 0, 0, 0x30, 0x00, 0, 0, 0, 1, 0, 2, 0, 0}));
    EXPECT_STREQ(dr_rxchannel_get_subscription_channel(channel), "Out 1");
    EXPECT_STREQ(dr_rxchannel_get_subscription_device(channel), "AMP-2");
    // The names went from null to values, so the update reports a receive channel change.
    EXPECT_TRUE(m_changes[device] & DR_DEVICE_CHANGE_RXCHANNELS);
}

// Stale ids 3, 4, 5 and 9 must be asked for as two ranges, 3 to 5 and 9 alone, in one request, not
// as four single entries.
TEST_F(RoutingTest, LabelsAreAskedForAsMergedRangesOfTheStaleEntries) {
    sim::FakeArcpState state = amp("AMP-1", 2, 0);
    // Ten label entries, so ids 1 to 10 exist and only four of them get marked stale.
    state.label_entries = 10;
    addFake("127.0.0.2", state);
    dr_device* device = openAt("127.0.0.2");
    activate(device);
    // After activate, the per-label stale flags are overwritten through the internal fields, so
    // only the chosen ids need re-reading.
    for (dr_label& label : device->labels) {
        label.stale = label.id == 3 || label.id == 4 || label.id == 5 || label.id == 9;
    }
    // The component flag is set directly beside the per-label flags, without going through
    // dr_device_mark_component_stale.
    device->stale[DR_DEVICE_COMPONENT_TXLABELS] = true;
    ASSERT_EQ(update(device, DR_DEVICE_COMPONENT_TXLABELS), AUD_SUCCESS);
    EXPECT_EQ(withoutSeqnum(m_fake.requests(0, 0x2010).back().bytes),
              (Bytes{0x27, 0x1D, 0x00, 0x14, 0x00, 0x00, 0x20, 0x10, 0x00, 0x00,
                     0x00, 0x02, 0x00, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x09}));
}

// The transmit channel reply of two channels "Out 1" and "Out 2" at 48000.
const Bytes kTwoChannels = {0x27, 0x1D, 0x00, 0x38, 0x00, 0x00, 0x20, 0x00, 0x00, 0x01, 0x02, 0x02,
                            0x00, 0x01, 0x01, 0x00, 0x00, 0x1C, 0x00, 0x2C, 0x00, 0x02, 0x00, 0x02,
                            0x00, 0x1C, 0x00, 0x32, 0x00, 0x00, 0xBB, 0x80, 0x01, 0x01, 0x00, 0x18,
                            0x00, 0x00, 0x00, 0x18, 0x00, 0x18, 0x00, 0x04, 0x4F, 0x75, 0x74, 0x20,
                            0x31, 0x00, 0x4F, 0x75, 0x74, 0x20, 0x32, 0x00};

// Each case injects a hand-made reply to the 0x2000 request into an active device and checks what
// the device keeps, what change it reports and that it stays ACTIVE.
TEST_F(RoutingTest, ActiveDeviceTakesATransmitChannelReply) {
    struct Case {
        const char* what;
        Bytes reply;
        aud_error_t result;
        const char* names[2];
        uint32_t rate;
        bool changed;
    };
    // Byte 11 is changed from 2 to 6 while the body still holds two channels, and the reply is
    // refused with AUD_ERR_INVALIDDATA. The old names A and B and the rate 44100 remain, and no
    // change is reported.
    Bytes six_records = kTwoChannels;
    six_records[11] = 6;
    // The final byte is dropped and byte 3 is set to 55, the length of the cut reply (56 bytes
    // less one). The reply is still taken: the first name and the rate are updated, and the second
    // name is left empty.
    Bytes cut(kTwoChannels.begin(), kTwoChannels.end() - 1);
    cut[3] = 55;
    const Case cases[] = {
        {"as sent", kTwoChannels, AUD_SUCCESS, {"Out 1", "Out 2"}, 48000, true},
        {"six records", six_records, AUD_ERR_INVALIDDATA, {"A", "B"}, 44100, false},
        {"cut to 55", cut, AUD_SUCCESS, {"Out 1", ""}, 48000, true},
    };
    // n gives every case its own loopback host, and with it a fresh fake and device.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::FakeArcpState state = amp("AMP-1", 2, 0);
        // The fake's own names and rate differ from those in the injected reply, so the checks can
        // tell which source each value came from.
        state.tx[0].name = "A";
        state.tx[1].name = "B";
        state.tx[0].format.rate = state.tx[1].format.rate = 44100;
        const std::string address = "127.0.0." + std::to_string(2 + n);
        const int fake = addFake(address, state);
        dr_device* device = openAt(address);
        activate(device);
        ASSERT_STREQ(dr_txchannel_get_name(tx(device, 0)), "A");
        // The raw fault makes the fake answer the 0x2000 request with the case's bytes in place of
        // its own reply.
        sim::FakeArcpFault raw;
        raw.kind = sim::FakeArcpFault::kRaw;
        raw.opcode = 0x2000;
        raw.raw = c.reply;
        m_fake.scriptFaults(size_t(fake), {raw});
        // Without this stale mark the update would have nothing to ask the device.
        dr_device_mark_component_stale(device, DR_DEVICE_COMPONENT_TXCHANNELS);
        m_changes.clear();
        EXPECT_EQ(update(device, DR_DEVICE_COMPONENT_TXCHANNELS), c.result);
        EXPECT_STREQ(dr_txchannel_get_name(tx(device, 0)), c.names[0]);
        EXPECT_STREQ(dr_txchannel_get_name(tx(device, 1)), c.names[1]);
        EXPECT_EQ(dr_txchannel_get_format(tx(device, 0)), c.rate);
        EXPECT_EQ(bool(m_changes[device] & DR_DEVICE_CHANGE_TXCHANNELS), c.changed);
        // A refused channel reply still leaves the device ACTIVE. This differs from a refused
        // capabilities reply, which puts the device in ERROR.
        EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_ACTIVE);
        ++n;
    }
}

// With DR_DEVICES_NUM_REQUESTS requests outstanding, the next one finds no free slot and fails
// with AUD_ERR_NOBUFS.
TEST_F(RoutingTest, SeventeenthRequestFindsNoSlot) {
    const int fake = addFake("127.0.0.2", amp("AMP-1", 1, 1));
    // The fake is silent, so no reply and no completion can free a slot while the loop fills them.
    m_fake.setSilent(size_t(fake), true);
    dr_device* device = openAt("127.0.0.2");
    dr_request_id request = nullptr;
    for (int i = 0; i < DR_DEVICES_NUM_REQUESTS; ++i) {
        ASSERT_EQ(dr_device_query_capabilities(device, onDone, &request), AUD_SUCCESS) << i;
    }
    EXPECT_EQ(dr_device_query_capabilities(device, onDone, &request), AUD_ERR_NOBUFS);
}

// The request slots belong to the context, so one silent device can block the others until its
// requests time out.
TEST_F(RoutingTest, SilentDeviceReleasesItsSlotsAtTheTimeOut) {
    // A timeout of 200 is set so the run below ends quickly.
    dr_devices_set_request_timeout(m_devices, 200);
    const int silent = addFake("127.0.0.2", amp("AMP-1", 1, 1));
    addFake("127.0.0.3", amp("AMP-2", 1, 1));
    m_fake.setSilent(size_t(silent), true);
    dr_device* mute = openAt("127.0.0.2");
    dr_device* other = openAt("127.0.0.3");
    dr_request_id request = nullptr;
    for (int i = 0; i < DR_DEVICES_NUM_REQUESTS; ++i) {
        ASSERT_EQ(dr_device_query_capabilities(mute, onDone, &request), AUD_SUCCESS);
    }
    // The other device answers normally, yet it cannot get a slot, because the silent device holds
    // all of them.
    EXPECT_EQ(dr_device_query_capabilities(other, onDone, &request), AUD_ERR_NOBUFS);
    // run keeps processing until every slot has completed. Each completion names the silent device
    // and carries AUD_ERR_TIMEDOUT.
    ASSERT_TRUE(run([&] { return m_completions.size() == DR_DEVICES_NUM_REQUESTS; }));
    for (const Completion& c : m_completions) {
        EXPECT_EQ(c.device, mute);
        EXPECT_EQ(c.result, AUD_ERR_TIMEDOUT);
    }
    EXPECT_TRUE(logged("timed out"));
    m_completions.clear();
    // Once the timeouts have freed the slots, the other device's capability query succeeds.
    EXPECT_EQ(queryCapabilities(other), AUD_SUCCESS);
    EXPECT_EQ(dr_device_get_state(other), DR_DEVICE_STATE_ACTIVE);
}

// A context with an open device refuses to be deleted and stays usable afterwards.
TEST_F(RoutingTest, ContextWithAnOpenDeviceIsNotDeleted) {
    addFake("127.0.0.2", amp("AMP-1", 1, 0));
    dr_device* device = openAt("127.0.0.2");
    // The device opened above is still open at this point, which is why deletion is refused.
    EXPECT_EQ(dr_devices_delete(m_devices), AUD_ERR_INVALIDSTATE);
    EXPECT_EQ(queryCapabilities(device), AUD_SUCCESS);
}

// Each bad configuration is refused with its own error code, and the output device is always set
// to null.
TEST_F(RoutingTest, OpenRefusesABadConfiguration) {
    struct Case {
        const char* what;
        const char* name;
        unsigned entries;
        uint32_t flags;
        uint32_t address;
        aud_error_t result;
    };
    // 64 characters, too long for a device name.
    const std::string long_name(64, 'a');
    const Case cases[] = {
        {"all addresses zero", "", 2, DR_DEVICE_OPEN_EXPLICIT_ADDRESSES, 0, AUD_ERR_NOTFOUND},
        {"no name, no addresses", "", 1, 0, 0, AUD_ERR_INVALIDPARAMETER},
        {"no name, no entries", "", 0, DR_DEVICE_OPEN_EXPLICIT_ADDRESSES, 0,
         AUD_ERR_INVALIDPARAMETER},
        {"three entries", "", 3, DR_DEVICE_OPEN_EXPLICIT_ADDRESSES, inet_addr("127.0.0.2"),
         AUD_ERR_INVALIDPARAMETER},
        {"name past a label", long_name.c_str(), 0, 0, 0, AUD_ERR_INVALIDPARAMETER},
    };
    for (const Case& c : cases) {
        dr_device_open_config config{};
        config.name = c.name;
        config.num_entries = c.entries;
        config.flags = c.flags;
        config.addresses[0].address = c.address;
        // The output is preset to a non-null value, so the check below proves the call writes
        // nullptr on failure and does not just leave it untouched.
        dr_device* device = reinterpret_cast<dr_device*>(1);
        EXPECT_EQ(dr_device_open_with_config(m_devices, &config, &device), c.result) << c.what;
        EXPECT_EQ(device, nullptr) << c.what;
    }
    dr_device* device = nullptr;
    // A null configuration is refused too.
    EXPECT_EQ(dr_device_open_with_config(m_devices, nullptr, &device), AUD_ERR_INVALIDPARAMETER);
}

// Every entry point given a null handle returns AUD_ERR_INVALIDPARAMETER, and the getters that
// return values give a fixed default instead.
TEST_F(RoutingTest, NullHandlesGiveInvalidParameter) {
    dr_request_id request = nullptr;
    uint32_t flags = 0, address = 0;
    uint16_t port = 0, count = 0;
    dr_txchannel* const* txs = nullptr;
    size_t labels = 0;
    aud_socket_set set{};
    EXPECT_EQ(dr_devices_delete(nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(dr_devices_process(nullptr, &set), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(dr_devices_get_sockets(nullptr, &set), AUD_ERR_INVALIDPARAMETER);
    // A null request id on a valid context is refused and logged as unknown.
    EXPECT_EQ(dr_devices_cancel_request(m_devices, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_TRUE(logged("dr_devices_cancel_request: Unknown request id"));
    EXPECT_EQ(dr_device_close(nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(dr_device_query_capabilities(nullptr, onDone, &request), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(dr_device_update_component(nullptr, onDone, &request, DR_DEVICE_COMPONENT_TXCHANNELS),
              AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(dr_device_mark_component_stale(nullptr, DR_DEVICE_COMPONENT_TXCHANNELS),
              AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(dr_device_get_status_flags(nullptr, &flags), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(dr_device_get_address(nullptr, &address, &port), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(dr_device_get_txchannels(nullptr, &count, &txs), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(dr_device_set_changed_callback(nullptr, onChanged), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(dr_txchannel_get_labels(nullptr, &labels, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(dr_rxchannel_subscribe(nullptr, onDone, &request, "A", "B"),
              AUD_ERR_INVALIDPARAMETER);
    // The value getters fall back as follows: the ERROR state, an empty name, a zero format and a
    // null subscription.
    EXPECT_EQ(dr_device_get_state(nullptr), DR_DEVICE_STATE_ERROR);
    EXPECT_STREQ(dr_device_get_name(nullptr), "");
    EXPECT_EQ(dr_txchannel_get_format(nullptr), 0u);
    EXPECT_EQ(dr_rxchannel_get_subscription_device(nullptr), nullptr);
}

// A capabilities reply carrying only a status and no body still leaves the device ACTIVE. The
// device then has no channels, the NO_CHANNELS flag is set, and no further request is sent.
TEST_F(RoutingTest, DeviceWithoutCapabilityDataIsActiveWithoutChannels) {
    for (uint32_t status : {0x000Fu, 0x0601u}) {
        SCOPED_TRACE(status);
        const std::string address = status == 0x000F ? "127.0.0.2" : "127.0.0.3";
        const int fake = addFake(address, amp("AMP-1", 2, 2));
        sim::FakeArcpFault fault;
        fault.kind = sim::FakeArcpFault::kStatusNoBody;
        fault.opcode = 0x1000;
        fault.arg = status;
        // The fault answers the 0x1000 request with the status in arg and no body.
        m_fake.scriptFaults(size_t(fake), {fault});
        dr_device* device = openAt(address);
        EXPECT_EQ(queryCapabilities(device), AUD_SUCCESS);
        EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_ACTIVE);
        uint32_t flags = 0;
        EXPECT_EQ(dr_device_get_status_flags(device, &flags), AUD_SUCCESS);
        EXPECT_EQ(flags, uint32_t{DR_DEVICE_STATUS_NO_CHANNELS});
        // count is preset to 9, so the check sees it overwritten with 0.
        uint16_t count = 9;
        dr_txchannel* const* channels = nullptr;
        EXPECT_EQ(dr_device_get_txchannels(device, &count, &channels), AUD_SUCCESS);
        EXPECT_EQ(count, 0);
        // Only the capabilities request was sent, and the device asked nothing about channels,
        // labels or flows.
        EXPECT_EQ(opcodes(size_t(fake)), (std::vector<uint16_t>{0x1000}));
    }
}

// A device at every bound: the most channels, labels, slots, flows and interfaces it may claim.
sim::FakeArcpState largestDevice() {
    sim::FakeArcpState state = amp("AMP-1", DR_MAX_CHANNELS, DR_MAX_CHANNELS);
    state.label_entries = DR_MAX_LABELS;
    state.tx_slots = DR_MAX_FLOW_SLOTS;
    state.rx_slots = DR_MAX_FLOW_SLOTS;
    state.tx_flow_count = DR_MAX_FLOWS;
    state.rx_flow_count = DR_MAX_FLOWS;
    state.interfaces = DR_MAX_INTERFACES;
    state.selector16 = 1;
    state.selector32 = 0x1F;
    return state;
}

// A device at every bound is accepted, and each channel and label id from 1 up to its maximum
// appears once.
TEST_F(RoutingTest, LargestCountsMakeEveryRecordOnce) {
    addFake("127.0.0.2", largestDevice());
    dr_device* device = openAt("127.0.0.2");
    ASSERT_EQ(queryCapabilities(device), AUD_SUCCESS);
    ASSERT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_ACTIVE);
    uint16_t count = 0;
    dr_txchannel* const* txs = nullptr;
    ASSERT_EQ(dr_device_get_txchannels(device, &count, &txs), AUD_SUCCESS);
    ASSERT_EQ(count, DR_MAX_CHANNELS);
    dr_rxchannel* const* rxs = nullptr;
    ASSERT_EQ(dr_device_get_rxchannels(device, &count, &rxs), AUD_SUCCESS);
    ASSERT_EQ(count, DR_MAX_CHANNELS);
    for (size_t i = 0; i < DR_MAX_CHANNELS; ++i) {
        // Ids run from 1, one above the index.
        ASSERT_EQ(dr_txchannel_get_id(txs[i]), i + 1);
        ASSERT_EQ(dr_rxchannel_get_id(rxs[i]), i + 1);
    }
    ASSERT_EQ(device->labels.size(), size_t{DR_MAX_LABELS});
    for (size_t i = 0; i < DR_MAX_LABELS; ++i) {
        ASSERT_EQ(device->labels[i].id, i + 1);
    }
    EXPECT_EQ(device->rxflow_template.slots.size(), size_t{DR_MAX_FLOW_SLOTS});
    // The flow tables hold one entry for each flow and interface pair: DR_MAX_FLOWS times
    // DR_MAX_INTERFACES.
    const size_t entries = size_t{DR_MAX_FLOWS} * DR_MAX_INTERFACES;
    EXPECT_EQ(device->rxflow_table16.size(), entries);
    for (const std::vector<uint32_t>& table : device->rxflow_tables32) {
        EXPECT_EQ(table.size(), entries);
    }
}

// One count past its bound, or every count at 65535, and the reply is refused before any
// table is made: the device is in ERROR, asked nothing more, and the refusal is logged.
TEST_F(RoutingTest, CapabilitiesBeyondWhatADeviceCanHaveAreRefused) {
    // Each edit raises one count of the largest device by one. For channels, this is done by
    // repeating the last channel.
    const struct {
        const char* name;
        void (*edit)(sim::FakeArcpState&);
    } cases[] = {
        {"transmit channels", [](sim::FakeArcpState& s) { s.tx.push_back(s.tx.back()); }},
        {"receive channels", [](sim::FakeArcpState& s) { s.rx.push_back(s.rx.back()); }},
        {"labels", [](sim::FakeArcpState& s) { ++s.label_entries; }},
        {"transmit slots", [](sim::FakeArcpState& s) { ++s.tx_slots; }},
        {"receive slots", [](sim::FakeArcpState& s) { ++s.rx_slots; }},
        {"transmit flows", [](sim::FakeArcpState& s) { ++s.tx_flow_count; }},
        {"receive flows", [](sim::FakeArcpState& s) { ++s.rx_flow_count; }},
        {"interfaces", [](sim::FakeArcpState& s) { ++s.interfaces; }},
        {"all at 65535",
         [](sim::FakeArcpState& s) {
             // This case replaces the whole state and puts every count at 65535.
             s = amp("AMP-1", 65535, 65535);
             s.label_entries = s.tx_slots = s.rx_slots = 65535;
             s.tx_flow_count = s.rx_flow_count = s.interfaces = 65535;
             s.selector16 = 1;
             s.selector32 = 0x1F;
         }},
    };
    // host starts at 2 and moves on with each case, so each case gets its own fake.
    int host = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FakeArcpState state = largestDevice();
        c.edit(state);
        const std::string address = "127.0.0." + std::to_string(host++);
        const int fake = addFake(address, state);
        // The log is cleared so that logged() only sees this case's refusal.
        m_log.clear();
        dr_device* device = openAt(address);
        EXPECT_EQ(queryCapabilities(device), AUD_ERR_INVALIDDATA);
        EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_ERROR);
        EXPECT_STREQ(dr_device_get_error_message(device), "Querying capabilities");
        EXPECT_TRUE(logged("claims more than a device can have"));
        // The refusal comes before any table is built, so every table is still empty.
        EXPECT_TRUE(device->txchannels.empty() && device->rxchannels.empty());
        EXPECT_TRUE(device->labels.empty() && device->rxflow_template.slots.empty());
        EXPECT_TRUE(device->rxflow_table16.empty());
        EXPECT_EQ(opcodes(size_t(fake)), (std::vector<uint16_t>{0x1000}));
        // Each device is closed before the next case opens another.
        close(device);
    }
}

// With a page size of 2 and three receive channels, the update needs two requests, and its request
// completes once.
TEST_F(RoutingTest, TwoPagesOfReceiveChannelsCompleteOnce) {
    sim::FakeArcpState state = amp("AMP-1", 0, 3);
    // Each reply lists at most two channels, so channels 1 and 2 come on the first page and
    // channel 3 on the second.
    state.page_size = 2;
    addFake("127.0.0.2", state);
    dr_device* device = openAt("127.0.0.2");
    ASSERT_EQ(queryCapabilities(device), AUD_SUCCESS);
    dr_request_id request = nullptr;
    ASSERT_EQ(dr_device_update_component(device, onDone, &request, DR_DEVICE_COMPONENT_RXCHANNELS),
              AUD_SUCCESS);
    EXPECT_EQ(await(request), AUD_SUCCESS);
    // The extra passes give a second completion the chance to show up if one were queued; none
    // may.
    for (int i = 0; i < 5; ++i) {
        pass();
    }
    EXPECT_TRUE(m_completions.empty());
    const auto sent = m_fake.requests(0, 0x3000);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes[13], 1);  // from channel 1
    EXPECT_EQ(sent[1].bytes[13], 3);  // from the first channel still stale
    // Index 2 is channel 3, which only the second page supplied.
    EXPECT_STREQ(dr_rxchannel_get_name(rx(device, 2)), "In 3");
    EXPECT_FALSE(dr_device_is_component_stale(device, DR_DEVICE_COMPONENT_RXCHANNELS));
}

// When a channel is re-read and the device reports no subscription, both stored names are dropped
// and a change is reported.
TEST_F(RoutingTest, ChannelReportedUnsubscribedLosesBothNames) {
    sim::FakeArcpState state = amp("AMP-1", 0, 1);
    state.rx[0].sub_channel = "Out 1";
    state.rx[0].sub_device = "AMP-2";
    const int fake = addFake("127.0.0.2", state);
    dr_device* device = openAt("127.0.0.2");
    activate(device);
    ASSERT_STREQ(dr_rxchannel_get_subscription_device(rx(device, 0)), "AMP-2");
    state.rx[0].sub_channel.clear();
    state.rx[0].sub_device.clear();
    // setState replaces the fake's whole state, so the cleared names are what the next read
    // returns.
    m_fake.setState(size_t(fake), state);
    dr_device_mark_component_stale(device, DR_DEVICE_COMPONENT_RXCHANNELS);
    m_changes.clear();
    ASSERT_EQ(update(device, DR_DEVICE_COMPONENT_RXCHANNELS), AUD_SUCCESS);
    // Both getters return null, not empty strings.
    EXPECT_EQ(dr_rxchannel_get_subscription_channel(rx(device, 0)), nullptr);
    EXPECT_EQ(dr_rxchannel_get_subscription_device(rx(device, 0)), nullptr);
    EXPECT_TRUE(m_changes[device] & DR_DEVICE_CHANGE_RXCHANNELS);
}

// Channel 1 owns labels 1 and 3, and label 4 belongs to channel 2. The getter returns a channel's
// labels in id order and reports their total even when the buffer is too small.
TEST_F(RoutingTest, TransmitChannelOwningTwoLabels) {
    sim::FakeArcpState state = amp("AMP-1", 2, 0);
    state.label_entries = 4;
    state.labels = {{1, 1, "Front"}, {3, 1, "Left"}, {4, 2, "Right"}};
    addFake("127.0.0.2", state);
    dr_device* device = openAt("127.0.0.2");
    activate(device);
    dr_txlabel labels[2] = {};
    // count starts as the buffer's capacity, 1. On return it holds the total of 2, while only
    // labels[0] is filled.
    size_t count = 1;
    ASSERT_EQ(dr_txchannel_get_labels(tx(device, 0), &count, labels), AUD_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(labels[0].id, 1);
    EXPECT_STREQ(labels[0].name, "Front");
    EXPECT_EQ(labels[0].channel, tx(device, 0));
    // The second buffer entry was not written, so its name is still null.
    EXPECT_EQ(labels[1].name, nullptr);
    // With a capacity of 2, both labels are filled.
    count = 2;
    ASSERT_EQ(dr_txchannel_get_labels(tx(device, 0), &count, labels), AUD_SUCCESS);
    EXPECT_STREQ(labels[1].name, "Left");
}

// Subscribe checks the device and channel names before sending anything. Only the accepted cases
// produce a request.
TEST_F(RoutingTest, SubscribeChecksItsNames) {
    sim::FakeArcpState state = amp("AMP-1", 0, 2);
    state.rx[1].flags = 0x0008;  // self-subscription allowed
    addFake("127.0.0.2", state);
    dr_device* device = openAt("127.0.0.2");
    activate(device);
    struct Case {
        size_t channel;
        const char* device;
        const char* name;
        aud_error_t result;
    };
    // 33 characters, one more than the 32 that a name may hold whole.
    const std::string long_name(33, 'x');
    // The cases in order: "." as the device is refused on channel 0 but accepted on channel 1,
    // whose flag allows it. A name of 33 characters, a "." in the channel name, an "@" in the
    // device name and a null device with a channel are all refused. Both null is accepted.
    const Case cases[] = {
        {0, ".", "Out 1", AUD_ERR_NOTSUPPORTED},
        {1, ".", "Out 1", AUD_SUCCESS},
        {0, "AMP-2", long_name.c_str(), AUD_ERR_INVALIDPARAMETER},
        {0, "AMP-2", "Out.1", AUD_ERR_INVALIDPARAMETER},
        {0, "AMP@2", "Out 1", AUD_ERR_INVALIDPARAMETER},
        {0, nullptr, "Out 1", AUD_ERR_INVALIDPARAMETER},
        {0, nullptr, nullptr, AUD_SUCCESS},
    };
    for (const Case& c : cases) {
        dr_request_id request = nullptr;
        EXPECT_EQ(dr_rxchannel_subscribe(rx(device, c.channel), onDone, &request, c.device, c.name),
                  c.result)
            << (c.device ? c.device : "(null)") << " " << (c.name ? c.name : "(null)");
        // Only accepted calls set request. Each accepted call is awaited so that the next case
        // starts with nothing outstanding.
        if (request) {
            EXPECT_EQ(await(request), AUD_SUCCESS);
        }
    }
    // The last accepted case, with both names null, sent the 0x3014 request checked here.
    EXPECT_EQ(withoutSeqnum(m_fake.requests(0, 0x3014).back().bytes),
              (Bytes{0x27, 0x1D, 0x00, 0x10, 0, 0, 0x30, 0x14, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// The 0x3300 request is sent only when the device reports version 0x2600 or later. Below that
// version, the values read as zero.
TEST_F(RoutingTest, ValuesAreAskedForFromVersion2600) {
    for (uint16_t version : {0x2500, 0x2600}) {
        SCOPED_TRACE(version);
        sim::FakeArcpState state = amp("AMP-1", 1, 0);
        state.version = version;
        state.capability_flags = 0x0100;  // names and versions by 0x1003
        state.values[0] = 7;
        const std::string address = version == 0x2500 ? "127.0.0.2" : "127.0.0.3";
        const int fake = addFake(address, state);
        dr_device* device = openAt(address);
        activate(device);
        EXPECT_EQ(dr_device_get_arcp_version(device), version);
        // One 0x3300 request is expected for 0x2600 and none for 0x2500.
        EXPECT_EQ(m_fake.requests(size_t(fake), 0x3300).size(), version >= 0x2600 ? 1u : 0u);
        uint16_t values[2] = {};
        dr_device_get_values(device, values);
        EXPECT_EQ(values[0], version >= 0x2600 ? 7 : 0);
    }
}

// The availability bits, the property values and text, the software version and the advertised
// name all come from the capabilities sequence.
TEST_F(RoutingTest, PropertiesAndNamesAreStored) {
    sim::FakeArcpState state = amp("AMP-1", 1, 0);
    state.capability_flags = 0x0100;
    state.second_name = "Second";
    state.advertised_name = "Stage left";
    state.properties = {{0x0210, 5, "", 1},
                        {0x00F0, 9, "", 3},
                        {0x8204, 0x12345678, "", 1},
                        {0x8021, 0, "Solano", 1},
                        {0x7777, 1, "", 1}};
    addFake("127.0.0.2", state);
    dr_device* device = openAt("127.0.0.2");
    activate(device);
    // The advertised name takes the place of the device's own name and its second name, and it
    // also sets DR_DEVICE_STATUS_ADVERTISED_NAME.
    EXPECT_STREQ(dr_device_get_name(device), "Stage left");
    EXPECT_EQ(device->prop_avail[0], (1u << 2) | (1u << 12) | 1u | (1u << 11));
    EXPECT_EQ(device->prop_avail[1], 1u << 12);
    uint32_t value = 0;
    EXPECT_EQ(dr_device_get_property(device, 0x0210, &value), AUD_SUCCESS);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(dr_device_get_property(device, 0x00F0, &value), AUD_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(dr_device_get_property(device, 0x8204, &value), AUD_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);
    // 0x0211 is not in the fake's list, yet it reads as success with value 0. 0x7777, by contrast,
    // is not found.
    EXPECT_EQ(dr_device_get_property(device, 0x0211, &value), AUD_SUCCESS);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(dr_device_get_property(device, 0x7777, &value), AUD_ERR_NOTFOUND);
    EXPECT_STREQ(dr_device_get_property_text(device), "Solano");
    uint8_t software[3] = {};
    dr_device_get_software_version(device, software);
    EXPECT_EQ(software[0], 1);
    EXPECT_EQ(software[2], 3);
    uint32_t flags = 0;
    dr_device_get_status_flags(device, &flags);
    EXPECT_TRUE(flags & DR_DEVICE_STATUS_ADVERTISED_NAME);
    // The 16 ids in availability-bit order.
    const auto sent = m_fake.requests(0, 0x1100);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& bytes = sent[0].bytes;
    // The request asks for 16 ids of two bytes each after a 12-byte head: 12 + 16 × 2 = 44 bytes.
    // The count sits at bytes 10 and 11, the first id at 12 and 13, and the last id at 42 and 43.
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(bytes[10], 0);
    EXPECT_EQ(bytes[11], 16);
    EXPECT_EQ(bytes[12] << 8 | bytes[13], 0x8204);
    EXPECT_EQ(bytes[42] << 8 | bytes[43], 0x8060);
}

// The capabilities sequence has a fixed order of opcodes. Its third request depends on the 0x0100
// capability flag: 0x1002 without it and 0x1003 with it.
TEST_F(RoutingTest, WireOrderOfTheCapabilitiesSequence) {
    sim::FakeArcpState with_names3 = amp("AMP-1", 1, 1);
    with_names3.capability_flags = 0x0100;
    addFake("127.0.0.2", amp("AMP-1", 1, 1));
    addFake("127.0.0.3", with_names3);
    dr_device* a = openAt("127.0.0.2");
    dr_device* b = openAt("127.0.0.3");
    dr_request_id ra = nullptr, rb = nullptr;
    ASSERT_EQ(dr_device_query_capabilities(a, onDone, &ra), AUD_SUCCESS);
    ASSERT_EQ(dr_device_query_capabilities(b, onDone, &rb), AUD_SUCCESS);
    // The device is QUERYING as soon as the query is issued, before any reply has been handled.
    EXPECT_EQ(dr_device_get_state(a), DR_DEVICE_STATE_QUERYING);
    EXPECT_EQ(await(ra), AUD_SUCCESS);
    EXPECT_EQ(await(rb), AUD_SUCCESS);
    EXPECT_EQ(opcodes(0), (std::vector<uint16_t>{0x1000, 0x1102, 0x1002}));
    EXPECT_EQ(opcodes(1), (std::vector<uint16_t>{0x1000, 0x1102, 0x1003}));
    // One counter for every message of the context.
    std::vector<int> seqnums;
    for (const sim::FakeArcpRequest& request : m_fake.log()) {
        // The sequence number is read from bytes 4 and 5. Sorted over the requests of both fakes,
        // the numbers must run 0, 1, 2 and so on with no gap or repeat.
        seqnums.push_back(request.bytes[4] << 8 | request.bytes[5]);
    }
    std::sort(seqnums.begin(), seqnums.end());
    for (size_t i = 0; i < seqnums.size(); ++i) {
        EXPECT_EQ(seqnums[i], int(i));
    }
}

// With a page size of 1, flows are listed one per reply. A flow's index is its position in the
// list, not its id.
TEST_F(RoutingTest, FlowsAreListedPageByPage) {
    sim::FakeArcpState state = amp("AMP-1", 2, 2);
    state.page_size = 1;
    state.tx_flows = {{1, 0, 48000, 24, {1, 2}, "tx-one", {}},
                      {3, 0, 48000, 24, {2}, "tx-three", {}}};
    state.rx_flows = {{2, 0, 96000, 32, {2, 0}, "rx-two", {{0xC0000201u, 5004}}}};
    const int fake = addFake("127.0.0.2", state);
    dr_device* device = openAt("127.0.0.2");
    activate(device);
    ASSERT_EQ(dr_device_num_flows(device, false), 2u);
    dr_flow flow{};
    // Index 1 is the flow with id 3, since the ids are 1 and 3.
    ASSERT_EQ(dr_device_get_flow(device, false, 1, &flow), AUD_SUCCESS);
    EXPECT_EQ(flow.id, 3);
    EXPECT_STREQ(flow.name, "tx-three");
    ASSERT_EQ(flow.num_slots, 1);
    EXPECT_EQ(flow.slot_channels[0], 2);
    ASSERT_EQ(dr_device_num_flows(device, true), 1u);
    ASSERT_EQ(dr_device_get_flow(device, true, 0, &flow), AUD_SUCCESS);
    EXPECT_EQ(flow.sample_rate, 96000u);
    ASSERT_EQ(flow.num_interfaces, 1);
    EXPECT_EQ(flow.addresses[0].address, inet_addr("192.0.2.1"));
    EXPECT_EQ(flow.addresses[0].port, 5004);
    // There is one receive flow, so index 1 is out of range.
    EXPECT_EQ(dr_device_get_flow(device, true, 1, &flow), AUD_ERR_RANGE);
    const auto pages = m_fake.requests(size_t(fake), 0x2200);
    ASSERT_EQ(pages.size(), 2u);  // from 1, then after the highest id seen
    EXPECT_EQ(pages[0].bytes[13], 1);
    EXPECT_EQ(pages[1].bytes[13], 2);

    // A receive channel that leaves every flow is reported changed.
    state.rx_flows.clear();
    m_fake.setState(size_t(fake), state);
    dr_device_mark_component_stale(device, DR_DEVICE_COMPONENT_RXFLOWS);
    m_changes.clear();
    ASSERT_EQ(update(device, DR_DEVICE_COMPONENT_RXFLOWS), AUD_SUCCESS);
    EXPECT_EQ(dr_device_num_flows(device, true), 0u);
    EXPECT_EQ(m_changes[device] & (DR_DEVICE_CHANGE_RXCHANNELS | DR_DEVICE_CHANGE_RXFLOWS),
              uint32_t{DR_DEVICE_CHANGE_RXCHANNELS | DR_DEVICE_CHANGE_RXFLOWS});
}

// Names of exactly 32 characters are stored without truncation, and the subscription field joins
// them as channel@device.
TEST_F(RoutingTest, ThirtyTwoCharacterNamesAreKeptWhole) {
    const std::string name32(32, 'n');
    const std::string device32(32, 'd');
    sim::FakeArcpState state = amp("AMP-1", 1, 1);
    state.tx[0].name = name32;
    state.rx[0].sub_channel = name32;
    state.rx[0].sub_device = device32;
    addFake("127.0.0.2", state);
    dr_device* device = openAt("127.0.0.2");
    activate(device);
    EXPECT_EQ(dr_txchannel_get_name(tx(device, 0)), name32);
    EXPECT_EQ(dr_rxchannel_get_subscription_channel(rx(device, 0)), name32);
    EXPECT_EQ(dr_rxchannel_get_subscription_device(rx(device, 0)), device32);
    // 32 + 1 + 32 characters, so the combined field holds 65 characters plus its terminator.
    EXPECT_EQ(std::string(rx(device, 0)->subscription), name32 + "@" + device32);
}

// All the changes from one reply arrive together in one change callback.
TEST_F(RoutingTest, ChangesOfOneReplyArriveInOneCallback) {
    addFake("127.0.0.2", amp("AMP-1", 2, 2));
    dr_device* device = openAt("127.0.0.2");
    ASSERT_EQ(queryCapabilities(device), AUD_SUCCESS);
    m_callbacks.clear();
    m_changes.clear();
    ASSERT_EQ(update(device, DR_DEVICE_COMPONENT_TXCHANNELS), AUD_SUCCESS);
    EXPECT_EQ(m_callbacks[device], 1);
    // The mask combines the channel change with the stale change.
    EXPECT_EQ(m_changes[device], uint32_t{DR_DEVICE_CHANGE_TXCHANNELS | DR_DEVICE_CHANGE_STALE});
}

}  // namespace

// A completion callback may close the device whose reply it completes: the device is freed
// once the reply's handling is over, and no change of the closed device is reported.
TEST_F(RoutingTest, CompletionCallbackMayCloseItsDevice) {
    // Closing the device from inside its completion callback must not report further changes for
    // it, and the context must keep working.
    addFake("127.0.0.2", amp("AMP-1", 2, 2));
    dr_device* device = openAt("127.0.0.2");
    ASSERT_EQ(queryCapabilities(device), AUD_SUCCESS);
    // The flag is static because the lambda must convert to a plain dr_request_callback, which a
    // capturing lambda cannot do.
    static bool closed;
    // Reset here, since the static flag keeps its value across runs of the test.
    closed = false;
    const dr_request_callback closeDevice = [](dr_device* owner, dr_request_id, aud_error_t) {
        closed = dr_device_close(owner) == AUD_SUCCESS;
    };
    dr_request_id request = nullptr;
    ASSERT_EQ(
        dr_device_update_component(device, closeDevice, &request, DR_DEVICE_COMPONENT_TXCHANNELS),
        AUD_SUCCESS);
    // The device is closed by the callback, not by the fixture, so it is dropped from m_open
    // before the run.
    m_open.clear();
    const int callbacks = m_callbacks[device];
    ASSERT_TRUE(run([&] { return closed; }));
    // The count is unchanged, so the closed device got no change callback after its completion.
    EXPECT_EQ(m_callbacks[device], callbacks);

    // The context goes on with the next device.
    addFake("127.0.0.3", amp("AMP-2", 1, 1));
    // A new device on the same context still completes its capabilities query.
    EXPECT_EQ(queryCapabilities(openAt("127.0.0.3")), AUD_SUCCESS);
}
