#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QVector>

#include "RecordIndex.h"

class VireoDevice;

// The list of every device record, in insertion order. Owns the records; finds them by name
// and by address through an index.
class VireoDevices : public QObject {
    Q_OBJECT
public:
    explicit VireoDevices(QObject* parent = nullptr);
    ~VireoDevices() override;

    // True when a record of that name exists (then the caller keeps the offered one). An
    // ignored record of that name is revived to poll state 1, its MCU version forgotten.
    bool appendDevice(VireoDevice* device);
    // Puts a new record of new_name, in poll state 1, in the place of the record of old_name,
    // which is deleted; the new record, or null when old_name has none.
    VireoDevice* reuseDevice(const QString& old_name, const QString& new_name);
    void clear();
    VireoDevice* findByIpAddress(const QHostAddress& address, int* index) const;
    VireoDevice* findByName(const QString& name, int* index) const;
    QVector<VireoDevice*> getDevices() const { return m_devices; }
    void ignoreDevice(const QString& name);
    void setDeviceIpAddress(VireoDevice* device, const QHostAddress& address);
    void emitVireoDevicesChanged() { emit vireoDevicesChanged(); }

signals:
    void vireoDevicesChanged();

private:
    QVector<VireoDevice*> m_devices;
    RecordIndex<QVector<VireoDevice*>> m_index;
};
