/*
 * Exercises VireoThreads, the controller that identifies devices and talks to them, on
 * RecordingDrivers and real UDP sockets. The fixture builds it through make and feeds it browse,
 * vendor and network reports through announce. Results are read from the records in
 * getVireoDevices, the requests the drivers logged, the datagrams each sim::FakeDevice logged, and
 * the lines CategoryLog caught. Conmon answers come from the drivers' profiles; location and text
 * replies come from fakes at 192.0.2.x. Several tests call slots such as handleDataGram,
 * udpTimeOut and pumpUdpCommands directly to force an order of events.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "CategoryLog.h"
#include "FakeDevice.h"
#include "PollSchedule.h"
#include "RecordingDrivers.h"
#include "VireoDevice.h"
#include "VireoThreads.h"
#include "qz_msgs.pb.h"

namespace {

using namespace std::chrono_literals;

const QHostAddress kAddressA(QStringLiteral("192.0.2.10"));
const QHostAddress kAddressB(QStringLiteral("192.0.2.11"));
const QHostAddress kAddressC(QStringLiteral("192.0.2.12"));

// Every line logged on zeb.controller while a test runs.
QStringList& g_log = CategoryLog::lines();

// Copies a fake's logged bytes into a QByteArray, so they can be compared as hex or as text.
QByteArray bytes(const sim::Bytes& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size()));
}

// The poll runs ticks longer than the reply time-out, as the product's 300 and 250 ms do.
VireoThreadsTiming fastTiming() {
    // A 10 ms first tick starts the poll almost at once; with a 60 ms reply time-out, each wait
    // ends before the next 100 ms tick.
    VireoThreadsTiming timing;
    timing.tick_ms = 100;
    timing.first_tick_ms = 10;
    timing.reply_ms = 60;
    timing.first_refresh_ms = -1;
    timing.refresh_pause_ms = 0;
    timing.location_wait_ms = 200;
    return timing;
}

// Timing that keeps the poll from running within a test.
VireoThreadsTiming stillTiming() {
    // The reply time-out stays short, so a command sent by hand still times out within the tests'
    // two-second waits.
    VireoThreadsTiming timing = fastTiming();
    timing.tick_ms = 600000;
    timing.first_tick_ms = 600000;
    timing.reply_ms = 100;
    return timing;
}

class ControllerTest : public ::testing::Test {
protected:
    // The capture exists before the controller is made, so lines logged while it starts, such as
    // the one about port 6, are caught.
    void SetUp() override { m_log = std::make_unique<CategoryLog>("zeb.controller"); }

    // The controller, which owns the drivers, is destroyed while its log is still captured.
    void TearDown() override {
        controller.reset();
        m_log.reset();
    }

    // drivers points into the set the controller owns and is valid until controller is reset; the
    // three names get answering profiles.
    void make(const VireoThreadsTiming& timing) {
        auto recording = std::make_unique<RecordingDrivers>();
        drivers = recording.get();
        drivers->profiles[QStringLiteral("amp-a")] = profile();
        drivers->profiles[QStringLiteral("amp-b")] = profile();
        drivers->profiles[QStringLiteral("amp-c")] = profile();
        controller = std::make_unique<VireoThreads>(int(::if_nametoindex("zeb0")), nullptr,
                                                    std::move(recording), timing);
    }

    // An answer with a product id, a model name and the control-protocol capability bit.
    static RecordingDrivers::Profile profile() {
        RecordingDrivers::Profile profile;
        profile.product.id = QByteArray("1234567890");
        profile.product.model_name = QStringLiteral("ZEB 4-600");
        profile.product.capabilities = identification::kControlProtocolBit;
        return profile;
    }

    // Browse, vendor and router reports of one of the maker's devices.
    void announce(const QString& name, const QHostAddress& address) {
        controller->deviceAdded(name);
        controller->vendorIdReported(name, QStringLiteral("Corvanti"));
        controller->networkInfoReported(name, address);
    }

    // Null when no record has the name, which several tests check after removals.
    VireoDevice* record(const QString& name) const {
        return controller->getVireoDevices()->findByName(name, nullptr);
    }

    // The record is looked up anew on each check, so this also waits for a record that does not
    // exist yet.
    bool reaches(const QString& name, int state, int timeout_ms = 3000) const {
        return QTest::qWaitFor(
            [&] {
                VireoDevice* device = record(name);
                return device && device->getPollState() == state;
            },
            timeout_ms);
    }

    // Each fake reports location Rack 3 and version 1.5, which the controller stores as (1 << 16)
    // | 5 = 65541; a failed start fails the test.
    static std::unique_ptr<sim::FakeDevice> fakeDevice(const char* address) {
        auto device = std::make_unique<sim::FakeDevice>(address);
        device->setStatusInterface("zeb0");
        qz_msgs::system_t system;
        system.set_location("Rack 3");
        device->setSystem(system);
        device->setVersion(1, 5);
        EXPECT_TRUE(device->start());
        return device;
    }

    // Keeps datagrams whose first byte is not 0; a zero first byte marks the location read, as the
    // order test checks.
    static std::vector<sim::LoggedDatagram> textCommands(const sim::FakeDevice& device) {
        std::vector<sim::LoggedDatagram> text;
        for (const sim::LoggedDatagram& datagram : device.log()) {
            if (!datagram.bytes.empty() && datagram.bytes[0] != 0) {
                text.push_back(datagram);
            }
        }
        return text;
    }

    RecordingDrivers* drivers = nullptr;
    std::unique_ptr<CategoryLog> m_log;
    std::unique_ptr<VireoThreads> controller;
};

TEST_F(ControllerTest, IdentifiesADevice) {
    const auto device = fakeDevice("192.0.2.10");
    make(fastTiming());
    announce(QStringLiteral("amp-a"), kAddressA);
    VireoDevice* amp = record(QStringLiteral("amp-a"));
    ASSERT_TRUE(reaches(QStringLiteral("amp-a"), identification::kIdentified));

    amp = record(QStringLiteral("amp-a"));
    EXPECT_EQ(amp->getVireoModel(), QStringLiteral("Solano 2x"));
    EXPECT_EQ(amp->getModelName(), QStringLiteral("ZEB 4-600"));
    EXPECT_EQ(amp->getProductId(), QByteArray("1234567890"));
    EXPECT_EQ(amp->getControlPath(), 2);
    EXPECT_EQ(amp->getMacAddress(), QStringLiteral("00:1d:c1:00:00:0a"));
    EXPECT_EQ(amp->getLocation(), QStringLiteral("Rack 3"));
    EXPECT_EQ(amp->getMcuVersion(), 65541u);
    EXPECT_EQ(amp->getTimeoutCount(), 0);
    EXPECT_EQ(drivers->opened, QStringList{QStringLiteral("amp-a")});

    QList<QByteArray> bodies;
    for (const RecordingDrivers::Request& request : drivers->requests) {
        bodies.append(request.body.toHex(' ').toUpper());
    }
    // The conmon questions go in a fixed order: Vireo information, product id, then MAC address.
    EXPECT_EQ(bodies, (QList<QByteArray>{"07 1F 00 61 00 0F 42 40", "07 1F 00 C1 00 0F 42 40",
                                         "07 1F 00 13 00 00 00 00 00 00 00 00 00 00 00 00"}));

    // Only two datagrams reach the device: the location read, then VERSION with a CR, sent from
    // port 6.
    const std::vector<sim::LoggedDatagram> log = device->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(bytes(log[0].bytes).toHex(' ').toUpper(),
              QByteArray("00 06 08 02 10 02 18 01 12 02 4E 41 34 38 84 D6"));
    EXPECT_EQ(bytes(log[1].bytes).toHex(' ').toUpper(), QByteArray("56 45 52 53 49 4F 4E 0D"));
    EXPECT_EQ(log[1].from_port, 6);
}

TEST_F(ControllerTest, RepliesArriveWhenPort6IsHeldElsewhere) {
    // Port 6 is taken before the controller exists, so its command socket cannot have it; one log
    // line mentions the port, and identification still works from another port.
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(6);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);

    const auto device = fakeDevice("192.0.2.10");
    make(fastTiming());
    EXPECT_EQ(g_log.filter(QStringLiteral("port 6")).size(), 1) << g_log.join('\n').toStdString();
    announce(QStringLiteral("amp-a"), kAddressA);
    EXPECT_TRUE(reaches(QStringLiteral("amp-a"), identification::kIdentified));
    const auto text = textCommands(*device);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.front().from_port, 6);
    ::close(holder);
}

TEST_F(ControllerTest, ThirdUnansweredVersionIgnoresTheDevice) {
    const auto device = fakeDevice("192.0.2.10");
    // The fake answers nothing, so every version question times out.
    device->setSilent(true);
    make(fastTiming());
    announce(QStringLiteral("amp-a"), kAddressA);
    record(QStringLiteral("amp-a"))->setLocation(QStringLiteral("Hall"));
    QSignalSpy timeouts(controller.get(), &VireoThreads::DeviceTimeout);
    // The 8 s budget covers three unanswered rounds.
    ASSERT_TRUE(reaches(QStringLiteral("amp-a"), identification::kIgnored, 8000));

    VireoDevice* amp = record(QStringLiteral("amp-a"));
    EXPECT_TRUE(amp->getProductId().isEmpty());
    EXPECT_EQ(timeouts.count(), 3);
    EXPECT_EQ(textCommands(*device).size(), 3u);
    EXPECT_EQ(device->log().size(), 3u);  // no location read: it was known
    // After each time-out the model and product id are asked again, the MAC address never.
    EXPECT_EQ(drivers->asked(QStringLiteral("amp-a"), 0x61), 3);
    EXPECT_EQ(drivers->asked(QStringLiteral("amp-a"), 0xC1), 3);
    EXPECT_EQ(drivers->asked(QStringLiteral("amp-a"), 0x13), 1);
}

TEST_F(ControllerTest, LateReplyLeavesTheNextWaitAlone) {
    make(stillTiming());
    announce(QStringLiteral("amp-a"), kAddressA);
    announce(QStringLiteral("amp-b"), kAddressB);
    QSignalSpy timeouts(controller.get(), &VireoThreads::DeviceTimeout);
    QTimer* reply_timer = controller->findChild<QTimer*>(QStringLiteral("replyTimer"));
    ASSERT_NE(reply_timer, nullptr);

    // With the poll still, only these hand-sent commands go out; the first times out before the
    // second is sent.
    controller->sendUdpCommand(QStringLiteral("amp-a"), "VERSION\r", kAddressA, 49494);
    controller->pumpUdpCommands();
    ASSERT_TRUE(timeouts.wait(2000));
    controller->sendUdpCommand(QStringLiteral("amp-b"), "VERSION\r", kAddressB, 49494);
    controller->pumpUdpCommands();
    ASSERT_TRUE(reply_timer->isActive());

    QHostAddress late_sender = kAddressA;
    QByteArray late = "ACK VERSION=1.5";
    // A reply from amp-a arriving while amp-b is awaited still identifies amp-a, but must leave
    // amp-b's reply timer running.
    controller->handleDataGram(late_sender, late);
    EXPECT_EQ(record(QStringLiteral("amp-a"))->getPollState(), identification::kIdentified);
    EXPECT_EQ(record(QStringLiteral("amp-a"))->getMcuVersion(), 65541u);
    EXPECT_TRUE(reply_timer->isActive());

    // amp-b's own wait then ends in the second time-out.
    ASSERT_TRUE(timeouts.wait(2000));
    ASSERT_EQ(timeouts.count(), 2);
    EXPECT_EQ(timeouts.at(1).at(0).toString(), QStringLiteral("amp-b"));
    EXPECT_EQ(record(QStringLiteral("amp-b"))->getTimeoutCount(), 2);
}

TEST_F(ControllerTest, OnePollTimerWhateverSchedulesIt) {
    VireoThreadsTiming timing = fastTiming();
    timing.tick_ms = 50;
    make(timing);
    // Replies from an address with no record, time-outs and refreshes are each a way the poll
    // could be scheduled again.
    for (int i = 0; i < 20; ++i) {
        QHostAddress sender = kAddressC;
        QByteArray reply = "ACK VERSION=1.5";
        controller->handleDataGram(sender, reply);
    }
    for (int i = 0; i < 5; ++i) {
        controller->udpTimeOut();
    }
    for (int i = 0; i < 3; ++i) {
        controller->refresh();
    }
    const QList<QTimer*> timers = controller->findChildren<QTimer*>(QStringLiteral("pollTimer"));
    ASSERT_EQ(timers.size(), 1);
    QSignalSpy ticks(timers.front(), &QTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(600);
    // With 50 ms ticks over about 600 ms, intervals is about 12: at most 13 ticks, so never two
    // timers' worth, and at least 6.
    const qint64 intervals = clock.elapsed() / timing.tick_ms;
    EXPECT_LE(ticks.count(), intervals + 1);
    EXPECT_GE(ticks.count(), intervals / 2);
}

// The poll's ticks over `ms`, counted on its one timer.
int pollTicksOver(VireoThreads& controller, int ms) {
    QSignalSpy ticks(controller.findChild<QTimer*>(QStringLiteral("pollTimer")), &QTimer::timeout);
    QTest::qWait(ms);
    return ticks.count();
}

TEST_F(ControllerTest, PollTicksStayBoundedOverRepliesTimeOutsAndRefreshes) {
    VireoThreadsTiming timing = fastTiming();
    timing.tick_ms = 50;
    make(timing);
    // Three devices that never answer: identification goes on all the time.
    for (const char* name : {"amp-a", "amp-b", "amp-c"}) {
        drivers->profiles[QString::fromLatin1(name)].silent = true;
    }
    drivers->pending = 1;
    announce(QStringLiteral("amp-a"), kAddressA);
    announce(QStringLiteral("amp-b"), kAddressB);
    announce(QStringLiteral("amp-c"), kAddressC);
    // Each flood sends 200 version replies from amp-c's address and 200 conmon time-outs for
    // amp-b, then 50 UDP time-outs.
    const auto flood = [this] {
        for (int i = 0; i < 200; ++i) {
            QHostAddress sender = kAddressC;
            QByteArray reply = "ACK VERSION=1.5";
            controller->handleDataGram(sender, reply);
            controller->conmonTimeOut(QStringLiteral("amp-b"));
        }
        for (int i = 0; i < 50; ++i) {
            controller->udpTimeOut();
        }
    };
    flood();
    // At most 16 chains of one tick per 50 ms, and the ticks missed while flooding.
    EXPECT_LE(pollTicksOver(*controller, 500), 16 * 10 + 16);

    for (int i = 0; i < 5; ++i) {
        controller->refresh();
        flood();
    }
    // After the refreshes the list is empty: nothing to identify, one chain.
    EXPECT_LE(pollTicksOver(*controller, 500), 10 + 2);
}

TEST_F(ControllerTest, OneChainOnceEveryDeviceIsIdentified) {
    const auto a = fakeDevice("192.0.2.10");
    const auto b = fakeDevice("192.0.2.11");
    VireoThreadsTiming timing = fastTiming();
    timing.tick_ms = 50;
    make(timing);
    announce(QStringLiteral("amp-a"), kAddressA);
    announce(QStringLiteral("amp-b"), kAddressB);
    ASSERT_TRUE(reaches(QStringLiteral("amp-a"), identification::kIdentified));
    ASSERT_TRUE(reaches(QStringLiteral("amp-b"), identification::kIdentified));
    // Repeated replies from an identified device must not start new chains.
    for (int i = 0; i < 100; ++i) {
        QHostAddress sender = kAddressA;
        QByteArray reply = "ACK VERSION=1.5";
        controller->handleDataGram(sender, reply);
    }
    QTest::qWait(50);
    // 600 ms of 50 ms ticks is 12, plus 2.
    EXPECT_LE(pollTicksOver(*controller, 600), 12 + 2);
}

TEST_F(ControllerTest, DevicesThatNeverProgressLeaveThePollAtOneChain) {
    // Five devices whose location reads back empty: they stay in state 5, read on each turn.
    std::vector<std::unique_ptr<sim::FakeDevice>> devices;
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        const QString address = QStringLiteral("192.0.2.%1").arg(10 + i);
        devices.push_back(fakeDevice(address.toLatin1().constData()));
        // An empty system message gives an empty location, so each device stays at kLocation.
        devices.back()->setSystem(qz_msgs::system_t());
        names << QStringLiteral("amp-%1").arg(QChar('a' + i));
    }
    VireoThreadsTiming timing = fastTiming();
    timing.tick_ms = 300;  // the product's
    make(timing);
    for (int i = 0; i < 5; ++i) {
        drivers->profiles[names[i]] = profile();
        announce(names[i], QHostAddress(QStringLiteral("192.0.2.%1").arg(10 + i)));
    }
    for (const QString& name : names) {
        ASSERT_TRUE(reaches(name, identification::kLocation)) << name.toStdString();
    }
    const auto* schedule = controller->findChild<PollSchedule*>(QStringLiteral("pollTimer"));
    ASSERT_NE(schedule, nullptr);
    // There may be more than one chain while devices are being identified; the test waits up to 20
    // s for them to drop to one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return schedule->chains() == 1; }, 20000))
        << schedule->chains() << " chains";
    const auto reads = [&devices] {
        size_t count = 0;
        for (const auto& device : devices) {
            for (const sim::LoggedDatagram& datagram : device->log()) {
                count += !datagram.bytes.empty() && datagram.bytes[0] == 0;
            }
        }
        return count;
    };
    const size_t before = reads();
    QTest::qWait(3000);
    const size_t read = reads() - before;
    // 3 s of 300 ms ticks is 10 ticks, so at most one read per tick stays within 12, and at least
    // 5 shows the reads go on.
    EXPECT_LE(read, 12u) << "at most 4 location reads a second";
    EXPECT_GE(read, 5u) << "the devices are still read on their turns";
    for (const QString& name : names) {
        EXPECT_EQ(record(name)->getPollState(), identification::kLocation);
    }
}

TEST_F(ControllerTest, ADeviceWithoutALocationAmongIdentifiedOnesIsReadOnceARound) {
    // Four devices identified, the fifth's location reads back empty: the poll passes over the
    // four, and the fifth is read once a round of five ticks, not on every tick.
    std::vector<std::unique_ptr<sim::FakeDevice>> devices;
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        const QString address = QStringLiteral("192.0.2.%1").arg(10 + i);
        devices.push_back(fakeDevice(address.toLatin1().constData()));
        names << QStringLiteral("amp-%1").arg(QChar('a' + i));
    }
    // Only the last fake reads back an empty location.
    devices.back()->setSystem(qz_msgs::system_t());
    VireoThreadsTiming timing = fastTiming();
    timing.tick_ms = 100;
    make(timing);
    for (int i = 0; i < 5; ++i) {
        drivers->profiles[names[i]] = profile();
        announce(names[i], QHostAddress(QStringLiteral("192.0.2.%1").arg(10 + i)));
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(reaches(names[i], identification::kIdentified)) << names[i].toStdString();
    }
    ASSERT_TRUE(reaches(names[4], identification::kLocation));
    const auto reads = [&devices] {
        size_t count = 0;
        for (const sim::LoggedDatagram& datagram : devices.back()->log()) {
            count += !datagram.bytes.empty() && datagram.bytes[0] == 0;
        }
        return count;
    };
    // Half a second passes before counting starts, then only the fifth device's location reads are
    // counted.
    QTest::qWait(500);
    const size_t before = reads();
    QTest::qWait(3000);
    const size_t read = reads() - before;
    // 3 s at one read per 500 ms round is about 6 reads, checked between 3 and 7.
    EXPECT_LE(read, 7u) << "once a round of 500 ms";
    EXPECT_GE(read, 3u);
}

TEST_F(ControllerTest, DevicesTakeTheirTurnsInListOrderWithTheQuestionsInOrder) {
    const QStringList names{QStringLiteral("amp-a"), QStringLiteral("amp-b"),
                            QStringLiteral("amp-c")};
    const QList<QHostAddress> addresses{kAddressA, kAddressB, kAddressC};
    std::vector<std::unique_ptr<sim::FakeDevice>> devices;
    for (const QHostAddress& address : addresses) {
        devices.push_back(fakeDevice(address.toString().toLatin1().constData()));
    }
    make(fastTiming());
    for (int i = 0; i < 3; ++i) {
        announce(names[i], addresses[i]);
    }
    for (const QString& name : names) {
        ASSERT_TRUE(reaches(name, identification::kIdentified, 5000)) << name.toStdString();
    }
    QStringList first_questions;
    QMap<QString, QList<int>> codes;
    for (const RecordingDrivers::Request& request : drivers->requests) {
        // The code sits in bytes 2 and 3, read big-endian as the drivers read it.
        const int code = uint8_t(request.body[2]) << 8 | uint8_t(request.body[3]);
        if (code == 0x61) {
            first_questions << request.device;
        }
        codes[request.device] << code;
    }
    // In turn: the first questions go round the list once, from wherever the poll stood.
    ASSERT_EQ(first_questions.size(), 3);
    // If amp-b was asked first, start is 1 and the order expected is amp-b, amp-c, amp-a.
    const int start = names.indexOf(first_questions[0]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first_questions[i], names[(start + i) % 3]);
    }
    // Each device: Vireo information, product id, MAC address, then location, then version.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(codes[names[i]], (QList<int>{0x61, 0xC1, 0x13})) << names[i].toStdString();
        const std::vector<sim::LoggedDatagram> log = devices[size_t(i)]->log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].bytes[0], 0) << "the location read first";
        EXPECT_EQ(bytes(log[1].bytes), QByteArray("VERSION\r"));
    }
}

TEST_F(ControllerTest, NoConmonQuestionUntilTheConmonDriverIsReady) {
    const auto device = fakeDevice("192.0.2.10");
    make(fastTiming());
    // Set after construction but before the announce, so the first ticks find the driver not
    // ready.
    drivers->ready = false;
    announce(QStringLiteral("amp-a"), kAddressA);
    QTest::qWait(400);
    // Four ticks of 100 ms pass with no conmon request, and the record stays at kStart.
    EXPECT_TRUE(drivers->requests.empty());
    EXPECT_EQ(record(QStringLiteral("amp-a"))->getPollState(), identification::kStart);
    // Becoming ready is enough; nothing is announced again.
    drivers->ready = true;
    EXPECT_TRUE(reaches(QStringLiteral("amp-a"), identification::kIdentified));
}

TEST_F(ControllerTest, IdentifiedDeviceReReportedByTheRouterAsksNothing) {
    const auto device = fakeDevice("192.0.2.10");
    make(fastTiming());
    announce(QStringLiteral("amp-a"), kAddressA);
    ASSERT_TRUE(reaches(QStringLiteral("amp-a"), identification::kIdentified));
    device->clearLog();
    const size_t requests = drivers->requests.size();

    // A second network report puts the record back to kStart at once.
    controller->networkInfoReported(QStringLiteral("amp-a"), kAddressA);
    EXPECT_EQ(record(QStringLiteral("amp-a"))->getPollState(), identification::kStart);
    EXPECT_TRUE(reaches(QStringLiteral("amp-a"), identification::kIdentified));
    QTest::qWait(100);
    // It returns to identified without any datagram to the device or any new conmon request.
    EXPECT_TRUE(device->log().empty());
    EXPECT_EQ(drivers->requests.size(), requests);
}

TEST_F(ControllerTest, LocationFromARawPeer) {
    // Answers every datagram with one reply frame carrying the location "Rack 3".
    const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(49494);
    ::inet_pton(AF_INET, "192.0.2.12", &local.sin_addr);
    ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    std::atomic<bool> done{false};
    // The thread polls with a 50 ms limit so it notices done soon after it is set, and answers
    // each datagram by sending the same frame back to the sender.
    std::thread answer([&] {
        const QByteArray frame =
            QByteArray::fromHex("0008080310021801200112065261636B203390D196AE");
        while (!done) {
            pollfd fd{peer, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) {
                continue;
            }
            char buffer[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (::recvfrom(peer, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                           &length) > 0) {
                ::sendto(peer, frame.constData(), size_t(frame.size()), 0,
                         reinterpret_cast<sockaddr*>(&from), length);
            }
        }
    });
    make(fastTiming());
    announce(QStringLiteral("amp-c"), kAddressC);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return record(QStringLiteral("amp-c"))->getLocation() == QLatin1String("Rack 3"); },
        3000));
    // The thread is stopped and joined before its socket is closed.
    done = true;
    answer.join();
    ::close(peer);
}

TEST_F(ControllerTest, AmplifierStatusReachesTheRecord) {
    const auto device = fakeDevice("192.0.2.10");
    make(stillTiming());
    announce(QStringLiteral("amp-a"), kAddressA);
    VireoDevice* amp = record(QStringLiteral("amp-a"));
    struct Step {
        const char* text;
        int status1, status2, status3;
    };
    // A leading word other than amp is still taken; 257 in the third field is expected to read as
    // 1; with two lines in one datagram, the last one stands.
    for (const Step& step : {Step{"amp 1,0,0", 1, 0, 0}, Step{"x 0,1,0", 0, 1, 0},
                             Step{"amp 0,0,257", 0, 0, 1}, Step{"amp 1,1,1\ramp 0,0,0", 0, 0, 0}}) {
        // The spy exists before the status is sent, so the change cannot be missed.
        QSignalSpy changed(controller->getVireoDevices(), &VireoDevices::vireoDevicesChanged);
        ASSERT_TRUE(device->sendStatus(step.text));
        ASSERT_TRUE(changed.wait(2000)) << step.text;
        QTest::qWait(20);
        EXPECT_EQ(amp->getAmpStatus1(), step.status1) << step.text;
        EXPECT_EQ(amp->getAmpStatus2(), step.status2) << step.text;
        EXPECT_EQ(amp->getAmpStatus3(), step.status3) << step.text;
    }
    // The same status again changes nothing and announces nothing.
    QSignalSpy changed(controller->getVireoDevices(), &VireoDevices::vireoDevicesChanged);
    // The first matches the current 0,0,0 and changes nothing; only the second gives the one
    // change counted.
    ASSERT_TRUE(device->sendStatus("amp 0,0,0"));
    ASSERT_TRUE(device->sendStatus("amp 0,0,1"));
    ASSERT_TRUE(changed.wait(2000));
    QTest::qWait(50);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(amp->getAmpStatus3(), 1);
}

TEST_F(ControllerTest, BadInputIsLoggedOnceAndChangesNothing) {
    const auto device_a = fakeDevice("192.0.2.10");
    const auto stranger = fakeDevice("192.0.2.11");
    VireoThreadsTiming timing = stillTiming();
    timing.log_window_ms = 0;  // every line of a kind from one sender written
    make(timing);
    announce(QStringLiteral("amp-a"), kAddressA);
    VireoDevice* amp = record(QStringLiteral("amp-a"));
    // The preset state, time-out count and status let the end of the test show that no bad input
    // touched the record.
    amp->setPollState(identification::kAsked);
    amp->setTimeoutCount(3);
    amp->setAmpStatus1(1);
    QSignalSpy changed(controller->getVireoDevices(), &VireoDevices::vireoDevicesChanged);
    int responses = 0;
    QObject::connect(controller.get(), &VireoThreads::commandResponse,
                     [&responses](QHostAddress, QString) { ++responses; });
    g_log.clear();

    struct Bad {
        QHostAddress sender;
        QByteArray bytes;
    };
    // Four malformed replies from amp-a, then two well-formed ones from senders with no record,
    // one of them IPv6.
    const Bad replies[] = {{kAddressA, "ACK"},
                           {kAddressA, "ACK ???"},
                           {kAddressA, "ACK 1=2"},
                           {kAddressA, "ACKnowledged"},
                           {QHostAddress(QStringLiteral("192.0.2.99")), "ACK VERSION=1.5"},
                           {QHostAddress(QStringLiteral("::1")), "ACK VERSION=1.5"}};
    for (const Bad& bad : replies) {
        QHostAddress sender = bad.sender;
        QByteArray bytes = bad.bytes;
        const int before = g_log.size();
        controller->handleDataGram(sender, bytes);
        // Each bad reply logs exactly one line, naming its sender.
        ASSERT_EQ(g_log.size(), before + 1) << bad.bytes.toStdString();
        EXPECT_TRUE(g_log.last().contains(bad.sender.toString())) << g_log.last().toStdString();
    }
    // commandResponse is still emitted for all six.
    EXPECT_EQ(responses, 6);

    // An empty datagram on the command socket, then status of the wrong shape and from a
    // sender that is no record.
    QUdpSocket empty;
    // Bound to amp-a's address, so the empty datagram reaches the command socket from 192.0.2.10.
    ASSERT_TRUE(empty.bind(kAddressA, 0));
    empty.writeDatagram(QByteArray(), QHostAddress::LocalHost,
                        controller->getUdpSocket()->localPort());
    // A doubled space and a trailing space give the status the wrong shape.
    ASSERT_TRUE(device_a->sendStatus("amp  1,0,0"));
    ASSERT_TRUE(device_a->sendStatus("amp 1,0,0 "));
    ASSERT_TRUE(stranger->sendStatus("amp 1,0,0"));
    const int expected = g_log.size() + 4;
    EXPECT_TRUE(QTest::qWaitFor([&] { return g_log.size() >= expected; }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(g_log.size(), expected) << g_log.join('\n').toStdString();
    EXPECT_EQ(g_log.filter(QStringLiteral("192.0.2.10")).size(), 4 + 1 + 2);
    EXPECT_EQ(g_log.filter(QStringLiteral("192.0.2.11")).size(), 1);

    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(amp->getPollState(), identification::kAsked);
    EXPECT_EQ(amp->getTimeoutCount(), 3);
    EXPECT_EQ(amp->getMcuVersion(), 0u);
    EXPECT_EQ(amp->getAmpStatus1(), 1);
}

// A version part that is no number reads as 0 and still identifies the device; every reply
// that does not begin with "ACK" identifies a device waiting in state 3.
TEST_F(ControllerTest, TextRepliesTakeTheirRoads) {
    struct Case {
        int state;
        QByteArray bytes;
        int expected_state;
        uint32_t expected_mcu;
    };
    const Case cases[] = {
        {identification::kAsked, "ACK VERSION=1.5", identification::kIdentified, 0x10005},
        {identification::kAsked, "ACK VERSION=.5", identification::kIdentified, 5},
        {identification::kAsked, "ACK VERSION=abc", identification::kIdentified, 0},
        {identification::kAsked, "ACK VERSION=-1.5", identification::kIdentified, 0xFFFF0005u},
        {identification::kAsked, "ACK STATUS=1", identification::kAsked, 0},
        {identification::kAsked, "NACK", identification::kAsked, 0},
        {identification::kProduct, "NACK", identification::kIdentified, 0},
        {identification::kProduct, "ERR", identification::kIdentified, 0},
        {identification::kProduct, "nack", identification::kIdentified, 0},
        {identification::kProduct, "\xFF\xFE", identification::kIdentified, 0},
        {identification::kProduct, "ACK ???", identification::kProduct, 0},
    };
    make(stillTiming());
    announce(QStringLiteral("amp-a"), kAddressA);
    VireoDevice* amp = record(QStringLiteral("amp-a"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        // Each case starts from its own state, with version 0 and three time-outs, so any change
        // comes from the reply.
        amp->setPollState(c.state);
        amp->setMcuVersion(0);
        amp->setTimeoutCount(3);
        QSignalSpy changed(controller->getVireoDevices(), &VireoDevices::vireoDevicesChanged);
        QHostAddress sender = kAddressA;
        QByteArray bytes = c.bytes;
        controller->handleDataGram(sender, bytes);
        EXPECT_EQ(amp->getPollState(), c.expected_state);
        EXPECT_EQ(amp->getMcuVersion(), c.expected_mcu);
        // The time-out count goes back to 0 only for replies that contain VERSION.
        EXPECT_EQ(amp->getTimeoutCount(), c.bytes.contains("VERSION") ? 0 : 3);
        // The change signal fires once, exactly when the state moved.
        EXPECT_EQ(changed.count(), c.expected_state != c.state ? 1 : 0);
    }
}

TEST_F(ControllerTest, StatusWithANewlineGivesOneEscapedLine) {
    const auto device = fakeDevice("192.0.2.10");
    make(stillTiming());
    announce(QStringLiteral("amp-a"), kAddressA);
    g_log.clear();
    // One datagram carries a newline, an escape sequence, a two-byte UTF-8 character and a
    // backslash.
    ASSERT_TRUE(device->sendStatus("amp 1,0\nzeb.controller: forged \x1B[2J\xC3\xA9\\"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !g_log.isEmpty(); }, 2000));
    QTest::qWait(50);
    ASSERT_EQ(g_log.size(), 1) << g_log.join('|').toStdString();
    // The whole datagram gives one line: control and non-ASCII bytes appear as \xNN and the
    // backslash is doubled, so the newline inside stays within the line.
    EXPECT_EQ(g_log.front(), QStringLiteral("status from 192.0.2.10: 1 malformed line(s), first "
                                            "\"amp 1,0\\x0Azeb.controller: forged "
                                            "\\x1B[2J\\xC3\\xA9\\\\\""));
    // The malformed status is not applied.
    EXPECT_EQ(record(QStringLiteral("amp-a"))->getAmpStatus1(), 0);
}

// 1000 bad datagrams of one kind from one sender, sent within a second through the
// controller's sockets, give at most two lines (one, unless a 10 s window ends meanwhile).
TEST_F(ControllerTest, AFloodFromOneSenderGivesAtMostTwoLinesPerKind) {
    const auto device_a = fakeDevice("192.0.2.10");
    const auto stranger = fakeDevice("192.0.2.11");
    make(stillTiming());
    announce(QStringLiteral("amp-a"), kAddressA);
    VireoDevice* amp = record(QStringLiteral("amp-a"));
    QUdpSocket from_a;
    QUdpSocket from_stranger;
    ASSERT_TRUE(from_a.bind(kAddressA, 0));
    ASSERT_TRUE(from_stranger.bind(kAddressB, 0));
    QStringList responses;
    QObject::connect(controller.get(), &VireoThreads::commandResponse,
                     [&responses](QHostAddress, QString text) { responses.append(text); });

    struct Flood {
        sim::FakeDevice* status_sender;  // none: replies from `reply_socket`
        QUdpSocket* reply_socket;
        QByteArray bytes;
        const char* line;
    };
    const Flood floods[] = {
        {device_a.get(), nullptr, "amp 1,0\rx 1", "status from 192.0.2.10: 2 malformed line(s)"},
        {device_a.get(), nullptr, "", "status from 192.0.2.10: empty datagram"},
        {stranger.get(), nullptr, "amp 1,0,0", "status from 192.0.2.11: no device has this"},
        {nullptr, &from_a, "ACK ???", "reply from 192.0.2.10: no key and value after ACK"},
        {nullptr, &from_a, "", "reply from 192.0.2.10: empty datagram"},
        {nullptr, &from_stranger, "ACK VERSION=1.5", "reply from 192.0.2.11: no device has this"},
    };
    int changes = 0;
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.line);
        g_log.clear();
        responses.clear();
        for (int i = 0; i < 1000; ++i) {
            if (flood.status_sender) {
                ASSERT_TRUE(flood.status_sender->sendStatus(flood.bytes.toStdString()));
            } else {
                flood.reply_socket->writeDatagram(flood.bytes, QHostAddress::LocalHost,
                                                  controller->getUdpSocket()->localPort());
            }
            if (i % 50 == 49) {
                QTest::qWait(1);  // the controller reads them before the buffer fills
            }
        }
        // A datagram that changes something comes after the flood from the same road.
        if (flood.status_sender) {
            // Each status marker sets status3 to a new count, 1, 2 and 3 for the three status
            // floods, so each wait sees its own marker.
            const int speakers = ++changes;
            ASSERT_TRUE(device_a->sendStatus("amp 1,0," + std::to_string(speakers)));
            ASSERT_TRUE(QTest::qWaitFor([&] { return amp->getAmpStatus3() == speakers; }, 3000));
        } else {
            // On the reply road the marker is a NACK, for which the controller emits
            // commandResponse.
            flood.reply_socket->writeDatagram("NACK", QHostAddress::LocalHost,
                                              controller->getUdpSocket()->localPort());
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return responses.contains(QStringLiteral("NACK")); }, 3000));
            if (!flood.bytes.isEmpty()) {
                // 1000 flood replies plus the NACK; empty datagrams are expected to give no
                // response, so their count is not checked.
                EXPECT_EQ(responses.size(), 1001);  // every one was read
            }
        }
        const int lines = g_log.filter(QLatin1String(flood.line)).size();
        EXPECT_GE(lines, 1);
        EXPECT_LE(lines, 2);
        // No line but the flood's own was logged, markers included.
        EXPECT_EQ(g_log.size(), lines) << g_log.join('\n').toStdString();
    }
}

TEST_F(ControllerTest, QueuedCommandsGoOneAtATime) {
    const auto device = fakeDevice("192.0.2.10");
    make(stillTiming());
    announce(QStringLiteral("amp-a"), kAddressA);
    int responses = 0;
    QObject::connect(controller.get(), &VireoThreads::commandResponse,
                     [&responses](QHostAddress, QString) { ++responses; });

    // Three commands are queued at once: one for a name with no record, then two for amp-a.
    controller->sendUdpCommand(QStringLiteral("gone"), "VERSION\r", kAddressB, 49494);
    controller->sendUdpCommand(QStringLiteral("amp-a"), "VERSION\r", kAddressA, 49494);
    controller->sendUdpCommand(QStringLiteral("amp-a"), "LOADPRESET 1\r", kAddressA, 49494);
    controller->pumpUdpCommands();  // drops the head: no such device
    EXPECT_EQ(g_log.filter(QStringLiteral("gone")).size(), 1);
    controller->pumpUdpCommands();
    controller->pumpUdpCommands();  // a reply is awaited: nothing goes
    EXPECT_TRUE(device->waitForDatagrams(1, 2000ms));
    EXPECT_TRUE(QTest::qWaitFor([&] { return responses == 1; }, 2000));
    // LOADPRESET stays queued until a pump after the reply.
    EXPECT_EQ(device->log().size(), 1u);
    controller->pumpUdpCommands();
    EXPECT_TRUE(device->waitForDatagrams(2, 2000ms));
    const auto log = device->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(bytes(log[1].bytes), QByteArray("LOADPRESET 1\r"));
    EXPECT_EQ(record(QStringLiteral("amp-a"))->getTimeoutCount(), 1);  // the version reply reset it
}

TEST_F(ControllerTest, VersionGoesByConmonOffTheTextPath) {
    make(stillTiming());
    announce(QStringLiteral("amp-a"), kAddressA);
    VireoDevice* amp = record(QStringLiteral("amp-a"));
    // At kVersion with control path 0, the poll asks for the version by vendor command, not over
    // UDP.
    amp->setPollState(identification::kVersion);
    amp->setControlPath(0);
    controller->pollSonaventData();
    EXPECT_EQ(drivers->vendor_commands, QStringList{QStringLiteral("amp-a:VERSION\r")});
    EXPECT_EQ(amp->getPollState(), identification::kAsked);
    // The answer 0x00020003 is version 2.3, packed as the text replies are.
    controller->handleMCUVersion(QStringLiteral("amp-a"), 0x00020003);
    EXPECT_EQ(amp->getPollState(), identification::kIdentified);
    EXPECT_EQ(amp->getMcuVersion(), 0x00020003u);
}

TEST_F(ControllerTest, ForeignManufacturerIsIgnoredAndClosed) {
    make(stillTiming());
    QSignalSpy removed(controller.get(), &VireoThreads::DeviceRemoved);
    controller->deviceAdded(QStringLiteral("other"));
    // The vendor id differs from the one announce reports only in case, and that is enough to make
    // it foreign.
    controller->vendorIdReported(QStringLiteral("other"), QStringLiteral("corvanti"));
    VireoDevice* other = record(QStringLiteral("other"));
    EXPECT_EQ(other->getPollState(), identification::kIgnored);
    EXPECT_EQ(other->getManufacturer(), QStringLiteral("corvanti"));
    EXPECT_EQ(drivers->closed, QStringList{QStringLiteral("other")});
    ASSERT_EQ(removed.count(), 1);

    // The same name announced again reuses the record, back at kStart, and the list keeps one
    // entry.
    controller->deviceAdded(QStringLiteral("other"));  // announced again: polled again
    EXPECT_EQ(other->getPollState(), identification::kStart);
    EXPECT_EQ(controller->getVireoDevices()->getDevices().size(), 1);
}

TEST_F(ControllerTest, RefreshStartsAgainWithAnEmptyList) {
    make(stillTiming());
    announce(QStringLiteral("amp-a"), kAddressA);
    QSignalSpy refreshed(controller.get(), &VireoThreads::vireoThreadsRefreshed);
    QSignalSpy changed(controller->getVireoDevices(), &VireoDevices::vireoDevicesChanged);
    // One refreshed signal and one change signal; the list empties, the drivers start a second
    // time, and the command socket is back on port 6.
    controller->refresh();
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(controller->getVireoDevices()->getDevices().isEmpty());
    EXPECT_EQ(drivers->starts, 2);
    EXPECT_EQ(controller->getUdpSocket()->localPort(), 6);
}

TEST_F(ControllerTest, AFloodOfNamesKeepsTheListWithinItsBoundAndTheListedDevices) {
    VireoThreadsTiming timing = stillTiming();
    timing.drivers.bounds.records = 8;
    make(timing);
    // The capture moves to zeb.bounds after construction, so only bound lines are counted.
    m_log.reset();
    m_log = std::make_unique<CategoryLog>("zeb.bounds");
    announce(QStringLiteral("amp-a"), kAddressA);
    announce(QStringLiteral("amp-b"), kAddressB);
    const auto storm = [](int i) { return QStringLiteral("storm-%1").arg(i); };
    for (int i = 0; i < 100; ++i) {
        controller->deviceAdded(storm(i));
    }
    // The two reached devices do not count: 8 names of the flood got a record and an open.
    EXPECT_EQ(controller->getVireoDevices()->getDevices().size(), 10);
    EXPECT_EQ(drivers->opened.size(), 10);
    // A single line for the whole flood of 100 names.
    EXPECT_EQ(g_log, QStringList{QStringLiteral("device records: bound of 8 reached, 1 left out")});
    for (const QString& name : {QStringLiteral("amp-a"), QStringLiteral("amp-b")}) {
        ASSERT_TRUE(record(name));
        EXPECT_EQ(record(name)->getPollState(), identification::kStart);
    }
    // amp-b keeps the address its network report gave.
    EXPECT_EQ(record(QStringLiteral("amp-b"))->getIpAddress(), kAddressB);

    // A device of the flood that goes leaves its record to the first name still waiting; a
    // waiting name that goes stops waiting.
    controller->deviceRemoved(storm(92));
    controller->deviceRemoved(storm(0));
    EXPECT_FALSE(record(storm(0)));
    ASSERT_TRUE(record(storm(93)));
    EXPECT_EQ(record(storm(93))->getPollState(), identification::kStart);
    EXPECT_EQ(drivers->forgotten, QStringList{storm(0)});
    EXPECT_EQ(drivers->opened.last(), storm(93));
    // With nobody waiting any more, a gone record stays ignored until a new name takes it.
    for (int i = 94; i < 100; ++i) {
        controller->deviceRemoved(storm(i));
    }
    controller->deviceRemoved(storm(1));
    EXPECT_EQ(record(storm(1))->getPollState(), identification::kIgnored);
    // A new name takes the ignored record, so the count stays 10 and no further line is logged.
    controller->deviceAdded(QStringLiteral("amp-c"));
    EXPECT_FALSE(record(storm(1)));
    EXPECT_TRUE(record(QStringLiteral("amp-c")));
    EXPECT_EQ(controller->getVireoDevices()->getDevices().size(), 10);
    EXPECT_EQ(g_log.size(), 1);
}

}  // namespace
