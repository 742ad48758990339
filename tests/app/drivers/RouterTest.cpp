// The router driver against fake ARCP devices advertised by the fake mDNS responder on the veth
// rt0 (192.0.2.1), inside the test's own network namespace, with shortened timings.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

#include <chrono>
#include <functional>
#include <memory>

#include "CategoryLog.h"
#include "DriverWait.h"
#include "FakeArcpResponder.h"
#include "FakeMdnsResponder.h"
#include "FakeVireoServices.h"
#include "GuiStallMeter.h"
#include "OvaltaVireoRouter.h"
#include "RouterModel.h"
#include "StallLimit.h"
#include "Timing.h"
#include "VireoDeviceRoute.h"
#include "platform/aud_env.h"

namespace {

using namespace std::chrono_literals;

// Short timings so each test finishes within a second or so: a poll every 20 ms, an unanswered
// request ends after 250 ms, a silent device is reopened after 300 ms, and opens and updates are
// not spaced.
RouterTiming fastTiming() {
    RouterTiming timing;
    timing.cycle.cycle_ms = 5;
    timing.poll_ms = 20;
    timing.reopen_ms = 300;
    timing.open_spacing_ms = 0;
    timing.update_spacing_ms = 0;
    timing.request_timeout_ms = 250;
    return timing;
}

// Each test gets its own mDNS and ARCP responders and a started router. m_signals keeps one "name
// kind" string per router signal in the order they were sent, so tests can check presence, order
// and counts.
class RouterTest : public ::testing::Test {
protected:
    // The environment must exist before makeRouter, which hands m_env to the router, so the router
    // is built last.
    void SetUp() override {
        vireo_dnssd::Timing timing;
        timing.first_query_max = 40ms;
        vireo_dnssd::setTiming(timing);
        ASSERT_EQ(aud_env_init(&m_env), AUD_SUCCESS);
        ASSERT_TRUE(m_mdns.start());
        ASSERT_TRUE(m_arcp.start());
        makeRouter(fastTiming());
    }

    // Runs in the reverse order of SetUp: the router goes first while the responders and the
    // environment it uses still exist, and the environment is released last.
    void TearDown() override {
        m_router.reset();
        m_arcp.stop();
        m_mdns.stop();
        aud_env_release(m_env);
    }

    // A started router of these timings in place of the fixture's.
    void makeRouter(const RouterTiming& timing, const StormBounds& bounds = {}) {
        // The old router is destroyed before the list is cleared, so the new router's signals
        // start on an empty list and the old router's connections go with it.
        m_router.reset();
        m_signals.clear();
        m_router = std::make_unique<OvaltaVireoRouter>(nullptr, timing, bounds);
        m_router->setEnvironment(m_env);
        // Builds one slot per signal kind; for example a tx-name change on AMP-1 appends "AMP-1 tx
        // names", the string the tests search for.
        const auto record = [this](const char* kind) {
            return [this, kind](RouterModel* model) {
                m_signals.append(model->getDeviceName() + QLatin1Char(' ') + QLatin1String(kind));
            };
        };
        QObject::connect(m_router.get(), &OvaltaVireoRouter::deviceNetworkInfo, record("info"));
        QObject::connect(m_router.get(), &OvaltaVireoRouter::txChannelNamesChanged,
                         record("tx names"));
        QObject::connect(m_router.get(), &OvaltaVireoRouter::rxChannelNamesChanged,
                         record("rx names"));
        QObject::connect(m_router.get(), &OvaltaVireoRouter::rxChannelRoutesChanged,
                         record("routes"));
        QObject::connect(m_router.get(), &OvaltaVireoRouter::txChannelSampleRatesChanged,
                         record("tx rates"));
        QObject::connect(m_router.get(), &OvaltaVireoRouter::rxChannelSampleRatesChanged,
                         record("rx rates"));
        // Started only after every connection is made, so no signal sent during start-up is
        // missed.
        m_router->start();
    }

    // Adds count devices AMP-1... at 127.0.0.2 on.
    QStringList addDevices(int count) {
        QStringList names;
        for (int i = 1; i <= count; ++i) {
            const std::string name = "AMP-" + std::to_string(i);
            addDevice(name, "127.0.0." + std::to_string(i + 1), sim::fakeArcpDevice(name, 1, 1));
            names << QString::fromStdString(name);
        }
        return names;
    }

