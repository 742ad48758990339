/*
 * Owns every device record in order of arrival and keeps a RecordIndex that finds records by name
 * and by IPv4 address. It offers the records the loaded image fits as table rows. Each change to
 * the records ends in refresh, which rebuilds the shown rows, counts identified and selected
 * records, and sends the status line, the select-all request and the wait-cursor request. The
 * index has to be told of every append, replacement, address change and clear, right where each
 * happens. Row clicks toggle a selection only outside a run and with an image loaded; the model
 * reads both conditions through the UpdateContext.
 */
#include "VireoDevices.h"

#include <QMessageBox>

#include "Prompts.h"
#include "UpdateContext.h"
#include "VireoDevice.h"
#include "ZebResources.h"

namespace kolvo {

namespace {

// A record is shown only if its model text contains this.
const QString kSolano = QStringLiteral("Solano");

// "V" and the top byte, "." and the next byte.
QString byteVersion(uint32_t version) {
    // For example, 0x03020000 gives "V3.2"; the low 16 bits are not shown.
    return QStringLiteral("V%1.%2").arg(version >> 24).arg((version >> 16) & 0xFF);
}

// "V" and the high 16 bits, "." and the low 16 bits.
QString wordVersion(uint32_t version) {
    // For example, 0x00010005 gives "V1.5".
    return QStringLiteral("V%1.%2").arg(version >> 16).arg(version & 0xFFFF);
}

// Addresses are equal as QHostAddress::TolerantConversion has it: IPv4 ones by their value.
bool ipv4Key(const QHostAddress& address, quint32* key) {
    // False for addresses Qt cannot express as IPv4; findDeviceByAddress then searches those
    // records one by one.
    bool ipv4 = false;
    *key = address.toIPv4Address(&ipv4);
    return ipv4;
}

}  // namespace

VireoDevices::VireoDevices(UpdateContext& context, QObject* parent)
    : QAbstractListModel(parent), m_context(context), m_index(m_devices, ipv4Key) {
    // The resources are registered before the check-mark icons are loaded from ":/images".
    zebInitResources();
    m_checked = QIcon(QStringLiteral(":/images/checkbox_checked.png"));
    m_unchecked = QIcon(QStringLiteral(":/images/checkbox_unchecked.png"));
}

VireoDevices::~VireoDevices() {
    qDeleteAll(m_devices);
}

int VireoDevices::rowCount(const QModelIndex& parent) const {
    // A flat table: only the root has rows.
    return parent.isValid() ? 0 : m_rows.size();
}

int VireoDevices::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant VireoDevices::data(const QModelIndex& index, int role) const {
    // An out-of-range row gives null here, so both bad rows and invalid indexes yield an empty
    // variant.
    const VireoDevice* device = visibleDevice(index.row());
    if (!device || !index.isValid()) {
        return QVariant();
    }
    // The selection column shows only an icon. The switch below gives no display text for it or
    // for the progress column.
    if (role == Qt::DecorationRole && index.column() == kSelectedColumn) {
        return device->isSelected() ? m_checked : m_unchecked;
    }
    if (role != Qt::DisplayRole) {
        return QVariant();
    }
    switch (index.column()) {
        case kNameColumn:
            return device->getName();
        case kAddressColumn:
            return device->getIpAddress().toString();
        case kModelVersionColumn:
            return byteVersion(device->getModelVersion());
        case kFirmwareVersionColumn:
            return byteVersion(device->getFirmwareVersion());
        case kMcuVersionColumn:
            return wordVersion(device->getMcuVersion());
        default:
            return QVariant();
    }
}

QVariant VireoDevices::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QVariant();
    }
    switch (section) {
        case kSelectedColumn:
            return QString();
        case kNameColumn:
            return QStringLiteral("Device Name");
        case kAddressColumn:
            return QStringLiteral("IP Address");
        case kModelVersionColumn:
            return QStringLiteral("Model Ver");
        case kFirmwareVersionColumn:
            return QStringLiteral("Firmware Ver");
        case kMcuVersionColumn:
            return QStringLiteral("Mcu Ver");
        case kProgressColumn:
            return QStringLiteral("Firmware Update Status");
        default:
            return QVariant();
    }
}

