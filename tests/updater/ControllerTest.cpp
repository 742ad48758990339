// The update utility's controller on its SDK drivers with nothing answering: its handlers
// driven directly.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BrowserModel.h"
#include "CategoryLog.h"
#include "EventLoopWait.h"
#include "FakePrompts.h"
#include "OvaltaVireoRouter.h"
#include "RouterModel.h"
#include "TestImages.h"
#include "updater/VireoDevice.h"
#include "updater/VireoDevices.h"
#include "updater/VireoThreads.h"

namespace {

using kolvo::VireoDevice;

kolvo::VireoThreadsTiming quietTiming() {
    kolvo::VireoThreadsTiming timing;
    timing.first_refresh_ms = -1;
    timing.refresh_pause_ms = 0;
    // With both the first tick and each tick at 60 s, the poll does not run during a test. The
    // tests call pollSonaventData and udpTimeOut themselves.
    timing.first_tick_ms = 60000;  // the poll stays out of the way
    timing.tick_ms = 60000;
    // The short conmon cycle and push end pause keep the end of an update run quick.
    timing.drivers.conmon.timing.cycle_ms = 10;
    timing.push.end_pause_ms = 10;
    return timing;
}

class UpdaterController : public ::testing::Test {
protected:
    explicit UpdaterController(const kolvo::VireoThreadsTiming& timing = quietTiming())
        : m_controller(0, nullptr, m_prompts, timing) {
        // The members, the controller among them, are built before this body runs. XDG_CONFIG_HOME
        // therefore points into the temporary directory only for what reads it after construction.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        // Every dialog shown through the fake prompts is answered Yes.
        m_prompts.answer = [](QDialog&) { return int(QMessageBox::Yes); };
    }

    // A record of the maker's "Solano" module in `state`, at 192.0.2.11.
    VireoDevice* add(const QString& name, int state) {
        auto* device = new VireoDevice;
        device->setName(name);
        devices().appendDevice(device);
        device->setVendorId(QStringLiteral("Corvanti"));
        device->setIpAddress(QHostAddress(QStringLiteral("192.0.2.11")));
        device->setPollState(state);
        return device;
    }

    kolvo::VireoDevices& devices() { return *m_controller.getVireoDevices(); }

    void reply(const QByteArray& text) {
        QHostAddress from(QStringLiteral("192.0.2.11"));
        QByteArray bytes = text;
        m_controller.handleDataGram(from, bytes);
    }

    QTemporaryDir m_dir;
    FakePrompts m_prompts;
    kolvo::VireoThreads m_controller;
};

// Each case gives the record's starting poll state and MCU version, the reply text, and the state
// and version expected afterwards.
struct ReplyCase {
    int state;
    uint32_t mcu;
    QByteArray text;
    int expected_state;
    uint32_t expected_mcu;
};

void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << "state " << c.state << ", \"" << c.text.toStdString() << "\"";
}