    // Each bool adds 1, so the sum counts models that are ACTIVE and also have an address.
    int activeCount() const {
        int active = 0;
        for (RouterModel* model : m_router->models()) {
            active += dr_device_get_state(model->device()) == DR_DEVICE_STATE_ACTIVE &&
                      !model->getIpAddress().isNull();
        }
        return active;
    }

    // A device advertised on host at address and answering there.
    int addDevice(const std::string& name, const std::string& address, sim::FakeArcpState state) {
        sim::FakeMdnsDevice advertised;
        advertised.host = "host-" + address.substr(address.rfind('.') + 1);
        advertised.address = address;
        advertised.services = {sim::vireo::service(sim::vireo::Row::kMediaDevice, name,
                                                   {"arcp_vers=2.7.29", "router_vers=4.1.32"},
                                                   sim::FakeArcpResponder::kPort)};
        m_mdns.addDevice(advertised);
        return m_arcp.addDevice(address, std::move(state));
    }

    // Gives -1 for a signal never sent.
    int indexOf(const QString& signal) const { return m_signals.indexOf(signal); }

    // Counts the requests of one opcode that the fake device at this index has received.
    size_t requests(int device, uint16_t opcode) const {
        return m_arcp.requests(size_t(device), opcode).size();
    }

    aud_env* m_env = nullptr;
    sim::FakeMdnsResponder m_mdns{"192.0.2.1"};
    sim::FakeArcpResponder m_arcp;
    std::unique_ptr<OvaltaVireoRouter> m_router;
    QStringList m_signals;
};

TEST_F(RouterTest, NetworkInfoComesFirstThenTheNames) {
    addDevice("AMP-1", "127.0.0.2", sim::fakeArcpDevice("AMP-1", 2, 2));
    m_router->openDevice("AMP-1");
    ASSERT_TRUE(waitFor([&] {
        return m_signals.contains("AMP-1 tx names") && m_signals.contains("AMP-1 rx names") &&
               m_signals.contains("AMP-1 tx rates");
    }));
    // Requiring the info signal to be present comes first, because a missing one gives -1, which
    // would pass the two ordering checks below.
    EXPECT_GE(indexOf("AMP-1 info"), 0);
    EXPECT_LT(indexOf("AMP-1 info"), indexOf("AMP-1 tx names"));
    EXPECT_LT(indexOf("AMP-1 info"), indexOf("AMP-1 rx names"));
    RouterModel* model = m_router->model("AMP-1");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->getIpAddress(), QHostAddress("127.0.0.2"));
    EXPECT_EQ(model->getTxChannelNames(), (QVector<QString>{"Out 1", "Out 2"}));
    EXPECT_EQ(model->getRxChannelNames(), (QVector<QString>{"In 1", "In 2"}));
    EXPECT_EQ(model->getTxSampleRates(), (QVector<uint32_t>{48000, 48000}));
    ASSERT_EQ(model->getRoutes().size(), 2);
    // The second route keeps channel index 1 and names no transmit device.
    EXPECT_EQ(model->getRoutes()[1]->getChannelIndex(), 1);
    EXPECT_EQ(model->getRoutes()[1]->getTxDeviceName(), "");
}

TEST_F(RouterTest, SilentDeviceIsReopenedAtEachDeadlineWhileOthersStayCurrent) {
    sim::FakeArcpState amp = sim::fakeArcpDevice("AMP-1", 2, 0);
    const int live = addDevice("AMP-1", "127.0.0.2", amp);
    const int mute = addDevice("MUTE-1", "127.0.0.3", sim::fakeArcpDevice("MUTE-1", 2, 2));
    m_arcp.setSilent(size_t(mute), true);
    m_router->openDevice("AMP-1");
    m_router->openDevice("MUTE-1");
    ASSERT_TRUE(waitFor([&] { return m_signals.contains("AMP-1 tx names"); }));
    RouterModel* silent = m_router->model("MUTE-1");
    ASSERT_NE(silent, nullptr);

    const auto started = std::chrono::steady_clock::now();
    // started is read only after AMP-1 is already up, so part of the first deadline has gone by;
    // three openings span two deadlines (600 ms), and 400 ms leaves room for that lost start.
    ASSERT_TRUE(waitFor([&] { return requests(mute, 0x1000) >= 3; }, 3s));
    // One capabilities query per opening, the openings a deadline (300 ms) apart.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
    // A device that never answers never becomes ACTIVE, however often it is reopened.
    EXPECT_EQ(dr_device_get_state(silent->device()) == DR_DEVICE_STATE_ACTIVE, false);

    // Renaming channel 1 on the live device must reach its model through polling while MUTE-1
    // keeps being reopened. Exactly two tx-name signals are expected: the first names and the
    // rename.
    amp.tx[1].name = "Renamed";
    m_arcp.setState(size_t(live), amp);
    ASSERT_TRUE(waitFor(
        [&] { return m_router->model("AMP-1")->getTxChannelNames().value(1) == "Renamed"; }));
    EXPECT_EQ(m_signals.count("AMP-1 tx names"), 2);
    EXPECT_FALSE(m_signals.contains("MUTE-1 info"));
}

