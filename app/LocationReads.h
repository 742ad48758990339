#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>

class QtZEB_Device;
class VireoDevice;

// The identification poll's location reads in flight, one per device name at most: each a
// system get request with location "NA" on a connection of its own. Nothing waits for a
// device: `done` gets the location (empty when the device gave none) once a read has ended.
class LocationReads : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QString& name, const QString& location)>;

    LocationReads(int wait_ms, quint16 local_port, Done done, QObject* parent = nullptr);
    ~LocationReads() override;

    bool reading(const QString& name) const { return m_reads.contains(name); }
    int count() const { return m_reads.size(); }
    // Reads the device's location at its address, unless a read of its name is in flight.
    void start(VireoDevice* device);
    // Ends the read of that name, or every read; their `done` never runs.
    void cancel(const QString& name);
    void cancelAll();

private:
    void finished(const QString& name, const QString& location);
    static void release(QtZEB_Device* connection);

    const int m_wait_ms;
    const quint16 m_local_port;
    Done m_done;
    QHash<QString, QtZEB_Device*> m_reads;
};