class DatagramReply : public UpdaterController, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(DatagramReply, SetsTheVersionOrStartsOver) {
    const ReplyCase c = GetParam();
    VireoDevice* device = add(QStringLiteral("A"), c.state);
    device->setMcuVersion(c.mcu);
    device->setTimeoutCount(2);
    reply(c.text);
    EXPECT_EQ(device->getPollState(), c.expected_state);
    EXPECT_EQ(device->getMcuVersion(), c.expected_mcu);
    // The timeout count goes back to 0 only for a text containing "VERSION="; any other reply
    // leaves it at 2.
    EXPECT_EQ(device->getTimeoutCount(), c.text.contains("VERSION=") ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DatagramReply,
    ::testing::Values(ReplyCase{2, 0, "ACK VERSION=1.12", 7, 0x1000C},
                      ReplyCase{2, 0, "ACK VERSION=3", 7, 0x30000},
                      // A second reply for an identified device changes nothing.
                      ReplyCase{7, 0x10000, "ACK VERSION=2.10", 7, 0x10000},
                      ReplyCase{8, 0, "ACK VERSION=1.5", 8, 0}, ReplyCase{3, 0, "NACK", 5, 0},
                      ReplyCase{4, 0, "NACK", 4, 0}, ReplyCase{2, 0, "ACK STATUS=1", 2, 0},
                      // A version part that is no number reads as 0.
                      ReplyCase{2, 0, "ACK VERSION=.5", 7, 5},
                      ReplyCase{2, 0, "ACK VERSION=abc", 7, 0},
                      // Every text that does not begin with "ACK" is a refusal.
                      ReplyCase{3, 0, "ERR", 5, 0}, ReplyCase{3, 0, "nack", 5, 0},
                      ReplyCase{3, 0, "ACK ???", 3, 0}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) {
        // The reply texts cannot be test names, so the cases are named by their index.
        return "case" + std::to_string(info.index);
    });

TEST_F(UpdaterController, OnlySolanoModulesGoOnToTheirProductId) {
    VireoDevice* solano = add(QStringLiteral("S"), VireoDevice::kPollWaiting);
    VireoDevice* other = add(QStringLiteral("O"), VireoDevice::kPollWaiting);
    // A model beginning "Solano" goes on to kPollProductId. Any other model is marked not
    // updatable and its address cleared, and later polls leave it so.
    m_controller.handleVireoInfo(QStringLiteral("S"), QStringLiteral("Solano 2-A"));
    m_controller.handleVireoInfo(QStringLiteral("O"), QStringLiteral("Brooklyn II"));
    EXPECT_EQ(solano->getPollState(), VireoDevice::kPollProductId);
    EXPECT_EQ(other->getPollState(), VireoDevice::kPollNotUpdatable);
    EXPECT_TRUE(other->getIpAddress().isNull());
    // Its turn asks nothing more.
    m_controller.pollSonaventData();
    m_controller.pollSonaventData();
    EXPECT_EQ(other->getPollState(), VireoDevice::kPollNotUpdatable);
}

TEST_F(UpdaterController, ProductIdNeedsEightBytesAVendorAndAWaitingRecord) {
    VireoDevice* good = add(QStringLiteral("G"), VireoDevice::kPollWaiting);
    VireoDevice* short_id = add(QStringLiteral("S"), VireoDevice::kPollWaiting);
    VireoDevice* no_vendor = add(QStringLiteral("N"), VireoDevice::kPollWaiting);
    no_vendor->setVendorId(QString());
    VireoDevice* not_waiting = add(QStringLiteral("W"), VireoDevice::kPollIdentified);
    for (const char* name : {"G", "S", "N", "W"}) {
        // "1234567" has seven bytes, so that record becomes not updatable. A record without a
        // vendor, or one not waiting, keeps its state and stores no id.
        m_controller.handleProductId(QString::fromLatin1(name) == "S" ? "1234567" : "10122550007",
                                     QString::fromLatin1(name), 0x00010003, "ZEB", 1, 2, 3);
    }
    EXPECT_EQ(good->getProductId(), QByteArray("10122550007"));
    EXPECT_EQ(good->getPollState(), VireoDevice::kPollMacAddress);
    // The good record stores the id, moves to kPollMacAddress and takes command path 2.
    EXPECT_EQ(good->getCommandPath(), 2);
    EXPECT_EQ(short_id->getPollState(), VireoDevice::kPollNotUpdatable);
    EXPECT_TRUE(no_vendor->getProductId().isEmpty());
    EXPECT_EQ(no_vendor->getPollState(), VireoDevice::kPollWaiting);
    EXPECT_TRUE(not_waiting->getProductId().isEmpty());
    EXPECT_EQ(not_waiting->getPollState(), VireoDevice::kPollIdentified);
}

TEST_F(UpdaterController, DeviceAddedTwiceKeepsOneRecord) {
    BrowserModel browser;
    browser.setDeviceName(QStringLiteral("A"));
    m_controller.addDevice(&browser);
    VireoDevice* first = devices().findDeviceByName(QStringLiteral("A"), nullptr);
    // Adding the same browser entry again keeps the first record rather than adding a second.
    m_controller.addDevice(&browser);
    EXPECT_EQ(devices().getAllDevices().size(), 1);
    EXPECT_EQ(devices().getAllDevices().first(), first);
    browser.setVendorId(QStringLiteral("Corvant"));
    m_controller.updateVendorId(&browser);
    // updateVendorId stores the vendor id just as given.
    EXPECT_EQ(first->getVendorId(), QStringLiteral("Corvant")) << "kept, not filtered";
}

TEST_F(UpdaterController, RestartsWaitForTheEndOfARun) {
    m_prompts.file_name =
        writeFile(m_dir.filePath(QStringLiteral("fw_test.bin")), testImage(1000, testHeader()));
    m_controller.loadImageFile();
    // The run counts as running until backToMainWindow. During the run, refresh and changeNetwork
    // emit no refresh, though the new interface index is taken at once, and addDevice adds no
    // record.
    m_controller.startFirmwareUpdates();  // nothing selected: the run ends at once
    ASSERT_TRUE(m_controller.isUpdateRunning());
    QSignalSpy restarted(&m_controller, &kolvo::VireoThreads::vireoThreadsRefreshed);
    m_controller.refresh();
    m_controller.changeNetwork(5);
    EXPECT_EQ(restarted.count(), 0);
    EXPECT_EQ(m_controller.interfaceIndex(), 5);
    BrowserModel browser;
    browser.setDeviceName(QStringLiteral("late"));
    m_controller.addDevice(&browser);
    EXPECT_TRUE(devices().getAllDevices().isEmpty());

    m_controller.backToMainWindow();
    // Going back ends the run and emits exactly one refresh.
    EXPECT_EQ(restarted.count(), 1);
    EXPECT_FALSE(m_controller.isUpdateRunning());
}

// "Continue" with the restart's pause (ms) as parameter.
class ContinueRestart : public UpdaterController, public ::testing::WithParamInterface<int> {
protected:
    // gtest sets the parameter before the fixture is built, so GetParam can feed the base
    // constructor.
    ContinueRestart() : UpdaterController(pausing(GetParam())) {}

