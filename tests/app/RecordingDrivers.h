/*
 * Stands in for the driver set under VireoThreads. start keeps the controller, the interface index
 * and a count of starts. Each conmon request is logged and then answered through a zero-delay
 * timer on the controller, unless the device's profile is silent or no controller is held. The
 * reply calls the controller's handler for the request's code. Vendor commands and open, close and
 * forget calls only go onto public lists, and pending and ready are fields a test sets to steer
 * the controller.
 */
#pragma once

#include <QHostAddress>
#include <QMap>
#include <QStringList>
#include <QTimer>

#include <vector>

#include "IdentificationPoll.h"
#include "VireoDrivers.h"
#include "VireoThreads.h"

// A driver set without SDK drivers: logs what the controller asks of the conmon and router
// drivers and answers conmon requests a moment later (never inside the call) from a
// profile per device.
class RecordingDrivers : public VireoDrivers {
public:
    // Answers for one device; a name with no entry gets these defaults, because QMap::value
    // returns a default Profile.
    struct Profile {
        QString vireo_model = QStringLiteral("Solano 2x");
        identification::ProductInfo product;
        QString mac = QStringLiteral("00:1d:c1:00:00:0a");
        bool silent = false;
    };

    struct Request {
        QString device;
        QByteArray body;
    };

    void start(VireoThreads& controller, aud_env*, int interface_index) override {
        m_controller = &controller;
        last_interface = interface_index;
        ++starts;
    }
    // Dropping the controller means requests made afterwards are logged but never answered.
    void stop() override { m_controller = nullptr; }
    OvaltaVireoConmon* conmon() const override { return nullptr; }
    OvaltaVireoRouter* router() const override { return nullptr; }

    int pendingConmonRequests() const override { return pending; }
    bool conmonReady() const override { return ready; }

    aud_error_t sendConmonRequest(const QString& device, const QByteArray& body) override {
        requests.push_back({device, body});
        const Profile profile = profiles.value(device);
        VireoThreads* controller = m_controller;
        if (!controller || profile.silent) {
            return 0;
        }
        // The code is bytes 2 and 3 read big-endian; a body under four bytes gives 0, which is
        // logged but answered by nothing.
        const int code = body.size() >= 4 ? (uint8_t(body[2]) << 8 | uint8_t(body[3])) : 0;
        // The controller is the timer's context, so the answer runs in its event loop after this
        // call returns and is dropped if the controller is destroyed first; the profile is
        // captured by value.
        QTimer::singleShot(0, controller, [controller, device, profile, code] {
            switch (code) {
                case 0x61:
                    controller->handleVireoInfo(device, profile.vireo_model);
                    break;
                case 0xC1:
                    controller->handleProductId(
                        profile.product.id, device, profile.product.model_version,
                        profile.product.model_name, 0, 0, profile.product.capabilities);
                    break;
                case 0x13:
                    controller->handleMacAddress(device, profile.mac);
                    break;
                default:
                    break;
            }
        });
        return 0;
    }

    aud_error_t sendVendorCommand(const QString& device, const QString& text) override {
        vendor_commands.append(device + QLatin1Char(':') + text);
        return 0;
    }

    void openDevice(const QString& name) override { opened.append(name); }
    void closeDevice(const QString& name) override { closed.append(name); }
    void forgetDevice(const QString& name) override { forgotten.append(name); }
    QString browsedDeviceName(const BrowserModel*) const override { return {}; }
    QString browsedVendorId(const BrowserModel*) const override { return {}; }
    QHostAddress routedAddress(const RouterModel*) const override { return {}; }

    // How often each kind of conmon request went to the device.
    int asked(const QString& device, int code) const {
        // Each matching request adds 1 through the bool-to-int conversion.
        int count = 0;
        for (const Request& request : requests) {
            count += request.device == device && request.body.size() >= 4 &&
                     (uint8_t(request.body[2]) << 8 | uint8_t(request.body[3])) == code;
        }
        return count;
    }

    QMap<QString, Profile> profiles;
    std::vector<Request> requests;
    QStringList vendor_commands;
    QStringList opened;
    QStringList closed;
    QStringList forgotten;
    int pending = 0;
    bool ready = true;
    int starts = 0;
    int last_interface = -1;

private:
    VireoThreads* m_controller = nullptr;
};
