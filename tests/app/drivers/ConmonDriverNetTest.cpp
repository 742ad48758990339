// The conmon driver against the fake conmon server on 127.0.0.1:8900 and a fake device on
// 127.0.0.2:49494, inside the test's own network namespace.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CategoryLog.h"
#include "DriverWait.h"
#include "FakeConmonServer.h"
#include "FakeDevice.h"
#include "LockedLogEnv.h"
#include "OvaltaVireoConmon.h"
#include "conmon/conmon_body.h"
#include "platform/aud_env.h"
#include "platform/aud_log.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using sim::FakeConmonFault;
namespace wire = sim::conmonwire;

// Opcode under which the fake server counts and scripts faults for the requests that sendRequest
// and sendVendorCommand forward. Twenty sends give a count of 20 (280), and a send accepted before
// start-up sends nothing under it (357).
constexpr uint16_t kSendMessage = 0x400;

// One signal of the driver.
struct Signal {
    // The label chosen by the recording lambda in start(), such as "mac" for handleMacAddress,
    // rather than the Qt signal's own name.
    std::string kind;
    // The device name argument of the signal; empty for the start-up timeout when no server is
    // running (330).
    QString name;
    // The signal's remaining arguments as strings, in argument order; empty for conmonTimeout.
    QStringList values;
    // Whether the slot ran on the application's main thread.
    // RepliesReachTheControllerOnTheGuiThread requires this to be true for every recorded signal.
    bool gui_thread;
};

// Builds the raw body that sendRequest takes. The interface request has its own init and size
// functions. Every other opcode goes through the generic request init with 1000000 as its last
// argument. Only the used bytes of body.data are copied, so the vector's length is the body's
// size.
Bytes request(uint16_t opcode) {
    conmon_body body{};
    if (opcode == CONMON_BODY_INTERFACE_REQUEST) {
        conmon_body_init_interface_request(&body, CONMON_BODY_VERSION_CONTROL, 0);
        return Bytes(body.data, body.data + conmon_body_interface_request_size(&body));
    }
    conmon_body_init_request(&body, CONMON_BODY_VERSION_CONTROL, opcode, 1000000);
    return Bytes(body.data, body.data + conmon_body_request_size(&body));
}

sim::FakeConmonDevice amp(const std::string& name, uint8_t last) {
    sim::FakeConmonDevice device = sim::fakeConmonAmp(name, last);
    device.address = "127.0.0.2";
    return device;
}

// A 10 ms cycle lets the driver notice an expired deadline within about 10 ms. The timeout tests
// take their lower bounds from deadline_ms and their upper bounds from this cycle plus slack.
ConmonDriverSettings fast(int deadline_ms = 300) {
    ConmonDriverSettings settings;
    settings.timing.cycle_ms = 10;
    settings.deadline_ms = deadline_ms;
    return settings;
}

class ConmonDriverNet : public ::testing::Test {
protected:
    // Adds two devices. The second has its MACs cleared, so its interface reply yields no
    // handleMacAddress signal (216). The fake device reports version 1.5, which gives "ACK
    // VERSION=1.5" in 233. A failed start aborts the test before its body runs.
    void SetUp() override {
        m_server.addDevice(amp("ZEB-AMP-01", 0x56));
        sim::FakeConmonDevice bare = amp("ZEB-AMP-02", 0x57);
        bare.macs.clear();
        m_server.addDevice(bare);
        m_device.setVersion(1, 5);
        ASSERT_TRUE(m_device.start());
    }
    // Destroys the driver explicitly, so its shutdown runs while the server, device and receiver
    // are still alive.
    void TearDown() override { m_driver.reset(); }

    bool logged(const std::string& text) { return m_log.logged(text); }