bool VireoDevices::appendDevice(VireoDevice* device) {
    // The name is what makes a record the same device, so a second record with a listed name is
    // never added.
    VireoDevice* listed = findDeviceByName(device->getName(), nullptr);
    if (listed) {
        // A listed record in any other state keeps that state.
        if (listed->getPollState() == VireoDevice::kPollNotUpdatable) {
            listed->setPollState(VireoDevice::kPollListed);
        }
    } else {
        device->setPollState(VireoDevice::kPollListed);
        m_devices.append(device);
        // The index learns the new record's position, the last one.
        m_index.appended(m_devices.size() - 1);
    }
    // The table is refreshed even when nothing was added.
    refresh();
    return listed != nullptr;
}

VireoDevice* VireoDevices::reuseDevice(const QString& old_name, const QString& new_name) {
    int index = -1;
    VireoDevice* old = findDeviceByName(old_name, &index);
    if (!old) {
        return nullptr;
    }
    // None of the old record's fields carry over except its slot; the record starts with only its
    // name and a state.
    auto* device = new VireoDevice;
    device->setName(new_name);
    device->setPollState(VireoDevice::kPollListed);
    m_devices[index] = device;
    // The index is told of the slot and the old name before the old record is freed.
    m_index.replaced(index, old_name);
    delete old;
    refresh();
    return device;
}

void VireoDevices::markDeviceGone(const QString& name) {
    VireoDevice* device = findDeviceByName(name, nullptr);
    if (!device) {
        return;
    }
    // The record stays, so the name can come back through appendDevice. Clearing its product id
    // also stops row clicks from selecting it.
    device->setProductId(QByteArray());
    device->setIpAddress(QHostAddress());
    // Address lookups key on the address, so the index is told at once.
    m_index.addressChanged();
    device->setMcuVersion(0);
    device->setPollState(VireoDevice::kPollNotUpdatable);
    refresh();
}

void VireoDevices::setDeviceAddress(VireoDevice* device, const QHostAddress& address) {
    device->setIpAddress(address);
    m_index.addressChanged();
    refresh();
}

VireoDevice* VireoDevices::findDeviceByName(const QString& name, int* index) const {
    return m_index.byName(name, index);
}

VireoDevice* VireoDevices::findDeviceByAddress(const QHostAddress& address, int* index) const {
    quint32 key = 0;
    if (ipv4Key(address, &key)) {
        // Only IPv4 keys go through the index. Any other address is matched with tolerant
        // comparison, and the first record in arrival order wins.
        return m_index.byAddress(key, index);
    }
    for (int i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i]->getIpAddress().isEqual(address, QHostAddress::TolerantConversion)) {
            if (index) {
                *index = i;
            }
            return m_devices[i];
        }
    }
    return nullptr;
}

QList<VireoDevice*> VireoDevices::getVisibleDevices() const {
    return m_rows.toList();
}

VireoDevice* VireoDevices::visibleDevice(int row) const {
    return row >= 0 && row < m_rows.size() ? m_rows[row] : nullptr;
}

void VireoDevices::clearDevices() {
    // A single reset brackets the deletion, so views never read a freed record.
    beginResetModel();
    qDeleteAll(m_devices);
    m_devices.clear();
    m_index.cleared();
    m_visible.clear();
    m_rows.clear();
    endResetModel();
}

void VireoDevices::setImageIds(const QByteArray& product_id, const QByteArray& vendor_id) {
    m_image_product_id = product_id;
    // The explicit size keeps embedded zero bytes as U+0000 characters instead of letting them end
    // the text.
    m_image_vendor_id = QString::fromLatin1(vendor_id.constData(), vendor_id.size());
}