    static kolvo::VireoThreadsTiming pausing(int pause_ms) {
        kolvo::VireoThreadsTiming timing = quietTiming();
        timing.refresh_pause_ms = pause_ms;
        return timing;
    }
};

TEST_P(ContinueRestart, EndsWithTheTableCountsInTheStatusLine) {
    m_prompts.file_name =
        writeFile(m_dir.filePath(QStringLiteral("fw_test.bin")), testImage(1000, testHeader()));
    m_controller.loadImageFile();
    QSignalSpy back(&m_controller, &kolvo::VireoThreads::enableBackButton);
    m_controller.startFirmwareUpdates();  // nothing selected: the run ends soon
    // enableBackButton(true) marks the end of the run, and only after it does the test go back.
    ASSERT_TRUE(waitUntil([&] { return !back.isEmpty() && back.last().at(0).toBool(); }, 5000));

    // The window's status line shows what the controller and its table say, in turn.
    std::vector<QString> shown;
    QObject context;
    const auto show = [&](const QString& status) { shown.push_back(status); };
    // Both sources are connected through context, so the connections end when context is
    // destroyed. The last line shown must be the table's counts, with a pause of 0 and of 50 ms.
    QObject::connect(&m_controller, &kolvo::VireoThreads::updateStatus, &context, show);
    QObject::connect(&devices(), &kolvo::VireoDevices::updateStatus, &context, show);
    QSignalSpy restarted(&m_controller, &kolvo::VireoThreads::vireoThreadsRefreshed);
    m_controller.backToMainWindow();
    ASSERT_TRUE(waitUntil([&] { return restarted.count() == 1; }, 5000));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(),
              QStringLiteral("Total: 0    Identified: 0    Updateable 0    Selected: 0"));
}