    // Each connection uses m_receiver as its context object. A signal emitted on another thread is
    // therefore queued to the thread that owns m_receiver, which the gui_thread field checks. A
    // previous driver is replaced only after the new one is constructed, so tests that restart
    // call reset() first. The environment is set before start() so start-up logging goes to m_log.
    void start(const ConmonDriverSettings& settings = fast(), const StormBounds& bounds = {}) {
        m_driver = std::make_unique<OvaltaVireoConmon>(nullptr, settings, bounds);
        OvaltaVireoConmon* driver = m_driver.get();
        // Captures this, so the lambdas must not outlive the fixture. m_receiver is destroyed with
        // the fixture, which disconnects them.
        auto record = [this](const char* kind, const QString& name, const QStringList& values) {
            m_signals.push_back({kind, name, values, QThread::currentThread() == qApp->thread()});
        };
        using C = OvaltaVireoConmon;
        QObject::connect(
            driver, &C::productId, &m_receiver,
            [record](QByteArray id, QString name, uint32_t model_version, QString model_name,
                     uint32_t software, uint32_t firmware, uint32_t capabilities) {
                // Numeric fields are printed in hex without padding, which is why 222 compares
                // strings such as "4010002".
                record("productId", name,
                       {QString(id), QString::number(model_version, 16), model_name,
                        QString::number(software, 16), QString::number(firmware, 16),
                        QString::number(capabilities, 16)});
            });
        QObject::connect(driver, &C::vireoInfo, &m_receiver,
                         [record](QString name, QString m) { record("vireoInfo", name, {m}); });
        QObject::connect(driver, &C::handleMacAddress, &m_receiver,
                         [record](QString name, QString mac) { record("mac", name, {mac}); });
        QObject::connect(driver, &C::mcuVersion, &m_receiver, [record](QString name, uint32_t v) {
            record("mcuVersion", name, {QString::number(v)});
        });
        QObject::connect(
            driver, &C::commandResponse, &m_receiver,
            [record](QString name, QString text) { record("commandResponse", name, {text}); });
        QObject::connect(driver, &C::conmonTimeout, &m_receiver,
                         [record](QString name) { record("conmonTimeout", name, {}); });
        // Must come before start(); otherwise the messages logged during start-up would not reach
        // m_log.
        driver->setEnvironment(m_log.env());
        driver->start();
    }
    // Polls until isStarted() is true and returns waitFor's result, so a driver that never starts
    // fails the ASSERT rather than hanging.
    bool startedUp() {
        return waitFor([&] { return m_driver->isStarted(); });
    }
    // Adds the bool result of each comparison, giving 0 or 1 per matching signal.
    size_t count(const std::string& kind) const {
        size_t n = 0;
        for (const Signal& s : m_signals) {
            n += s.kind == kind;
        }
        return n;
    }
    // Returns the first signal of that kind. The pointer points into m_signals, so it is
    // invalidated by any later push_back that reallocates the vector. Read it only once signals
    // have stopped arriving.
    const Signal* find(const std::string& kind) const {
        for (const Signal& s : m_signals) {
            if (s.kind == kind) {
                return &s;
            }
        }
        return nullptr;
    }
    // Wraps request() and sends to the device by name. The return value is the driver's verdict,
    // such as AUD_ERR_NOBUFS at the pending bound or AUD_ERR_NOTCONN without a connection.
    aud_error_t send(const QString& name, uint16_t opcode) {
        const Bytes body = request(opcode);
        return m_driver->sendRequest(body.data(), body.size(), name);
    }

    LockedLogEnv m_log;
    sim::FakeConmonServer m_server;
    sim::FakeDevice m_device{"127.0.0.2"};
    // Context object for every signal connection; it lives on the test's thread.
    QObject m_receiver;
    std::vector<Signal> m_signals;
    // Declared last, so it is destroyed before the other members even without TearDown.
    std::unique_ptr<OvaltaVireoConmon> m_driver;
};

