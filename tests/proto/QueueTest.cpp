#include <QElapsedTimer>

#include <chrono>

#include "DeviceFixture.h"
#include "GuiStallMeter.h"
#include "StallLimit.h"

namespace {

using sim::FakeFault;
using Header = qz_msgs::header_t;

dsp_t gainSet(float gain) {
    dsp_t dsp;
    dsp.set_dsp_id(0);
    dsp.add_channel()->set_channel_id(0);
    dsp.mutable_channel(0)->mutable_input()->set_gain(gain);
    return dsp;
}

class Queue : public DeviceFixture {};

// Requests asked in a burst go out one at a time, each after the one before was answered,
// and their handlers run in the order asked.
TEST_F(Queue, RequestsGoOutInOrderOneAtATime) {
    m_fake.scriptFaults({{FakeFault::kDelay, 150}});
    std::vector<int> handled;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 4; ++i) {
        m_transport.SendRequest<qz_msgs::empty_payload_t>(
            Header::MSG_SET_REQ, gainSet(float(-i)),
            [&handled, i](int result, const qz_msgs::empty_payload_t&) {
                EXPECT_EQ(result, 0);
                handled.push_back(i);
            });
    }
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_EQ(m_transport.PendingRequests(), 4u);
    // The first is held up by the device; the others wait behind it.
    EXPECT_EQ(sends(1), 1u);
    ASSERT_TRUE(runUntil([&] { return handled.size() == 4; }));
    EXPECT_EQ(handled, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(m_transport.PendingRequests(), 0u);
    const auto log = m_fake.log();
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < log.size(); ++i) {
        const auto frame = sim::decodeFrame(log[i].bytes.data(), log[i].bytes.size());
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->header.seq_num, i + 1);
    }
    EXPECT_FLOAT_EQ(m_fake.dsp().channel(0).input().gain(), -3.0f);
}

// A handler may queue the next request; it goes out after the requests already queued.
TEST_F(Queue, AHandlerQueuesBehindWhatWasAlreadyAsked) {
    std::vector<std::string> order;
    m_transport.SendRequest<amp_t>(Header::MSG_GET_REQ, amp_t(), [&](int, const amp_t&) {
        order.push_back("first");
        m_transport.SendRequest<amp_t>(Header::MSG_GET_REQ, amp_t(),
                                       [&](int, const amp_t&) { order.push_back("chained"); });
    });
    m_transport.SendRequest(Header::MSG_SET_REQ, QStringLiteral("VERSION\r"),
                            [&](int, const QString&) { order.push_back("text"); });
    ASSERT_TRUE(runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "text", "chained"}));
}

// Whatever the device does, the thread goes on serving its events while a request waits out
// its ten rounds: it never sleeps past the stall limit without serving them.
TEST(QueueWait, SilentRefusingOrGarbledDevicesKeepTheThreadLive) {
    struct Case {
        const char* name;
        std::vector<FakeFault> faults;
        bool silent;
        bool listening;
        int result;
    };
    const Case cases[] = {
        {"silent", {}, true, true, 1},
        {"refused (nothing listens)", {}, false, false, 1},
        {"garbled", std::vector<FakeFault>(11, {FakeFault::kTruncated, 5}), false, true, 2},
        {"late", {{FakeFault::kDelay, 250}}, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FakeDevice fake("127.0.0.4");
        if (c.listening) {
            ASSERT_TRUE(fake.start());
        }
        fake.setSilent(c.silent);
        fake.scriptFaults(c.faults);
        VireoDevice record;
        record.setIpAddress(QHostAddress(QStringLiteral("127.0.0.4")));
        QtZEB_Device transport(kSilenceWaitMs);
        transport.SetDevice(&record);
        int result = -1;
        ClogCapture log;
        GuiStallMeter stall;
        stall.reset();
        QElapsedTimer clock;
        clock.start();
        transport.SendRequest<amp_t>(Header::MSG_GET_REQ, amp_t(),
                                     [&](int r, const amp_t&) { result = r; });
        EXPECT_LT(clock.elapsed(), 50);
        EXPECT_TRUE(runUntil([&] { return result >= 0; }));
        runUntil([] { return false; }, 20);
        EXPECT_LT(stall.longestBlockedMs(), kStallLimitMs);
        EXPECT_EQ(result, c.result);
    }
}

// Attaching another device, or dropping, while a request waits: its handler never runs, the
// queued ones are not sent to the new device, and the old device's late reply is not taken
// for the new device's.
TEST_F(Queue, ReattachingMidWaitDropsTheOldRequests) {
    sim::FakeDevice other("127.0.0.2");
    ASSERT_TRUE(other.start());
    VireoDevice second;
    second.setIpAddress(QHostAddress(QStringLiteral("127.0.0.2")));
    m_fake.scriptFaults({{FakeFault::kDelay, 100}});
    bool old_handled = false;
    m_transport.SendRequest<amp_t>(Header::MSG_GET_REQ, amp_t(),
                                   [&](int, const amp_t&) { old_handled = true; });
    m_transport.SendRequest<qz_msgs::empty_payload_t>(Header::MSG_SET_REQ, gainSet(-9));
    ASSERT_TRUE(m_fake.waitForDatagrams(1, std::chrono::milliseconds(500)));
    m_transport.SetDevice(&second);
    EXPECT_EQ(m_transport.PendingRequests(), 0u);
    // The old device's reply arrives meanwhile.
    runUntil([] { return false; }, 200);
    amp_t state;
    state.set_spkr(9);
    other.setAmp(state);
    amp_t request;
    request.set_spkr(0);
    amp_t reply;
    EXPECT_EQ(exchange(m_transport, Header::MSG_GET_REQ, request, reply), 0);
    EXPECT_EQ(reply.spkr(), 9u);
    EXPECT_FALSE(old_handled);
    EXPECT_EQ(sends(1), 1u);
    EXPECT_EQ(other.log().size(), 1u);
    EXPECT_FALSE(m_fake.dsp().channel_size() > 0 && m_fake.dsp().channel(0).input().gain() == -9);

    m_transport.SendRequest<amp_t>(Header::MSG_GET_REQ, amp_t(),
                                   [&](int, const amp_t&) { old_handled = true; });
    m_transport.DropRequests();
    runUntil([] { return false; }, 100);
    EXPECT_FALSE(old_handled);
}

}  // namespace