TEST_F(RouterTest, OpeningWithoutANameAndBadSubscriptionsDoNoHarm) {
    const int fake = addDevice("AMP-1", "127.0.0.2", sim::fakeArcpDevice("AMP-1", 0, 2));
    m_router->openDevice("");
    m_router->rxSubscribe("AMP-1", 0, "AMP-2", "Out 1");  // no such model yet
    m_router->openDevice("AMP-1");
    m_router->rxSubscribe("AMP-1", 0, "AMP-2", "Out 1");  // not ACTIVE yet
    ASSERT_TRUE(waitFor([&] { return m_signals.contains("AMP-1 rx names"); }));
    // -1, 2 and 1000 all fall outside the two receive channels of this device.
    for (int index : {-1, 2, 1000}) {
        m_router->rxSubscribe("AMP-1", index, "AMP-2", "Out 1");
    }
    // An empty transmit channel name and, on the next line, an empty receiving device name are
    // both rejected.
    m_router->rxSubscribe("AMP-1", 0, "AMP-2", "");
    m_router->rxSubscribe("", 0, "AMP-2", "Out 1");
    m_router->closeDevice("AMP-1");
    m_router->rxSubscribe("AMP-1", 1, "AMP-2", "Out 1");  // closed: its channels are gone
    spin(100ms);
    // None of the rejected calls sent opcode 0x3010. The one accepted subscribe further down
    // raises this count to 1.
    EXPECT_EQ(requests(fake, 0x3010), 0u);
    // Two models remain: the nameless one from openDevice(""), which has no device, and AMP-1,
    // whose model outlives closeDevice.
    EXPECT_EQ(m_router->models().size(), 2);
    EXPECT_EQ(m_router->model("")->device(), nullptr);
    for (const QString& signal : m_signals) {
        EXPECT_TRUE(signal.startsWith("AMP-1 ")) << signal.toStdString();
    }

    // Reopening after a close brings the device back to ACTIVE, and only then is the subscribe to
    // channel 1 sent and its route filled in.
    m_router->openDevice("AMP-1");
    ASSERT_TRUE(waitFor([&] {
        return dr_device_get_state(m_router->model("AMP-1")->device()) == DR_DEVICE_STATE_ACTIVE;
    }));
    m_router->rxSubscribe("AMP-1", 1, "AMP-2", "Out 1");
    ASSERT_TRUE(waitFor([&] {
        const VireoDeviceRoute* route = m_router->model("AMP-1")->routeOf(1);
        return route && route->getTxChannelName() == "Out 1" && route->getTxDeviceName() == "AMP-2";
    }));
    EXPECT_EQ(requests(fake, 0x3010), 1u);
}

TEST_F(RouterTest, DeviceWithoutReceiveChannelsSendsNoReceiveSignals) {
    addDevice("AMP-1", "127.0.0.2", sim::fakeArcpDevice("AMP-1", 2, 0));
    m_router->openDevice("AMP-1");
    // After the transmit rates arrive, events run for 100 ms more so that any late receive signal
    // would still be seen.
    ASSERT_TRUE(waitFor([&] { return m_signals.contains("AMP-1 tx rates"); }));
    spin(100ms);
    EXPECT_FALSE(m_signals.contains("AMP-1 rx names"));
    EXPECT_FALSE(m_signals.contains("AMP-1 routes"));
    EXPECT_FALSE(m_signals.contains("AMP-1 rx rates"));
}