// The first three datagrams come from start-up. The versions request and the vendor command are
// log[3] and log[4], which is why the test waits for five. Both embed the device name bytes at the
// same offset.
TEST_F(ConmonDriverNet, StartUpAndRequestsGoOutByteForByte) {
    ASSERT_TRUE(m_server.start());
    start();
    ASSERT_TRUE(startedUp());
    ASSERT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_SUCCESS);
    ASSERT_EQ(m_driver->sendVendorCommand("ZEB-AMP-01", "VERSION\r"), AUD_SUCCESS);
    ASSERT_TRUE(m_server.waitForDatagrams(5, 2s));
    const auto log = m_server.log();
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& part : parts) {
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    const Bytes name = {'Z', 'E', 'B', '-', 'A', 'M', 'P', '-', '0', '1'};
    EXPECT_EQ(log[0], join({{0x00, 0x15, 0x2C, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00},
                            {'K', 'o', 'l', 'v', 'o', ' ', 'C', 'O', 'N', 'M', 'O', 'N'},
                            Bytes(22, 0)}));
    EXPECT_EQ(log[1], (Bytes{0x00, 0x15, 0x10, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x00, 0x02, 0x00,
                             0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(log[2],
              join({{0x00, 0x15, 0x19, 0x00, 0x03, 0x00, 0x10, 0x03, 0x00, 0x00, 0x02, 0x00},
                    Bytes(13, 0)}));
    EXPECT_EQ(log[3],
              join({{0x00, 0x15, 0x54, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00},
                    Bytes(8, 0),
                    name,
                    Bytes(22, 0),
                    {0xFF, 0xFF, 0x00, 0x20},
                    Bytes(12, 0),
                    {'S', 'o', 'n', 'a', 'v', 'e', 'n', 't'},
                    {0x07, 0x1F, 0x00, 0xC1, 0x00, 0x0F, 0x42, 0x40}}));
    EXPECT_EQ(log[4],
              join({{0x00, 0x15, 0x55, 0x00, 0x05, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00},
                    Bytes(8, 0),
                    name,
                    Bytes(22, 0),
                    {0xFF, 0xFF, 0x00, 0x21},
                    Bytes(12, 0),
                    {0x4F, 0x76, 0x61, 0x6C, 0x74, 0x61, 0x54, 0x00, 0x56, 0x45, 0x52, 0x53, 0x49,
                     0x4F, 0x4E, 0x0D, 0x00}}));

    // Characters above 0xFF become zero bytes; 1447 characters fit, 1448 do not.
    ASSERT_EQ(m_driver->sendVendorCommand("ZEB-AMP-02", QString("A") + QChar(0x20AC) + "B"),
              AUD_SUCCESS);
    // The sixth datagram is the vendor command sent to ZEB-AMP-02.
    ASSERT_TRUE(m_server.waitForDatagrams(6, 2s));
    const Bytes last = m_server.log()[5];
    // 'A', a zero byte for the character above 0xFF, 'B', then a trailing zero.
    EXPECT_EQ(Bytes(last.end() - 4, last.end()), (Bytes{'A', 0, 'B', 0}));
    // Refused before anything is sent, so the next accepted command is still only the seventh
    // datagram.
    EXPECT_EQ(m_driver->sendVendorCommand("ZEB-AMP-02", QString(1448, 'x')),
              AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(m_driver->sendVendorCommand("ZEB-AMP-02", QString(1447, 'x')), AUD_SUCCESS);
    ASSERT_TRUE(m_server.waitForDatagrams(7, 2s));
    // 1447 characters plus the trailing zero give 1448 bytes after a fixed part of 76 bytes.
    EXPECT_EQ(m_server.log()[6].size(), 76u + 1448u);
}

// Every opcode goes to both devices, plus two vendor commands to the first device. The test waits
// until two command responses and two productIds have arrived and nothing is pending.
TEST_F(ConmonDriverNet, RepliesReachTheControllerOnTheGuiThread) {
    ASSERT_TRUE(m_server.start());
    start();
    ASSERT_TRUE(startedUp());
    for (uint16_t opcode : {CONMON_BODY_INTERFACE_REQUEST, CONMON_BODY_VIREO_INFO_REQUEST,
                            CONMON_BODY_VERSIONS_REQUEST}) {
        ASSERT_EQ(send("ZEB-AMP-01", opcode), AUD_SUCCESS);
        ASSERT_EQ(send("ZEB-AMP-02", opcode), AUD_SUCCESS);
    }
    ASSERT_EQ(m_driver->sendVendorCommand("ZEB-AMP-01", "VERSION\r"), AUD_SUCCESS);
    ASSERT_TRUE(waitFor([&] { return count("commandResponse") == 1; }));
    ASSERT_EQ(m_driver->sendVendorCommand("ZEB-AMP-01", "BOGUS\r"), AUD_SUCCESS);
    ASSERT_TRUE(waitFor([&] {
        return count("commandResponse") == 2 && count("productId") == 2 &&
               m_driver->pendingRequestCount() == 0;
    }));
    // Gives any late or duplicate signal time to arrive before the exact counts below.
    spin(50ms);

    EXPECT_EQ(count("mac"), 1u);  // the device without interfaces gives none
    ASSERT_NE(find("mac"), nullptr);
    EXPECT_EQ(find("mac")->name, "ZEB-AMP-01");
    // The final octet 56 matches the 0x56 passed to amp() for this device.
    EXPECT_EQ(find("mac")->values, QStringList{"00:1d:c1:12:34:56"});
    EXPECT_EQ(count("vireoInfo"), 2u);
    EXPECT_EQ(find("vireoInfo")->values, QStringList{"Solano 2-A"});
    EXPECT_EQ(find("productId")->values,
              (QStringList{"00000012", "10003", "ZEB-4600", "4010002", "4000005", "40000000"}));
    EXPECT_EQ(count("mcuVersion"), 1u);
    EXPECT_EQ(find("mcuVersion")->name, "ZEB-AMP-01");
    // Printed in decimal, unlike the hex fields of productId.
    EXPECT_EQ(find("mcuVersion")->values, QStringList{"65541"});
    std::vector<QString> responses;
    for (const Signal& s : m_signals) {
        if (s.kind == "commandResponse") {
            responses.push_back(s.values[0]);
        }
    }
    // Responses arrive in send order: the known VERSION command is acknowledged by the fake
    // device, and BOGUS is answered NACK.
    EXPECT_EQ(responses, (std::vector<QString>{"ACK VERSION=1.5", "NACK"}));
    EXPECT_EQ(count("conmonTimeout"), 0u);
    for (const Signal& s : m_signals) {
        EXPECT_TRUE(s.gui_thread) << s.kind;
    }
}

// A request unanswered by its deadline times out in the first cycle after it.
TEST_F(ConmonDriverNet, SilenceOrAnAnswerToAnotherRequestTimesOut) {
    // The two faults are used in turn: the first forwarded request gets no reply, and the second
    // gets a reply carrying another sequence number.
    m_server.scriptFault(kSendMessage, FakeConmonFault::kSilence);
    m_server.scriptFault(kSendMessage, FakeConmonFault::kOtherSequence);
    ASSERT_TRUE(m_server.start());
    start(fast(200));
    ASSERT_TRUE(startedUp());
    QElapsedTimer sent;
    sent.start();
    ASSERT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_SUCCESS);
    ASSERT_EQ(send("ZEB-AMP-02", CONMON_BODY_VERSIONS_REQUEST), AUD_SUCCESS);
    // Both requests are pending before any cycle can have answered or expired them.
    EXPECT_EQ(m_driver->pendingRequestCount(), 2);
    ASSERT_TRUE(waitFor([&] { return count("conmonTimeout") == 2; }));
    const qint64 elapsed = sent.elapsed();
    // Neither request may time out before its 200 ms deadline.
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 200 + 1000);  // a cycle after the deadline, with slack for a busy host
    // The timeouts arrive in the order the requests were sent.
    EXPECT_EQ(m_signals[m_signals.size() - 2].name, "ZEB-AMP-01");
    EXPECT_EQ(m_signals.back().name, "ZEB-AMP-02");
    EXPECT_EQ(m_driver->pendingRequestCount(), 0);
    // Waits past a further deadline to confirm that each request times out exactly once.
    spin(300ms);
    EXPECT_EQ(count("conmonTimeout"), 2u);
    EXPECT_EQ(count("productId"), 1u);  // the reply of the one answered with another number
}

// With max_requests at 10, the second round of ten is accepted only if the first round's expired
// requests released their client entries.
TEST_F(ConmonDriverNet, ExpiredRequestsFreeTheirClientEntries) {
    for (int i = 0; i < 20; ++i) {
        m_server.scriptFault(kSendMessage, FakeConmonFault::kSilence);
    }
    ASSERT_TRUE(m_server.start());
    ConmonDriverSettings settings = fast(150);
    settings.max_requests = 10;
    start(settings);
    ASSERT_TRUE(startedUp());
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_SUCCESS)
                << round << " " << i;
        }
        ASSERT_TRUE(waitFor([&] { return count("conmonTimeout") == size_t(10 * (round + 1)); }));
    }
    // All twenty requests reached the server, so none was dropped by the driver.
    EXPECT_EQ(m_server.count(kSendMessage), 20u);
}

