/*
 * Drives identification of one device record as a state machine kept in its poll state. takeTurn
 * runs on each device's turn and either asks one question, setting kAsked, or steps to the next
 * state without asking when the wanted field is already filled. Reply handlers store what arrives
 * and move the state forward themselves. A kAsked record left without a reply drops back to
 * kStart, where filled fields are skipped again. Time-outs restart the record and, after enough of
 * them, ignore it.
 */
#include "IdentificationPoll.h"

#include "VireoDevice.h"
#include "VireoDevices.h"

namespace identification {

namespace {

// A Vireo model containing this text goes on to the product-id step; a record with any other model
// is ignored.
const QString kModelFamily = QStringLiteral("Solano");
const QString kMaker = QStringLiteral("Corvanti");
constexpr int kTextControlPath = 2;

// Conmon request bodies: 0x071F, request code, value (all big-endian), zero padding.
struct ConmonRequest {
    Question question;
    uint16_t code;
    uint32_t value;
    int length;
};
constexpr ConmonRequest kConmonRequests[] = {
    {Question::VireoInfo, 0x0061, 1000000, 8},
    {Question::ProductId, 0x00C1, 1000000, 8},
    {Question::MacAddress, 0x0013, 0, 16},
};
constexpr uint16_t kConmonBodyHeader = 0x071F;

// Writes the low `bytes` bytes of value, most significant first: 0x071F with bytes 2 gives 0x07
// then 0x1F.
void putBigEndian(QByteArray& body, int offset, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        body[offset + i] = char(uint8_t(value >> (8 * (bytes - 1 - i))));
    }
}

// The record a conmon reply is for, when the reply still has something to give it.
// Returns the use the reply has already found when it is not to be taken.
VireoDevice* awaitingRecord(VireoDevices& list, const QString& name,
                            bool (*wanted)(const VireoDevice&), ReplyUse* use) {
    VireoDevice* device = list.findByName(name, nullptr);
    if (!device || !wanted(*device)) {
        *use = ReplyUse::Unused;
        return nullptr;
    }
    // The wanted test runs first, so a reply whose field is already filled counts as Unused even
    // when the record is not awaiting it.
    if (device->getPollState() != kAsked) {
        *use = ReplyUse::OutOfTurn;
        return nullptr;
    }
    *use = ReplyUse::Taken;
    return device;
}

}  // namespace

// Each step state asks its question only while its field is empty and conmon is ready. A filled
// field moves on at once, so a record restarted at kStart passes quickly over what it already
// knows.
Question takeTurn(VireoDevice& device, const Outstanding& outstanding) {
    switch (device.getPollState()) {
        case kStart:
            if (device.getVireoModel().isEmpty()) {
                if (!outstanding.conmon_ready) {
                    return Question::None;
                }
                device.setPollState(kAsked);
                return Question::VireoInfo;
            }
            device.setPollState(device.getVireoModel().contains(kModelFamily) ? kModel : kIgnored);
            return Question::None;
        case kAsked:
            // Stays kAsked while any conmon request or text command is still out. Once none is, it
            // returns to kStart, where the step is tried again or, if a reply filled the field,
            // passed.
            if (outstanding.conmon_requests == 0 && !outstanding.text_commands_queued) {
                device.setPollState(kStart);
            }
            return Question::None;
        case kModel:
            if (device.getProductId().isEmpty()) {
                if (!outstanding.conmon_ready) {
                    return Question::None;
                }
                device.setPollState(kAsked);
                return Question::ProductId;
            }
            device.setPollState(kProduct);
            return Question::None;
        case kProduct:
            if (device.getMacAddress().isEmpty()) {
                if (!outstanding.conmon_ready) {
                    return Question::None;
                }
                device.setPollState(kAsked);
                return Question::MacAddress;
            }
            device.setPollState(kLocation);
            return Question::None;
        case kLocation:
            // A location kept from an earlier identification needs no second read.
            if (!device.getLocation().isEmpty()) {
                device.setPollState(kVersion);
                return Question::None;
            }
            // Without an address or the control-protocol bit, the record waits in kLocation and
            // asks nothing.
            if (!device.getIpAddress().isNull() &&
                (device.getCapabilities() & kControlProtocolBit) != 0) {
                return Question::Location;
            }
            return Question::None;
        case kVersion:
            if (device.getMcuVersion() != 0) {
                device.setPollState(kIdentified);
                return Question::None;
            }
            // Unlike the conmon steps, this question is asked without checking conmon_ready.
            device.setPollState(kAsked);
            return Question::FirmwareVersion;
        default:
            return Question::None;
    }
}

namespace {

bool toIdentify(const VireoDevice& device) {
    return device.getPollState() != kIdentified && device.getPollState() != kIgnored;
}

}  // namespace

bool anyToIdentify(const QVector<VireoDevice*>& devices) {
    for (const VireoDevice* device : devices) {
        if (toIdentify(*device)) {
            return true;
        }
    }
    return false;
}

// Example: four records at position 2, with records 2 and 3 done and record 0 not. It tries 2, 3,
// then 0 and returns 0. With no records the loop never runs, so there is no modulo by zero.
int nextTurn(const QVector<VireoDevice*>& devices, int position) {
    const int count = devices.size();
    for (int i = 0; i < count; ++i) {
        const int at = (position + i) % count;
        if (toIdentify(*devices.at(at))) {
            return at;
        }
    }
    return position;
}