TEST_F(RouterTest, RenamingTheFirstLabelChangesTheTransmitName) {
    sim::FakeArcpState state = sim::fakeArcpDevice("AMP-1", 2, 0);
    state.labels = {{1, 1, "Front"}, {2, 1, "Second"}};
    const int fake = addDevice("AMP-1", "127.0.0.2", state);
    m_router->openDevice("AMP-1");
    // Only the first label renames a transmit channel: channel 0 takes "Front" while channel 1
    // keeps its own name "Out 2".
    ASSERT_TRUE(
        waitFor([&] { return m_router->model("AMP-1")->getTxChannelNames().value(0) == "Front"; }));
    EXPECT_EQ(m_router->model("AMP-1")->getTxChannelNames().value(1), "Out 2");
    // The channels' own names may have been shown for a poll before their labels came.
    const int shown = m_signals.count("AMP-1 tx names");
    state.labels[0].name = "Back";
    m_arcp.setState(size_t(fake), state);
    ASSERT_TRUE(
        waitFor([&] { return m_router->model("AMP-1")->getTxChannelNames().value(0) == "Back"; }));
    // One rename on the device adds exactly one tx-name signal, whatever was shown before the
    // labels.
    EXPECT_EQ(m_signals.count("AMP-1 tx names"), shown + 1);
}

TEST_F(RouterTest, SecondOpenOfAnOpenDeviceDoesNothing) {
    const int fake = addDevice("AMP-1", "127.0.0.2", sim::fakeArcpDevice("AMP-1", 1, 1));
    m_router->openDevice("AMP-1");
    ASSERT_TRUE(waitFor([&] { return m_signals.contains("AMP-1 info"); }));
    // The device pointer is kept so the second open can be shown to reuse the same device rather
    // than build a new one.
    dr_device* device = m_router->model("AMP-1")->device();
    m_router->openDevice("AMP-1");
    spin(100ms);
    EXPECT_EQ(m_router->models().size(), 1);
    EXPECT_EQ(m_router->model("AMP-1")->device(), device);
    // One capabilities query and one info signal mean the second open sent nothing to the device.
    EXPECT_EQ(requests(fake, 0x1000), 1u);
    EXPECT_EQ(m_signals.count("AMP-1 info"), 1);
}

TEST_F(RouterTest, AFloodOfNamesBeyondTheBoundIsLeftOutAndAForgottenNameMakesRoom) {
    StormBounds bounds;
    bounds.router_models = 4;
    makeRouter(fastTiming(), bounds);
    CategoryLog log("zeb.bounds");
    // Both real devices take two of the four places before the flood starts.
    const QStringList real = addDevices(2);
    for (const QString& name : real) {
        m_router->openDevice(name);
    }
    ASSERT_TRUE(waitFor([&] { return activeCount() == 2; }));
    for (int i = 0; i < 50; ++i) {
        m_router->openDevice(QStringLiteral("storm-%1").arg(i));
    }
    // Checked with no wait, so admission is decided inside openDevice. storm-0 and storm-1 fill
    // the two free places and storm-2 to storm-49 are left out.
    EXPECT_EQ(m_router->models().size(), 4);
    EXPECT_TRUE(m_router->model(QStringLiteral("storm-1")));
    EXPECT_FALSE(m_router->model(QStringLiteral("storm-2")));
    // The 48 names left out produce a single line, and that line reports 1.
    EXPECT_EQ(CategoryLog::lines(),
              QStringList{QStringLiteral("routed devices: bound of 4 reached, 1 left out")});

    // Forgetting storm-0 frees its place, so storm-2 is taken on its next open and the count stays
    // at the bound of 4.
    m_router->forgetDevice(QStringLiteral("storm-0"));
    EXPECT_FALSE(m_router->model(QStringLiteral("storm-0")));
    m_router->openDevice(QStringLiteral("storm-2"));
    EXPECT_TRUE(m_router->model(QStringLiteral("storm-2")));
    EXPECT_EQ(m_router->models().size(), 4);
    // The devices reached before stay open and are polled as before.
    spin(100ms);
    EXPECT_EQ(activeCount(), 2);
    // A single info signal for the first real device shows the flood caused no reopen of it.
    EXPECT_EQ(m_signals.count(real.first() + QStringLiteral(" info")), 1);
}