// Only four requests may be pending at once. Sends 4 through 99 are refused with AUD_ERR_NOBUFS,
// yet the bound is logged as a single line.
TEST_F(ConmonDriverNet, RequestsBeyondThePendingBoundAreRefusedWithOneLine) {
    for (int i = 0; i < 4; ++i) {
        m_server.scriptFault(kSendMessage, FakeConmonFault::kSilence);
    }
    ASSERT_TRUE(m_server.start());
    CategoryLog log("zeb.bounds");
    StormBounds bounds;
    bounds.conmon_pending = 4;
    start(fast(200), bounds);
    ASSERT_TRUE(startedUp());
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(send(QStringLiteral("storm-%1").arg(i), CONMON_BODY_VERSIONS_REQUEST),
                  AUD_SUCCESS);
    }
    for (int i = 4; i < 100; ++i) {
        EXPECT_EQ(send(QStringLiteral("storm-%1").arg(i), CONMON_BODY_VERSIONS_REQUEST),
                  AUD_ERR_NOBUFS);
    }
    EXPECT_EQ(m_driver->pendingRequestCount(), 4);
    // Only the four accepted requests ever reach the server.
    EXPECT_TRUE(waitFor([&] { return m_server.count(kSendMessage) == 4u; }));
    EXPECT_EQ(CategoryLog::lines(),
              QStringList{QStringLiteral("conmon requests: bound of 4 reached, 1 left out")});
    // Once they have timed out, a device is asked again and answered.
    ASSERT_TRUE(waitFor([&] { return count("conmonTimeout") == 4; }));
    // Once the four have timed out, the pending count has room again.
    ASSERT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_SUCCESS);
    ASSERT_TRUE(waitFor([&] { return count("productId") == 1; }));
    EXPECT_EQ(m_server.count(kSendMessage), 5u);
}