INSTANTIATE_TEST_SUITE_P(Pauses, ContinueRestart, ::testing::Values(0, 50));

TEST_F(UpdaterController, ThreeUnansweredVersionCommandsInARowGiveUpTheDevice) {
    VireoDevice* device = add(QStringLiteral("A"), VireoDevice::kPollMcuVersion);
    device->setCommandPath(2);
    for (int round = 1; round <= 3; ++round) {
        device->setVireoModel(QStringLiteral("Solano 2-A"));
        device->setPollState(VireoDevice::kPollMcuVersion);
        // Its turn queues "VERSION\r" (the round-robin position is the process's), the next
        // tick's pump sends it.
        for (int tick = 0; tick < 3 && device->getPollState() != VireoDevice::kPollWaiting;
             ++tick) {
            m_controller.pollSonaventData();
        }
        m_controller.pollSonaventData();
        // One more poll sends the command. The count then reads 1, 3 and 5 in rounds 1 to 3.
        EXPECT_EQ(device->getTimeoutCount(), 2 * round - 1);
        // Each timeout clears the model. It sends the record back to kPollStart the first two
        // times and marks it not updatable on the third.
        m_controller.udpTimeOut();
        EXPECT_EQ(device->getPollState(),
                  round < 3 ? VireoDevice::kPollStart : VireoDevice::kPollNotUpdatable)
            << round;
        EXPECT_TRUE(device->getVireoModel().isEmpty());
    }
}

TEST_F(UpdaterController, ReplyFromAnUnknownAddressEndsTheWaitAllTheSame) {
    VireoDevice* device = add(QStringLiteral("A"), VireoDevice::kPollWaiting);
    for (int i = 0; i < 2; ++i) {
        m_controller.sendUdpCommand(QStringLiteral("A"), "VERSION\r", device->getIpAddress(),
                                    kolvo::VireoThreads::kCommandPort);
    }
    // Two queued commands and two polls send only one, as the count of 1 shows.
    m_controller.pollSonaventData();
    m_controller.pollSonaventData();
    EXPECT_EQ(device->getTimeoutCount(), 1) << "one command out at a time";
    QHostAddress stranger(QStringLiteral("192.0.2.99"));
    QByteArray bytes("ACK VERSION=1.0");
    // A reply from an unknown address still ends the wait, so the next poll sends the second
    // command. The version is not stored for the device.
    m_controller.handleDataGram(stranger, bytes);
    m_controller.pollSonaventData();
    EXPECT_EQ(device->getTimeoutCount(), 2);
    EXPECT_EQ(device->getMcuVersion(), 0u);
}

// 1000 unreadable replies from one address, sent within a second through the command socket,
// give at most two lines (one, unless a 10 s window ends meanwhile).
TEST_F(UpdaterController, AFloodOfBadRepliesGivesAtMostTwoLines) {
    auto log = std::make_unique<CategoryLog>("kolvo.controller");
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress(QStringLiteral("192.0.2.12")), 0));
    int responses = 0;
    QObject::connect(&m_controller, &kolvo::VireoThreads::commandResponse,
                     [&responses](QHostAddress, QString) { ++responses; });
    for (int i = 0; i < 1000; ++i) {
        // The datagrams go to the controller's command socket on the local host, from a peer bound
        // to 192.0.2.12.
        peer.writeDatagram("ACK ???", QHostAddress::LocalHost,
                           m_controller.getUdpSocket()->localPort());
        if (i % 50 == 49) {
            QTest::qWait(1);  // the controller reads them before the buffer fills
        }
    }
    const bool all_read = QTest::qWaitFor([&] { return responses == 1000; }, 3000);
    // The lines are copied before the capture is reset. The check then counts the matching lines,
    // which must be 1 or 2, and requires that the category logged nothing else.
    const QStringList logged = CategoryLog::lines();
    log.reset();
    EXPECT_TRUE(all_read) << responses;
    const int lines =
        logged.filter(QStringLiteral("reply from 192.0.2.12: no key and value after ACK")).size();
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 2);
    EXPECT_EQ(logged.size(), lines) << logged.join('\n').toStdString();
}