void locationRead(VireoDevice& device, const QString& location) {
    // An empty location leaves the state at kLocation, so the next turn asks again.
    if (!location.isEmpty()) {
        device.setLocation(location);
        device.setPollState(kVersion);
    }
}

// For MacAddress: a 16-byte body with the header at 0, the code at 2, value 0 at 4, and bytes 8 to
// 15 zero.
QByteArray conmonRequestBody(Question question) {
    for (const ConmonRequest& request : kConmonRequests) {
        if (request.question == question) {
            QByteArray body(request.length, '\0');
            putBigEndian(body, 0, kConmonBodyHeader, 2);
            putBigEndian(body, 2, request.code, 2);
            putBigEndian(body, 4, request.value, 4);
            return body;
        }
    }
    return {};
}

// MAC address and location are kept, so the next pass moves through kProduct and kLocation without
// asking.
void restart(VireoDevice& device) {
    device.setPollState(kStart);
    device.setProductId(QByteArray(""));
    device.setMcuVersion(0);
    device.setVireoModel(QStringLiteral(""));
}

void textCommandSent(VireoDevice& device) {
    device.setTimeoutCount(uint8_t(device.getTimeoutCount() + 1));
}

void textCommandTimedOut(VireoDevice& device) {
    restart(device);
    // With kTimeoutLimit 5, a count of 4 becomes 5 and the record restarts. The next time-out
    // finds 5, which is not below the limit, and replaces restart's kStart with kIgnored.
    if (device.getTimeoutCount() < kTimeoutLimit) {
        device.setTimeoutCount(uint8_t(device.getTimeoutCount() + 1));
    } else {
        device.setPollState(kIgnored);
    }
}

bool versionReceived(VireoDevice& device, uint32_t version) {
    // The count is cleared on any VERSION reply, even one that changes nothing else.
    device.setTimeoutCount(0);
    if (device.getPollState() == kIgnored || device.getMcuVersion() != 0) {
        return false;
    }
    device.setMcuVersion(version);
    device.setPollState(kIdentified);
    return true;
}

bool nackReceived(VireoDevice& device) {
    // A NACK marks a record identified only when it is waiting for its MAC address and has no MCU
    // version yet.
    if (device.getPollState() != kProduct || device.getMcuVersion() != 0) {
        return false;
    }
    device.setPollState(kIdentified);
    return true;
}

ReplyUse vireoInfoReceived(VireoDevices& list, const QString& name, const QString& model) {
    ReplyUse use;
    VireoDevice* device = awaitingRecord(
        list, name, [](const VireoDevice& d) { return d.getVireoModel().isEmpty(); }, &use);
    // Only a record still without a model and in kAsked is updated. A model outside the family
    // hands the name to ignoreDevice instead of moving on.
    if (device) {
        device->setVireoModel(model);
        if (model.contains(kModelFamily)) {
            device->setPollState(kModel);
        } else {
            list.ignoreDevice(name);
        }
        list.emitVireoDevicesChanged();
    }
    return use;
}

ReplyUse productIdReceived(VireoDevices& list, const QString& name, const ProductInfo& product) {
    ReplyUse use;
    VireoDevice* device = awaitingRecord(
        list, name, [](const VireoDevice& d) { return d.getProductId().isEmpty(); }, &use);
    // An empty manufacturer stores nothing and leaves the record in kAsked. Once nothing is
    // outstanding it returns to kStart and, its model known, asks for the product id again.
    if (!device || device->getManufacturer().isEmpty()) {
        return use;
    }
    if (device->getManufacturer() == kMaker) {
        device->setProductId(product.id);
        device->setModelVersion(product.model_version);
        device->setModelName(product.model_name);
        device->setSoftwareVersion(product.software_version);
        device->setFirmwareVersion(product.firmware_version);
        device->setCapabilities(product.capabilities);
        device->setPollState(kProduct);
        device->setControlPath(kTextControlPath);
        list.emitVireoDevicesChanged();
    } else {
        list.ignoreDevice(name);
    }
    // Checked after either branch: a product without the control-protocol bit is ignored even when
    // it has been stored.
    if ((device->getCapabilities() & kControlProtocolBit) == 0) {
        list.ignoreDevice(name);
    }
    return use;
}

ReplyUse macAddressReceived(VireoDevices& list, const QString& name, const QString& mac) {
    // An empty text, or one starting with a NUL character, is dropped before any record is looked
    // up.
    if (mac.isEmpty() || mac.at(0) == QChar(0)) {
        return ReplyUse::Unused;
    }
    ReplyUse use;
    VireoDevice* device = awaitingRecord(
        list, name, [](const VireoDevice&) { return true; }, &use);
    if (device) {
        device->setMacAddress(mac);
        list.emitVireoDevicesChanged();
        device->setPollState(kLocation);
    }
    return use;
}

ReplyUse mcuVersionReceived(VireoDevices& list, const QString& name, uint32_t version) {
    ReplyUse use;
    // Only a record with MCU version 0 takes the value, which also ends its identification.
    VireoDevice* device = awaitingRecord(
        list, name, [](const VireoDevice& d) { return d.getMcuVersion() == 0; }, &use);
    if (device) {
        device->setMcuVersion(version);
        device->setPollState(kIdentified);
        list.emitVireoDevicesChanged();
    }
    return use;
}

}  // namespace identification