// Twenty requests are answered while the GUI thread sleeps past their 300 ms deadline. The replies
// already waiting must be matched before expiry is checked, so no request times out.
TEST_F(ConmonDriverNet, RepliesWaitingAfterAGuiBlockExpireNothing) {
    ASSERT_TRUE(m_server.start());
    start(fast(300));
    ASSERT_TRUE(startedUp());
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_SUCCESS);
    }
    QThread::msleep(500);  // the GUI thread busy past every deadline; 40 datagrams wait
    // The requests are cleared by their replies, not by the deadline.
    ASSERT_TRUE(waitFor([&] { return m_driver->pendingRequestCount() == 0; }));
    spin(100ms);
    EXPECT_EQ(count("conmonTimeout"), 0u);
    EXPECT_EQ(count("productId"), 20u);
}

// Without a server, start-up still completes and gives exactly one timeout, with an empty name.
// Afterwards every send is refused with AUD_ERR_NOTCONN and nothing else is emitted.
TEST_F(ConmonDriverNet, WithoutServerStartUpEndsAfterOneTimeout) {
    start(fast(200));
    ASSERT_TRUE(startedUp());
    ASSERT_TRUE(waitFor([&] { return count("conmonTimeout") == 1; }));
    EXPECT_EQ(m_signals[0].name, QString(""));
    EXPECT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_ERR_NOTCONN);
    EXPECT_EQ(m_driver->sendVendorCommand("ZEB-AMP-01", "VERSION\r"), AUD_ERR_NOTCONN);
    EXPECT_EQ(m_driver->pendingRequestCount(), 0);
    spin(300ms);
    EXPECT_EQ(m_signals.size(), 1u);

    // The server is started only now, so destroying a driver that never connected must send it
    // nothing.
    ASSERT_TRUE(m_server.start());
    m_driver.reset();
    spin(50ms);
    EXPECT_TRUE(m_server.log().empty());  // no Disconnect
}

// The silence fault holds start-up at its first request under the 3000 ms default deadline.
// Destroying the driver must not wait out that deadline.
TEST_F(ConmonDriverNet, StopDuringAStartUpWaitReturnsAtOnce) {
    m_server.scriptFault(0x100, FakeConmonFault::kSilence);
    ASSERT_TRUE(m_server.start());
    start(ConmonDriverSettings{});  // the product's 3000 ms deadline
    ASSERT_TRUE(m_server.waitForOpcode(0x100, 1, 2s));
    spin(50ms);
    EXPECT_FALSE(m_driver->isStarted());
    EXPECT_EQ(m_driver->pendingRequestCount(), 1);
    // Accepted while start-up is still waiting, but neither sent nor counted as pending.
    EXPECT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_SUCCESS);  // nothing sent
    EXPECT_EQ(m_driver->pendingRequestCount(), 1);
    QElapsedTimer timer;
    timer.start();
    m_driver.reset();
    EXPECT_LT(timer.elapsed(), 200);
    EXPECT_EQ(m_server.count(kSendMessage), 0u);
    // Destruction still reaches the server with opcode 0x101, the step the existing comment says
    // frees the client.
    EXPECT_TRUE(m_server.waitForOpcode(0x101, 1, 1s));  // the client was freed
}