TEST_F(UpdaterController, QueuedCommandWhoseRecordIsGoneIsDropped) {
    VireoDevice* device = add(QStringLiteral("A"), VireoDevice::kPollWaiting);
    // The command for the name with no record is dropped at send time, so two polls send A's
    // command once.
    m_controller.sendUdpCommand(QStringLiteral("gone"), "VERSION\r", device->getIpAddress(),
                                kolvo::VireoThreads::kCommandPort);
    m_controller.sendUdpCommand(QStringLiteral("A"), "VERSION\r", device->getIpAddress(),
                                kolvo::VireoThreads::kCommandPort);
    m_controller.pollSonaventData();
    m_controller.pollSonaventData();
    EXPECT_EQ(device->getTimeoutCount(), 1);
}

TEST_F(UpdaterController, AFloodOfNamesKeepsTheTableWithinItsBoundAndTheListedDevices) {
    CategoryLog log("zeb.bounds");
    kolvo::VireoThreadsTiming timing = quietTiming();
    // This test uses a controller of its own with a bound of 8 records, and the zeb.bounds
    // category is captured.
    timing.drivers.bounds.records = 8;
    kolvo::VireoThreads controller(0, nullptr, m_prompts, timing);
    kolvo::VireoDevices& records = *controller.getVireoDevices();
    OvaltaVireoRouter* router = controller.getRouterObj();
    ASSERT_TRUE(router);
    BrowserModel browser;
    const auto browse = [&](const QString& name, bool added) {
        browser.setDeviceName(name);
        added ? controller.addDevice(&browser) : controller.removeDevice(&browser);
    };
    // Two devices that the router reached.
    for (const QString& name : {QStringLiteral("A"), QStringLiteral("B")}) {
        browse(name, true);
        RouterModel reached;
        reached.setDeviceName(name);
        reached.setIpAddress(QHostAddress(QStringLiteral("192.0.2.11")));
        // A and B are given an address by the router, which keeps them in kPollStart with an
        // address through the flood.
        controller.updateDeviceNetworkInfo(&reached);
    }
    const auto storm = [](int i) { return QStringLiteral("storm-%1").arg(i); };
    for (int i = 0; i < 100; ++i) {
        browse(storm(i), true);
    }
    // With the two reached devices and the flood, the table and the router each hold 10. The bound
    // is logged once, not once per name.
    EXPECT_EQ(records.getAllDevices().size(), 10);
    EXPECT_EQ(router->models().size(), 10);
    EXPECT_EQ(CategoryLog::lines(),
              QStringList{QStringLiteral("device records: bound of 8 reached, 1 left out")});
    for (const QString& name : {QStringLiteral("A"), QStringLiteral("B")}) {
        const VireoDevice* device = records.findDeviceByName(name, nullptr);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->getPollState(), VireoDevice::kPollStart);
        EXPECT_FALSE(device->getIpAddress().isNull());
    }

    // A device of the flood that goes leaves its record to the first name still waiting, and
    // the router forgets it.
    browse(storm(0), false);
    // Removing storm(0) drops its record and router model. storm(92) takes the freed place, and
    // both counts stay at 10.
    EXPECT_FALSE(records.findDeviceByName(storm(0), nullptr));
    EXPECT_FALSE(router->model(storm(0)));
    ASSERT_TRUE(records.findDeviceByName(storm(92), nullptr));
    EXPECT_TRUE(router->model(storm(92)));
    EXPECT_EQ(records.getAllDevices().size(), 10);
    EXPECT_EQ(router->models().size(), 10);
}

}  // namespace
