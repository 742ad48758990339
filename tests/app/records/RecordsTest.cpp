/*
 * Checks a single VireoDevice record and the VireoDevices list that holds records by name. A
 * record's router model binds only when its name matches exactly, and it reads as null once that
 * model is destroyed. appendDevice returns false when it keeps a new record and true when the name
 * is already listed and the offered record is merged into the existing one. An ignored record
 * comes back on a later append with its version cleared and its other fields kept. Address lookups
 * go through setDeviceIpAddress, and clear empties both lookups.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "RouterModel.h"
#include "VireoDevice.h"
#include "VireoDevices.h"

namespace {

// Heap records with no parent. The tests delete one only when appendDevice returned true, meaning
// it was merged into a record already listed.
VireoDevice* record(const char* name) {
    auto* device = new VireoDevice(nullptr);
    device->setName(QString::fromLatin1(name));
    return device;
}

TEST(VireoDevice, StartsIgnoredAndEmpty) {
    VireoDevice device;
    // A fresh record starts with the same poll state that ignoreDevice sets, 9.
    EXPECT_EQ(device.getPollState(), 9);
    EXPECT_TRUE(device.getName().isNull());
    EXPECT_TRUE(device.getIpAddress().isNull());
    EXPECT_TRUE(device.getProductId().isNull());
    EXPECT_EQ(device.getControlPath(), 0);
    EXPECT_EQ(device.getMcuVersion(), 0u);
    EXPECT_FALSE(device.isSelected());
    EXPECT_EQ(device.getRouterModel(), nullptr);
}

TEST(VireoDevice, AmpStatus3KeepsTheLowByte) {
    VireoDevice device;
    // Only the low byte is kept: 256 gives 0, 257 gives 1 and 255 stays 255.
    for (auto [given, kept] : {std::pair{256, 0}, std::pair{257, 1}, std::pair{255, 255}}) {
        device.setAmpStatus3(given);
        EXPECT_EQ(device.getAmpStatus3(), kept);
    }
}

TEST(VireoDevice, KeepsOnlyTheRouterModelOfItsName) {
    VireoDevice device;
    device.setName(QStringLiteral("AMP-1"));
    RouterModel other, own;
    other.setDeviceName(QStringLiteral("amp-1"));
    own.setDeviceName(QStringLiteral("AMP-1"));
    // Binding compares names by case: "amp-1" is refused, and "AMP-1" is accepted through either
    // channel notification.
    device.rxChannelsChanged(&other);
    EXPECT_EQ(device.getRouterModel(), nullptr);
    device.txChannelsChanged(&own);
    EXPECT_EQ(device.getRouterModel(), &own);
}

TEST(VireoDevice, ForgetsARouterModelThatIsGone) {
    VireoDevice device;
    device.setName(QStringLiteral("AMP-1"));
    auto router = std::make_unique<RouterModel>();
    router->setDeviceName(QStringLiteral("AMP-1"));
    device.rxChannelsChanged(router.get());
    ASSERT_EQ(device.getRouterModel(), router.get());
    // Once the model is destroyed, the getter returns null instead of the old pointer.
    router.reset();
    EXPECT_EQ(device.getRouterModel(), nullptr);
}

TEST(VireoDevices, SameNameTwiceGivesOneRecord) {
    VireoDevices list;
    QSignalSpy changed(&list, &VireoDevices::vireoDevicesChanged);
    VireoDevice* first = record("Dev");
    // false means the record was newly listed, and the list sets its poll state to 1.
    EXPECT_FALSE(list.appendDevice(first));
    EXPECT_EQ(first->getPollState(), 1);
    first->setLocation(QStringLiteral("Hall"));
    first->setPollState(5);

    VireoDevice* again = record("Dev");
    // true means the name was already listed. The existing record keeps its location and poll
    // state 5, and the offered copy is not listed.
    EXPECT_TRUE(list.appendDevice(again));
    delete again;
    EXPECT_EQ(list.getDevices().size(), 1);
    EXPECT_EQ(first->getPollState(), 5);
    EXPECT_EQ(first->getLocation(), QStringLiteral("Hall"));

    // "dev" differs from "Dev" only by case, yet it makes a second record.
    EXPECT_FALSE(list.appendDevice(record("dev")));
    EXPECT_EQ(list.getDevices().size(), 2);
    // Three appends and two edits give three change notifications in all.
    EXPECT_EQ(changed.count(), 3);
}

TEST(VireoDevices, IgnoredRecordIsRevived) {
    VireoDevices list;
    VireoDevice* device = record("AMP-1");
    list.appendDevice(device);
    device->setMacAddress(QStringLiteral("00:11:22:33:44:55"));
    device->setProductId(QByteArray("00000012"));
    device->setMcuVersion(0x00010005);
    // Ignoring sets poll state 9 but keeps the MAC address and the version.
    list.ignoreDevice(QStringLiteral("AMP-1"));
    EXPECT_EQ(device->getPollState(), 9);
    EXPECT_EQ(device->getMacAddress(), QStringLiteral("00:11:22:33:44:55"));
    EXPECT_EQ(device->getMcuVersion(), 0x00010005u);

    // Back again: identified anew, asked for its version, with the rest of the record kept.
    VireoDevice* again = record("AMP-1");
    EXPECT_TRUE(list.appendDevice(again));
    delete again;
    EXPECT_EQ(device->getPollState(), 1);
    EXPECT_EQ(device->getMcuVersion(), 0u);
    EXPECT_EQ(device->getMacAddress(), QStringLiteral("00:11:22:33:44:55"));
    EXPECT_EQ(device->getProductId(), QByteArray("00000012"));
}

TEST(VireoDevices, ListedRecordKeepsItsVersionWhenReportedAgain) {
    VireoDevices list;
    VireoDevice* device = record("AMP-1");
    list.appendDevice(device);
    device->setMcuVersion(0x00010005);
    device->setPollState(8);

    VireoDevice* again = record("AMP-1");
    EXPECT_TRUE(list.appendDevice(again));
    delete again;
    // A record that was never ignored keeps its poll state 8 and its version when its name is
    // reported again, unlike the revived record above.
    EXPECT_EQ(device->getPollState(), 8);
    EXPECT_EQ(device->getMcuVersion(), 0x00010005u);
}

TEST(VireoDevices, FindByNameAndAddress) {
    VireoDevices list;
    VireoDevice* a = record("A");
    VireoDevice* b = record("B");
    list.appendDevice(a);
    list.appendDevice(b);
    QSignalSpy changed(&list, &VireoDevices::vireoDevicesChanged);
    list.setDeviceIpAddress(b, QHostAddress(QStringLiteral("192.0.2.7")));
    // One notification for the address set through the list.
    EXPECT_EQ(changed.count(), 1);

    int index = -1;
    EXPECT_EQ(list.findByIpAddress(QHostAddress(QStringLiteral("192.0.2.7")), &index), b);
    EXPECT_EQ(index, 1);
    // A null address matches the first record that has none.
    EXPECT_EQ(list.findByIpAddress(QHostAddress(), &index), a);
    EXPECT_EQ(index, 0);
    // 42 is a marker: failed lookups leave the out index as it was.
    index = 42;
    EXPECT_EQ(list.findByIpAddress(QHostAddress(QStringLiteral("192.0.2.8")), &index), nullptr);
    // Name lookup is case-sensitive, so "b" does not find B.
    EXPECT_EQ(list.findByName(QStringLiteral("b"), &index), nullptr);
    EXPECT_EQ(index, 42);
    EXPECT_EQ(list.findByName(QStringLiteral("B"), &index), b);
    EXPECT_EQ(index, 1);

    list.ignoreDevice(QStringLiteral("nobody"));
    // Ignoring a name that is not listed sends no notification.
    EXPECT_EQ(changed.count(), 1);
    list.clear();
    EXPECT_TRUE(list.getDevices().isEmpty());
}

TEST(VireoDevices, AddressLookupsFollowChangesAndTheListOrder) {
    VireoDevices list;
    VireoDevice* a = record("A");
    VireoDevice* b = record("B");
    VireoDevice* c = record("C");
    for (VireoDevice* device : {a, b, c}) {
        list.appendDevice(device);
    }
    const QHostAddress first(QStringLiteral("192.0.2.7"));
    const QHostAddress second(QStringLiteral("192.0.2.8"));
    list.setDeviceIpAddress(c, first);
    list.setDeviceIpAddress(b, first);
    // Two records of one address: the first in the list, as a walk finds it.
    EXPECT_EQ(list.findByIpAddress(first, nullptr), b);
    // Moving B to the second address leaves C as the only record found under the first.
    list.setDeviceIpAddress(b, second);
    EXPECT_EQ(list.findByIpAddress(first, nullptr), c);
    EXPECT_EQ(list.findByIpAddress(second, nullptr), b);
    // An address changed on the record itself is not found under its old value.
    c->setIpAddress(QHostAddress(QStringLiteral("192.0.2.9")));
    EXPECT_EQ(list.findByIpAddress(first, nullptr), nullptr);

    // clear empties both the address and the name lookups, and a new record named B is found
    // afterwards.
    list.clear();
    EXPECT_EQ(list.findByIpAddress(second, nullptr), nullptr);
    EXPECT_EQ(list.findByName(QStringLiteral("B"), nullptr), nullptr);
    VireoDevice* again = record("B");
    list.appendDevice(again);
    EXPECT_EQ(list.findByName(QStringLiteral("B"), nullptr), again);
}

}  // namespace