bool VireoDevices::isShown(const VireoDevice& device) const {
    // The tests run in order: model text, then poll state, then the override, then both ids. Any
    // of them can decide the case.
    if (!device.getVireoModel().contains(kSolano)) {
        return false;
    }
    if (device.getPollState() != VireoDevice::kPollIdentified) {
        // This keeps, for example, the records that finishedFirmwareUpdates sent back to
        // kPollStart while their progress is above zero.
        return device.getProgressValue() > 0;  // a device being updated stays
    }
    if (m_matching_override) {
        return true;
    }
    const QByteArray& product = device.getProductId();
    const QString vendor = device.getVendorId();
    // Empty ids never match, so with no image loaded only the override shows identified records.
    return !m_image_product_id.isEmpty() && !m_image_vendor_id.isEmpty() && !product.isEmpty() &&
           !vendor.isEmpty() && product == m_image_product_id && vendor == m_image_vendor_id;
}

void VireoDevices::refresh() {
    // The whole row set is recomputed, so the model is reset rather than told of single rows.
    beginResetModel();
    m_visible.clear();
    int identified = 0;
    int selected = 0;
    for (VireoDevice* device : qAsConst(m_devices)) {
        if (isShown(*device)) {
            // The map is keyed by name, so rows come out in name order, not arrival order.
            m_visible.insert(device->getName(), device);
        }
        const int state = device->getPollState();
        // Records that were given up count as identified, together with those identified.
        identified +=
            state == VireoDevice::kPollIdentified || state == VireoDevice::kPollNotUpdatable;
        selected += device->isSelected();
    }
    m_rows = m_visible.values().toVector();
    const int total = m_devices.size();
    // True while any record is in neither state; with no records, 0 equals 0 and the flag is
    // false.
    m_identification_running = identified != total;
    emit enableWaitCursor(m_identification_running);
    // For example, 5 records, 3 identified, 2 shown and 1 selected give "Total: 5    Identified: 3
    // Updateable 2    Selected: 1".
    const QString status =
        (m_matching_override ? QStringLiteral("[Matching override] ") : QString()) +
        QStringLiteral("Total: %1    Identified: %2    Updateable %3    Selected: %4")
            .arg(total)
            .arg(identified)
            .arg(m_rows.size())
            .arg(selected);
    emit updateStatus(status);
    emit enableSelectAllButtons(!m_rows.isEmpty());
    endResetModel();
    // Emitted after endResetModel, so listeners see the new rows.
    emit vireoDevicesChanged();
}

void VireoDevices::handleRowClick(QModelIndex idx) {
    if (m_context.isUpdateRunning() || !m_context.hasImage()) {
        return;
    }
    VireoDevice* device = visibleDevice(idx.row());
    // A record without a product id cannot be toggled.
    if (device && !device->getProductId().isEmpty()) {
        if (device->isSelected()) {
            device->setSelected(false);
        } else if (device->getCommandPath() == VireoDevice::kNoDirectUdp) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                            QStringLiteral("Device does not support direct UDP commands.\n\n"
                                           "Re-program with Vireo firmware V3.0 or later"),
                            QMessageBox::Ok, m_context.dialogParent());
            m_context.prompts().runModal(box);
        } else {
            device->setSelected(true);
        }
    }
    // The buttons follow whether any row exists, read before the refresh below.
    const bool rows = !m_rows.isEmpty();
    emit enableStartUpdateButton(rows);
    emit enableCancelUpdateButton(rows);
    refresh();
}

void VireoDevices::resetProgressValues() {
    for (VireoDevice* device : qAsConst(m_devices)) {
        // Selection is cleared along with progress.
        device->setProgressValue(VireoDevice::kNoProgress);
        device->setSelected(false);
    }
    refresh();
}

}  // namespace kolvo
