/*
 * Keeps every device record in a vector in insertion order, with a RecordIndex over it for lookups
 * by name and address. Each change is reported to the index (appended, replaced, cleared,
 * addressChanged), so lookups find what a walk of the list would. The address key is
 * toIPv4Address() and is always accepted, so a record with no IPv4 address is indexed under 0.
 */
#include "VireoDevices.h"

#include "VireoDevice.h"

namespace {

constexpr int kPollStart = 1;

}  // namespace

VireoDevices::VireoDevices(QObject* parent)
    : QObject(parent), m_index(m_devices, [](const QHostAddress& address, quint32* key) {
          *key = address.toIPv4Address();
          return true;
      }) {}

VireoDevices::~VireoDevices() {
    clear();
}

bool VireoDevices::appendDevice(VireoDevice* device) {
    // On a duplicate name the offered device is neither stored nor deleted; the existing record
    // stays.
    VireoDevice* existing = findByName(device->getName(), nullptr);
    if (existing) {
        if (existing->getPollState() == VireoDevice::kPollIgnored) {
            // Back on the network, perhaps with other firmware: its version is asked again.
            existing->setMcuVersion(0);
            // Only an ignored record is revived. Any other existing record stays as it is, but the
            // change signal is still emitted.
            existing->setPollState(kPollStart);
        }
    } else {
        m_devices.append(device);
        m_index.appended(m_devices.size() - 1);
        device->setPollState(kPollStart);
    }
    emit vireoDevicesChanged();
    return existing != nullptr;
}

VireoDevice* VireoDevices::reuseDevice(const QString& old_name, const QString& new_name) {
    int index = -1;
    VireoDevice* old = findByName(old_name, &index);
    if (!old) {
        return nullptr;
    }
    auto* device = new VireoDevice(nullptr);
    device->setName(new_name);
    device->setPollState(kPollStart);
    // The new record takes the old one's slot, so list order is kept. The index drops the old name
    // only where it pointed to this slot.
    m_devices[index] = device;
    m_index.replaced(index, old_name);
    // The old record is deleted only after neither the vector nor the index refers to it.
    delete old;
    emit vireoDevicesChanged();
    return device;
}

void VireoDevices::clear() {
    // Deletes the records it owns; clear() emits no signal.
    qDeleteAll(m_devices);
    m_devices.clear();
    m_index.cleared();
}

VireoDevice* VireoDevices::findByIpAddress(const QHostAddress& address, int* index) const {
    return m_index.byAddress(address.toIPv4Address(), index);
}

VireoDevice* VireoDevices::findByName(const QString& name, int* index) const {
    return m_index.byName(name, index);
}

void VireoDevices::ignoreDevice(const QString& name) {
    if (VireoDevice* device = findByName(name, nullptr)) {
        device->setPollState(VireoDevice::kPollIgnored);
        emit vireoDevicesChanged();
    }
}

void VireoDevices::setDeviceIpAddress(VireoDevice* device, const QHostAddress& address) {
    device->setIpAddress(address);
    // Marks the address index stale; it is rebuilt on the next lookup by address.
    m_index.addressChanged();
    emit vireoDevicesChanged();
}
