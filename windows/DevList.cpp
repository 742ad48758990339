/*
 * A list model that shows which devices a loaded preset file can be applied to and lets the user
 * tick them. On each device change it rebuilds its rows from the device records, keeping only
 * devices with the maker constant whose model the file's header is for, keyed and ordered by
 * device name. The window drives the rest: it reads nextPending for the next ticked device still
 * waiting and anyFailed to see whether any failed, and each selection change resets the whole
 * model so the views redraw.
 */
#include "DevList.h"

#include <QColor>

#include <iterator>

#include "MdslDev.h"
#include "Mdsl_Window.h"
#include "PresetFile.h"
#include "VireoDevice.h"
#include "VireoDevices.h"
#include "ZebResources.h"

namespace {

constexpr int kColumns = 3;
const QString kMaker = QStringLiteral("Corvanti");

}  // namespace

DevList::DevList(Mdsl_Window* window) : QAbstractListModel(window), m_window(window) {
    zebInitResources();
    m_checked = QIcon(QStringLiteral(":/images/checkbox_checked"));
    m_unchecked = QIcon(QStringLiteral(":/images/checkbox_unchecked.png"));
}

DevList::~DevList() = default;

int DevList::rowCount(const QModelIndex&) const {
    // Shows no rows while m_devices is null, even if old rows remain.
    return m_devices ? int(m_rows.size()) : 0;
}

int DevList::columnCount(const QModelIndex&) const {
    return kColumns;
}

// Rows are reached by walking the name-ordered container, so finding a row costs time linear in
// its index.
const std::pair<const QString, std::unique_ptr<MdslDev>>* DevList::entry(int index) const {
    if (index < 0 || index >= int(m_rows.size())) {
        return nullptr;
    }
    return &*std::next(m_rows.begin(), index);
}

MdslDev* DevList::row(int index) const {
    const auto* found = entry(index);
    return found ? found->second.get() : nullptr;
}

MdslDev* DevList::nextPending() const {
    for (const auto& [name, dev] : m_rows) {
        // Rows are walked in name order, so the first ticked row still pending is chosen.
        if (dev->isSelected() && dev->getStatus() == MdslDev::kPending) {
            return dev.get();
        }
    }
    return nullptr;
}

bool DevList::anyFailed() const {
    for (const auto& [name, dev] : m_rows) {
        if (dev->getStatus() == MdslDev::kFailed) {
            return true;
        }
    }
    return false;
}

void DevList::setAllSelected(bool selected) {
    for (auto& [name, dev] : m_rows) {
        dev->setSelected(selected);
    }
    reset();
}

void DevList::reset() {
    beginResetModel();
    endResetModel();
}

// The rows come from the records alone: making them asks no device anything.
void DevList::handleDevicesChanged() {
    beginResetModel();
    m_rows.clear();
    // With no devices or an empty file the list stays empty.
    if (m_devices && !m_window->isFileEmpty()) {
        const QByteArray header = m_window->getFileHeader();
        for (VireoDevice* device : m_devices->getDevices()) {
            if (device->getManufacturer() == kMaker &&
                presetfile::isFor(header, device->getModelName())) {
                // Two devices with the same name give a single row; the later one replaces the
                // earlier.
                m_rows[device->getName()] = std::make_unique<MdslDev>(device);
            }
        }
    }
    endResetModel();
}

void DevList::handleRowClick(QModelIndex idx) {
    MdslDev* dev = row(idx.row());
    if (!m_devices || !dev) {
        return;
    }
    beginResetModel();
    // Each click flips the tick and resets the whole model so the checkbox icon is drawn again.
    dev->setSelected(!dev->isSelected());
    endResetModel();
}

QVariant DevList::data(const QModelIndex& index, int role) const {
    const auto* found = m_devices && index.isValid() ? entry(index.row()) : nullptr;
    if (!found) {
        return {};
    }
    const MdslDev& dev = *found->second;
    // Column 0 shows only the checkbox icon, column 1 the name, drawn red after a failure; column
    // 2 has no data here.
    if (index.column() == 0 && role == Qt::DecorationRole) {
        return dev.isSelected() ? m_checked : m_unchecked;
    }
    if (index.column() == 1 && role == Qt::DisplayRole) {
        return found->first;
    }
    if (index.column() == 1 && role == Qt::ForegroundRole && dev.getStatus() == MdslDev::kFailed) {
        return QColor(Qt::red);
    }
    return {};
}

QVariant DevList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
        case 0:
            return QString();
        case 1:
            return QStringLiteral("Device Name");
        case 2:
            return QStringLiteral("Progress");
        default:
            return {};
    }
}
