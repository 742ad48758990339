/*
 * Tests the identification poll's state machine, which runs on VireoDevice records. takeTurn moves
 * a record one state on and says which question to send. The reply handlers (vireoInfoReceived,
 * productIdReceived, macAddressReceived, mcuVersionReceived, locationRead, versionReceived,
 * notAckReceived) store answers and advance the state. Text-command timeouts send a record back to
 * the start. The table pins each single turn, the fixture tests check which replies are taken, and
 * askedUntilIdentified chains turns and replies to check which questions a whole identification
 * asks.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <vector>

#include "IdentificationPoll.h"
#include "VireoDevice.h"
#include "VireoDevices.h"

namespace {

using namespace identification;

constexpr uint32_t kProtocol = kControlProtocolBit;

// A record that has been through the whole identification once.
void identify(VireoDevice& device) {
    device.setVireoModel(QStringLiteral("Solano 2x"));
    device.setManufacturer(QStringLiteral("Corvanti"));
    device.setProductId(QByteArray("1234"));
    device.setMacAddress(QStringLiteral("00:1d:c1:00:00:01"));
    device.setLocation(QStringLiteral("Rack 3"));
    device.setCapabilities(kProtocol);
    device.setIpAddress(QHostAddress(QStringLiteral("192.0.2.10")));
    device.setMcuVersion(65541);
    device.setPollState(kIdentified);
}

// One row per turn: the record's fields before the turn, what is pending, and the state and
// question expected after it. An empty address string leaves the record without an IP address.
struct TurnCase {
    const char* what;
    int state;
    const char* model;
    const char* product_id;
    const char* mac;
    const char* location;
    const char* address;
    uint32_t capabilities;
    uint32_t mcu_version;
    Outstanding outstanding;
    int next_state;
    Question question;
};

// Names each parameterised case by its what text in gtest output, so a failure shows the row
// rather than the struct's bytes.
void PrintTo(const TurnCase& c, std::ostream* out) {
    *out << c.what;
}

class TurnTable : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnTable, MovesAndAsks) {
    const TurnCase& c = GetParam();
    VireoDevice device;
    device.setPollState(c.state);
    device.setVireoModel(QString::fromLatin1(c.model));
    device.setProductId(QByteArray(c.product_id));
    device.setMacAddress(QString::fromLatin1(c.mac));
    device.setLocation(QString::fromLatin1(c.location));
    if (*c.address) {
        device.setIpAddress(QHostAddress(QString::fromLatin1(c.address)));
    }
    device.setCapabilities(c.capabilities);
    device.setMcuVersion(c.mcu_version);
    EXPECT_EQ(takeTurn(device, c.outstanding), c.question) << c.what;
    EXPECT_EQ(device.getPollState(), c.next_state) << c.what;
}

// kNothing leaves the third member at its default, under which questions are asked. kNotReady sets
// it false, and in the rows using it the conmon questions (VireoInfo, ProductId, MacAddress) are
// held back while FirmwareVersion is still asked.
const Outstanding kNothing{};
const Outstanding kConmon{1, false};
const Outstanding kText{0, true};
const Outstanding kNotReady{0, false, false};
const char* const kIp = "192.0.2.10";

INSTANTIATE_TEST_SUITE_P(
    States, TurnTable,
    ::testing::Values(
        TurnCase{"new", 1, "", "", "", "", kIp, 0, 0, kNothing, 2, Question::VireoInfo},
        TurnCase{"model known", 1, "Solano 4", "", "", "", kIp, 0, 0, kNothing, 6, Question::None},
        TurnCase{"lower case", 1, "solano 4", "", "", "", kIp, 0, 0, kNothing, 9, Question::None},
        TurnCase{"asked, conmon busy", 2, "", "", "", "", kIp, 0, 0, kConmon, 2, Question::None},
        TurnCase{"asked, text queued", 2, "", "", "", "", kIp, 0, 0, kText, 2, Question::None},
        TurnCase{"asked, all quiet", 2, "", "", "", "", kIp, 0, 0, kNothing, 1, Question::None},
        TurnCase{"no product id", 6, "Solano", "", "", "", kIp, 0, 0, kNothing, 2,
                 Question::ProductId},
        TurnCase{"product id", 6, "Solano", "12", "", "", kIp, 0, 0, kNothing, 3, Question::None},
        TurnCase{"no MAC", 3, "Solano", "12", "", "", kIp, 0, 0, kNothing, 2, Question::MacAddress},
        TurnCase{"MAC", 3, "Solano", "12", "m", "", kIp, 0, 0, kNothing, 5, Question::None},
        TurnCase{"location wanted", 5, "S", "1", "m", "", kIp, kProtocol, 0, kNothing, 5,
                 Question::Location},
        TurnCase{"no address", 5, "S", "1", "m", "", "", kProtocol, 0, kNothing, 5, Question::None},
        TurnCase{"no protocol", 5, "S", "1", "m", "", kIp, 0, 0, kNothing, 5, Question::None},
        TurnCase{"location kept", 5, "S", "1", "m", "Hall", "", 0, 0, kNothing, 4, Question::None},
        TurnCase{"version wanted", 4, "S", "1", "m", "Hall", kIp, kProtocol, 0, kNothing, 2,
                 Question::FirmwareVersion},
        TurnCase{"version known", 4, "S", "1", "m", "Hall", kIp, kProtocol, 7, kNothing, 8,
                 Question::None},
        TurnCase{"new, conmon not ready", 1, "", "", "", "", kIp, 0, 0, kNotReady, 1,
                 Question::None},
        TurnCase{"no product id, conmon not ready", 6, "Solano", "", "", "", kIp, 0, 0, kNotReady,
                 6, Question::None},
        TurnCase{"no MAC, conmon not ready", 3, "Solano", "12", "", "", kIp, 0, 0, kNotReady, 3,
                 Question::None},
        TurnCase{"version, conmon not ready", 4, "S", "1", "m", "Hall", kIp, kProtocol, 0,
                 kNotReady, 2, Question::FirmwareVersion},
        TurnCase{"identified", 8, "", "", "", "", kIp, 0, 0, kNothing, 8, Question::None},
        TurnCase{"ignored", 9, "", "", "", "", kIp, 0, 0, kNothing, 9, Question::None}));

// An empty location read keeps the record in kLocation so it is read again; only non-empty text is
// stored and moves it on to kVersion.
TEST(IdentificationPoll, LocationReadMovesOnOnlyWithText) {
    VireoDevice device;
    device.setPollState(kLocation);
    locationRead(device, QString());
    EXPECT_EQ(device.getPollState(), kLocation);
    locationRead(device, QStringLiteral("Rack 3"));
    EXPECT_EQ(device.getPollState(), kVersion);
    EXPECT_EQ(device.getLocation(), QStringLiteral("Rack 3"));
}

TEST(IdentificationPoll, ConmonRequestBodies) {
    EXPECT_EQ(conmonRequestBody(Question::VireoInfo).toHex(' '),
              QByteArray("07 1f 00 61 00 0f 42 40"));
    EXPECT_EQ(conmonRequestBody(Question::ProductId).toHex(' '),
              QByteArray("07 1f 00 c1 00 0f 42 40"));
    // The MAC body is the four-byte prefix followed by twelve zero bytes. The firmware version has
    // no conmon body, because it is asked by another route.
    EXPECT_EQ(conmonRequestBody(Question::MacAddress),
              QByteArray::fromHex("071f0013") + QByteArray(12, '\0'));
    EXPECT_TRUE(conmonRequestBody(Question::FirmwareVersion).isEmpty());
}

// The timeout count carries over from round to round. The first two unanswered version requests
// send the record back to kStart and the third ignores it. Each time, the product id becomes empty
// but not null, the model is cleared and the location is kept.
TEST(IdentificationPoll, ThirdUnansweredVersionInARowIgnores) {
    VireoDevice device;
    identify(device);
    device.setMcuVersion(0);
    for (int round = 1; round <= 3; ++round) {
        device.setPollState(kAsked);
        textCommandSent(device);
        textCommandTimedOut(device);
        EXPECT_EQ(device.getPollState(), round < 3 ? kStart : kIgnored) << round;
        EXPECT_TRUE(device.getProductId().isEmpty());
        EXPECT_FALSE(device.getProductId().isNull());
        EXPECT_EQ(device.getVireoModel(), QStringLiteral(""));
        EXPECT_EQ(device.getLocation(), QStringLiteral("Rack 3"));
    }
}

TEST(IdentificationPoll, VersionReplyResetsTheCountAndIdentifiesOnce) {
    VireoDevice device;
    device.setPollState(kStart);
    device.setTimeoutCount(4);
    // From kStart, a version reply identifies the record and clears a count of 4. In kAsked, the
    // reply is refused and the stored 65541 is kept, but the count is still cleared. An ignored
    // record stores nothing and is reset too.
    EXPECT_TRUE(versionReceived(device, 65541));
    EXPECT_EQ(device.getPollState(), kIdentified);
    EXPECT_EQ(device.getTimeoutCount(), 0);

    device.setTimeoutCount(3);
    device.setPollState(kAsked);
    EXPECT_FALSE(versionReceived(device, 131072));
    EXPECT_EQ(device.getMcuVersion(), 65541u);
    EXPECT_EQ(device.getPollState(), kAsked);
    EXPECT_EQ(device.getTimeoutCount(), 0);

    VireoDevice ignored;
    ignored.setPollState(kIgnored);
    ignored.setTimeoutCount(5);
    EXPECT_FALSE(versionReceived(ignored, 65541));
    EXPECT_EQ(ignored.getMcuVersion(), 0u);
    EXPECT_EQ(ignored.getTimeoutCount(), 0);
}

// A not-acknowledged reply counts as identification only from kProduct, and then leaves the MCU
// version at 0. Every other listed state is left as it was.
TEST(IdentificationPoll, NackIdentifiesOnlyInStateThreeWithoutVersion) {
    for (int state : {1, 2, 4, 5, 6, 8, 9}) {
        VireoDevice device;
        device.setPollState(state);
        EXPECT_FALSE(notAckReceived(device));
        EXPECT_EQ(device.getPollState(), state);
    }
    VireoDevice device;
    device.setPollState(kProduct);
    EXPECT_TRUE(notAckReceived(device));
    EXPECT_EQ(device.getPollState(), kIdentified);
    EXPECT_EQ(device.getMcuVersion(), 0u);
}

class ReplyFixture : public ::testing::Test {
protected:
    // Each test starts from one record named amp-1, waiting in kAsked, whose maker is "Corvanti"
    // with that exact capitalisation.
    ReplyFixture() {
        auto* record = new VireoDevice;
        record->setName(QStringLiteral("amp-1"));
        list.appendDevice(record);
        device = record;
        device->setPollState(kAsked);
        device->setManufacturer(QStringLiteral("Corvanti"));
    }

    ProductInfo product(uint32_t capabilities) const {
        ProductInfo info;
        info.id = QByteArray("0001");
        info.model_name = QStringLiteral("ZEB 4");
        info.capabilities = capabilities;
        return info;
    }

    VireoDevices list;
    VireoDevice* device;
};

TEST_F(ReplyFixture, VireoModelDecidesTheFamily) {
    QSignalSpy changed(&list, &VireoDevices::vireoDevicesChanged);
    // A reply in kAsked is Taken, moves the record to kModel and emits one change signal. A second
    // reply is Unused while a model is stored, but OutOfTurn once the model has been cleared. A
    // lower-case model is Taken yet ignores the record, and an unknown name is Unused.
    EXPECT_EQ(vireoInfoReceived(list, "amp-1", "Solano 2x"), ReplyUse::Taken);
    EXPECT_EQ(device->getPollState(), kModel);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(vireoInfoReceived(list, "amp-1", "Other"), ReplyUse::Unused);
    EXPECT_EQ(device->getVireoModel(), QStringLiteral("Solano 2x"));

    device->setVireoModel(QString());
    EXPECT_EQ(vireoInfoReceived(list, "amp-1", "solano"), ReplyUse::OutOfTurn);
    device->setPollState(kAsked);
    EXPECT_EQ(vireoInfoReceived(list, "amp-1", "solano"), ReplyUse::Taken);
    EXPECT_EQ(device->getPollState(), kIgnored);
    EXPECT_EQ(vireoInfoReceived(list, "amp-2", "Solano"), ReplyUse::Unused);
}

TEST_F(ReplyFixture, ProductIdNeedsTheMakerAndTheProtocol) {
    // With the protocol bit set, the reply is taken, the record moves to kProduct with control
    // path 2, and the model name and capabilities are stored. Without the bit the record is
    // ignored, but the id is still kept.
    EXPECT_EQ(productIdReceived(list, "amp-1", product(kProtocol | 1)), ReplyUse::Taken);
    EXPECT_EQ(device->getPollState(), kProduct);
    EXPECT_EQ(device->getControlPath(), 2);
    EXPECT_EQ(device->getModelName(), QStringLiteral("ZEB 4"));
    EXPECT_EQ(device->getCapabilities(), kProtocol | 1);

    device->setProductId(QByteArray());
    device->setCapabilities(0);
    device->setPollState(kAsked);
    EXPECT_EQ(productIdReceived(list, "amp-1", product(0)), ReplyUse::Taken);
    EXPECT_EQ(device->getPollState(), kIgnored);
    EXPECT_EQ(device->getProductId(), QByteArray("0001"));
}

TEST_F(ReplyFixture, ProductIdOfAnotherMakerIsNotKept) {
    // The maker check is case-sensitive: "corvanti" differs from "Corvanti", so the reply is taken
    // but the record is ignored and the id is not stored.
    device->setManufacturer(QStringLiteral("corvanti"));
    EXPECT_EQ(productIdReceived(list, "amp-1", product(kProtocol)), ReplyUse::Taken);
    EXPECT_EQ(device->getPollState(), kIgnored);
    EXPECT_TRUE(device->getProductId().isEmpty());
}

TEST_F(ReplyFixture, ProductIdWithoutManufacturerWaits) {
    // With no manufacturer yet, the reply is consumed but neither stored nor acted on, so the
    // record stays in kAsked.
    device->setManufacturer(QString());
    EXPECT_EQ(productIdReceived(list, "amp-1", product(kProtocol)), ReplyUse::Taken);
    EXPECT_EQ(device->getPollState(), kAsked);
    EXPECT_TRUE(device->getProductId().isEmpty());
}

TEST_F(ReplyFixture, MacAddressAndMcuVersion) {
    // Empty text or a lone NUL character is not a MAC address. Once one is taken, a later,
    // different address is OutOfTurn and does not replace it; likewise a second MCU version is
    // Unused.
    EXPECT_EQ(macAddressReceived(list, "amp-1", QString()), ReplyUse::Unused);
    EXPECT_EQ(macAddressReceived(list, "amp-1", QString(QChar(0))), ReplyUse::Unused);
    EXPECT_EQ(macAddressReceived(list, "amp-1", "00:1d:c1:00:00:01"), ReplyUse::Taken);
    EXPECT_EQ(device->getPollState(), kLocation);
    EXPECT_EQ(macAddressReceived(list, "amp-1", "00:1d:c1:00:00:02"), ReplyUse::OutOfTurn);
    EXPECT_EQ(device->getMacAddress(), QStringLiteral("00:1d:c1:00:00:01"));

    device->setPollState(kAsked);
    EXPECT_EQ(mcuVersionReceived(list, "amp-1", 65541), ReplyUse::Taken);
    EXPECT_EQ(device->getPollState(), kIdentified);
    EXPECT_EQ(mcuVersionReceived(list, "amp-1", 7), ReplyUse::Unused);
    EXPECT_EQ(device->getMcuVersion(), 65541u);
}

// Drives one device's turns, answering each conmon question as the device would.
std::vector<Question> askedUntilIdentified(VireoDevices& list, VireoDevice& device) {
    std::vector<Question> asked;
    // At most 30 turns keep a broken chain from looping forever. Turns with Question::None are
    // only state moves, so they are not recorded. The empty Outstanding means nothing is pending
    // and conmon is ready.
    for (int turn = 0; turn < 30 && device.getPollState() != kIdentified; ++turn) {
        const Question question = takeTurn(device, {});
        if (question == Question::None) {
            continue;
        }
        asked.push_back(question);
        const QString name = device.getName();
        switch (question) {
            case Question::VireoInfo:
                vireoInfoReceived(list, name, "Solano 2x");
                break;
            case Question::ProductId: {
                ProductInfo info;
                info.id = "1234";
                info.capabilities = kProtocol;
                productIdReceived(list, name, info);
                break;
            }
            case Question::MacAddress:
                macAddressReceived(list, name, "00:1d:c1:00:00:01");
                break;
            case Question::Location:
                locationRead(device, "Rack 3");
                break;
            case Question::FirmwareVersion:
                versionReceived(device, 65541);
                break;
            case Question::None:
                break;
        }
    }
    return asked;
}

TEST_F(ReplyFixture, AfterATimeOutAsksModelAndProductIdThenVersion) {
    // After a timeout, the expected list asks model, product id and version again, while MAC and
    // location stay stored and are not asked.
    identify(*device);
    textCommandTimedOut(*device);
    EXPECT_EQ(askedUntilIdentified(list, *device),
              (std::vector<Question>{Question::VireoInfo, Question::ProductId,
                                     Question::FirmwareVersion}));
}

TEST_F(ReplyFixture, ReReportedIdentifiedDeviceComesBackWithoutQuestions) {
    // Because every field is still stored, the chain 1 → 6 → 3 → 5 → 4 → 8 runs through on turns
    // alone, without a question.
    identify(*device);
    device->setPollState(kStart);
    EXPECT_TRUE(askedUntilIdentified(list, *device).empty());
    EXPECT_EQ(device->getPollState(), kIdentified);
}

TEST_F(ReplyFixture, DeviceBackOnTheNetworkIsAskedForItsVersionAgain) {
    identify(*device);
    // A record ignored and then announced again under the same name is asked only for its version,
    // and keeps its earlier location.
    list.ignoreDevice(QStringLiteral("amp-1"));
    auto* again = new VireoDevice;
    again->setName(QStringLiteral("amp-1"));
    ASSERT_TRUE(list.appendDevice(again));
    delete again;
    EXPECT_EQ(askedUntilIdentified(list, *device),
              (std::vector<Question>{Question::FirmwareVersion}));
    EXPECT_EQ(device->getLocation(), QStringLiteral("Rack 3"));
}

TEST_F(ReplyFixture, NewDeviceIsAskedEverythingOnce) {
    // A fresh record with an address, and the fixture's maker, has to ask every question once, in
    // the chain's order.
    device->setPollState(kStart);
    device->setIpAddress(QHostAddress(QStringLiteral("192.0.2.10")));
    EXPECT_EQ(askedUntilIdentified(list, *device),
              (std::vector<Question>{Question::VireoInfo, Question::ProductId, Question::MacAddress,
                                     Question::Location, Question::FirmwareVersion}));
}

}  // namespace