TEST_F(RouterTest, UpdateStillOutstandingIsNotSentAgain) {
    const int fake = addDevice("AMP-1", "127.0.0.2", sim::fakeArcpDevice("AMP-1", 2, 2));
    sim::FakeArcpFault silence;
    silence.kind = sim::FakeArcpFault::kSilence;
    silence.opcode = 0x2000;
    // 200 scripted silences are enough for every 0x2000 request in this test to go unanswered.
    m_arcp.scriptFaults(size_t(fake), std::vector<sim::FakeArcpFault>(200, silence));
    m_router->openDevice("AMP-1");
    ASSERT_TRUE(waitFor([&] { return m_signals.contains("AMP-1 info"); }));
    spin(600ms);
    // Polls every 20 ms; the unanswered update ends after 250 ms.
    EXPECT_LE(requests(fake, 0x2000), 4u);
    // Polling goes on while the update hangs: 600 ms holds about 30 polls of 20 ms, and at least
    // 10 are required.
    EXPECT_GE(requests(fake, 0x3000), 10u);
    // The receive name read before the update hung is kept.
    EXPECT_EQ(m_router->model("AMP-1")->getRxChannelNames().value(0), "In 1");
}

TEST_F(RouterTest, ManyDevicesResolvingAtOnceAllBecomeActiveWithoutAReopen) {
    // More devices than the routing context's 16 request slots, and no reopen for a minute.
    RouterTiming timing;
    timing.cycle.cycle_ms = 20;
    // With a reopen deadline of a minute, every device must turn ACTIVE on its first open. One
    // capabilities query per device below confirms that no reopen happened.
    timing.reopen_ms = 60000;
    timing.open_spacing_ms = 0;
    timing.update_spacing_ms = 0;
    makeRouter(timing);
    const QStringList names = addDevices(40);
    for (const QString& name : names) {
        m_router->openDevice(name);
    }
    // On failure, the message shows how many devices did become ACTIVE.
    EXPECT_TRUE(waitFor([&] { return activeCount() == 40; }, 10s)) << activeCount() << " active";
    for (int device = 0; device < 40; ++device) {
        EXPECT_EQ(requests(device, 0x1000), 1u) << "device " << device;
    }
}

TEST_F(RouterTest, OpensAndUpdatesKeepTheirSpacingWhileTheThreadServesEvents) {
    // The product's spacing; a burst of opens in one go, as a browse pass reports them.
    RouterTiming timing;
    timing.cycle.cycle_ms = 20;
    timing.poll_ms = 50;
    timing.reopen_ms = 60000;
    makeRouter(timing);
    const QStringList names = addDevices(20);
    spin(50ms);

    using Clock = std::chrono::steady_clock;
    // Reset just before the burst, so only the opens and what follows them are measured.
    GuiStallMeter stall;
    stall.reset();
    const Clock::time_point burst = Clock::now();
    for (const QString& name : names) {
        m_router->openDevice(name);
    }
    // All 20 opens return within 100 ms, so openDevice does not wait out the spacing itself.
    EXPECT_LT(Clock::now() - burst, 100ms);
    EXPECT_TRUE(waitFor([&] { return activeCount() == 20; }, 15s)) << activeCount() << " active";
    spin(300ms);
    EXPECT_LT(stall.longestBlockedMs(), kStallLimitMs)
        << "the thread did not serve its events for " << stall.longestBlockedMs() << " ms";

    // Opened in order, each at least 100 ms after the one before (when its deadline was set).
    std::vector<Clock::time_point> opened;
    for (const QString& name : names) {
        // The deadline is the moment of opening plus reopen_ms (60000 ms), so subtracting 60000 ms
        // gives back that moment. A deadline set at t + 60000 ms gives t.
        opened.push_back(m_router->model(name)->reopenDeadline() - 60000ms);
    }
    for (size_t i = 1; i < opened.size(); ++i) {
        EXPECT_GE(opened[i] - opened[i - 1], 100ms) << "open " << i;
    }

    // Component updates reach the devices at least 10 ms apart (the kernel's arrival times;
    // a little less allowed for the loopback's own delivery).
    std::vector<std::chrono::nanoseconds> updates;
    for (int device = 0; device < 20; ++device) {
        // These five opcodes count as component updates. Arrivals from all 20 devices are merged
        // and sorted, so the gap check covers the spacing across devices, not only within one
        // device.
        for (const uint16_t opcode : {0x2000, 0x3000, 0x2010, 0x2200, 0x3200}) {
            for (const sim::FakeArcpRequest& request : m_arcp.requests(size_t(device), opcode)) {
                updates.push_back(request.arrived);
            }
        }
    }
    std::sort(updates.begin(), updates.end());
    // At least 100 arrivals are required, so the gap check covers many updates rather than a few.
    ASSERT_GE(updates.size(), 100u);
    for (size_t i = 1; i < updates.size(); ++i) {
        EXPECT_GE(updates[i] - updates[i - 1], 7ms) << "update " << i;
    }
}

}  // namespace