// Stopping the server makes the next request fail and time out. The old driver then refuses
// requests, while a freshly started driver works against the reopened server.
TEST_F(ConmonDriverNet, ServerStoppedAndReopenedHangsNothingAndANewDriverWorks) {
    ASSERT_TRUE(m_server.start());
    start(fast(200));
    ASSERT_TRUE(startedUp());
    m_server.stop();
    ASSERT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_SUCCESS);
    ASSERT_TRUE(waitFor([&] { return count("conmonTimeout") == 1; }));
    ASSERT_TRUE(m_server.start());
    // The refused request lost the connection: the driver refuses requests until it has
    // reconnected (a request it sent would be refused by the reopened server and time out).
    EXPECT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_ERR_NOTCONN);
    EXPECT_EQ(m_driver->pendingRequestCount(), 0);

    m_driver.reset();
    m_signals.clear();
    start(fast(200));
    ASSERT_TRUE(startedUp());
    ASSERT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_SUCCESS);
    ASSERT_TRUE(waitFor([&] { return count("productId") == 1; }));
    EXPECT_EQ(count("conmonTimeout"), 0u);
}

}  // namespace

// The fixture is in the anonymous namespace above and is still visible here, in the same file.
TEST_F(ConmonDriverNet, ReadyWithAWholeInstallationOnTheServer) {
    // The subscription response lists as many of the 250 devices as one message holds.
    for (int i = 3; i <= 250; ++i) {
        // Sixteen bytes hold the longest name, "ZEB-AMP-250", and its terminator. Every i from 3
        // to 250 fits in uint8_t.
        char name[16];
        std::snprintf(name, sizeof name, "ZEB-AMP-%03d", i);
        m_server.addDevice(amp(name, uint8_t(i)));
    }
    ASSERT_TRUE(m_server.start());
    start();
    ASSERT_TRUE(startedUp());
    EXPECT_TRUE(m_driver->isReady());
    ASSERT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_SUCCESS);
    EXPECT_TRUE(waitFor([&] { return count("productId") == 1; }));
}

// Each case runs the full cycle: ready, server gone, refusal while not ready, then a single
// re-registration.
TEST_F(ConmonDriverNet, AfterTheServerReturnsTheDriverRegistersAgainAndRefusesRequestsUntilThen) {
    struct Case {
        const char* what;
        bool back_at_once;  // restarted at once, or stopped until the driver sees it gone
    };
    for (const Case c : {Case{"stopped for a while", false}, Case{"restarted at once", true}}) {
        SCOPED_TRACE(c.what);
        ConmonDriverSettings settings = fast();
        // Short reconnect timings let the driver notice the server's absence and retry within the
        // waits below.
        settings.reconnect.keepalive_ms = 100;
        settings.reconnect.connecting_timeout_ms = 200;
        settings.reconnect.connected_timeout_ms = 500;
        settings.reconnect.reconnect_delay_ms = 200;
        ASSERT_TRUE(m_server.start());
        start(settings);
        ASSERT_TRUE(startedUp());
        EXPECT_TRUE(m_driver->isReady());
        // Clears the start-up traffic, so the counts from 434 onwards measure only the
        // re-registration.
        m_server.clearLog();

        m_server.stop();
        if (c.back_at_once) {
            ASSERT_TRUE(m_server.start());
        }
        ASSERT_TRUE(waitFor([&] { return !m_driver->isReady(); }));
        ASSERT_TRUE(waitFor([&] { return m_driver->pendingRequestCount() == 0; }));
        EXPECT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_ERR_NOTCONN);
        EXPECT_EQ(m_driver->sendVendorCommand("ZEB-AMP-01", "VERSION\r"), AUD_ERR_NOTCONN);
        EXPECT_EQ(m_driver->pendingRequestCount(), 0);
        if (!c.back_at_once) {
            spin(300ms);
            EXPECT_FALSE(m_driver->isReady());
            ASSERT_TRUE(m_server.start());
        }

        ASSERT_TRUE(waitFor([&] { return m_driver->isReady(); }, 3s));
        // Each start-up opcode is sent once and there is one client, so no attempt is duplicated
        // and no stale client is left behind.
        EXPECT_EQ(m_server.count(0x100), 1u);
        EXPECT_EQ(m_server.count(0x300), 1u);
        EXPECT_EQ(m_server.count(0x310), 1u);
        EXPECT_EQ(m_server.clients(), 1u);
        ASSERT_EQ(send("ZEB-AMP-01", CONMON_BODY_VERSIONS_REQUEST), AUD_SUCCESS);
        ASSERT_TRUE(waitFor([&] { return count("productId") == 1; }));
        EXPECT_EQ(find("productId")->name, QString("ZEB-AMP-01"));
        EXPECT_EQ(count("conmonTimeout"), 0u);

        // Stops the server and clears the signals, so the next case starts from the same state as
        // the first.
        m_driver.reset();
        m_server.stop();
        m_signals.clear();
    }
}
