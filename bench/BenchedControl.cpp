/*
 * Adapts ZEB_Control's shown main window to BenchedProgram. listed() counts the rows of the
 * window's table view, and records() turns each device record into a bench Record from its poll
 * state, address and manufacturer. Refresh, removal reports and the device window are passed
 * through to the main window. Both records() and openDeviceWindow() walk the controller's device
 * list in list order.
 */
#include <QTableView>

#include "BenchedProgram.h"
#include "IdentificationPoll.h"
#include "MainWindow.h"
#include "VireoDevice.h"
#include "VireoDevices.h"
#include "VireoThreads.h"
#include "ZEB_Window.h"

namespace {

const QString kMaker = QStringLiteral("Corvanti");

class BenchedControl : public BenchedProgram {
public:
    explicit BenchedControl(Prompts& prompts) : m_main(nullptr, &prompts) { m_main.show(); }

    QObject* controller() const override { return m_main.controller(); }

    int listed() const override {
        // Counts the rows of the table model named "tableView", not the device records, so the two
        // counts can differ.
        return m_main.findChild<QTableView*>(QStringLiteral("tableView"))->model()->rowCount();
    }

    std::vector<Record> records() const override {
        std::vector<Record> records;
        for (const VireoDevice* device : m_main.controller()->getVireoDevices()->getDevices()) {
            // gone is true only for the kIgnored poll state. maker needs the manufacturer string
            // to equal kMaker exactly.
            records.push_back({device->getName(), device->getPollState(),
                               !device->getIpAddress().isNull(),
                               device->getPollState() == identification::kIdentified,
                               device->getPollState() == identification::kIgnored,
                               device->getManufacturer() == kMaker});
        }
        return records;
    }

    void refresh() override { m_main.refresh(); }

    void onRemoved(std::function<void(const QString&)> removed) override {
        // The controller is also the context object, so the lambda is disconnected when the
        // controller is destroyed.
        QObject::connect(m_main.controller(), &VireoThreads::DeviceRemoved, m_main.controller(),
                         [removed](const QString& name) { removed(name); });
    }

    bool openDeviceWindow() override {
        for (VireoDevice* device : m_main.controller()->getVireoDevices()->getDevices()) {
            // Opens the first identified record in list order and keeps its name for
            // openedDevice().
            if (device->getPollState() == identification::kIdentified) {
                m_opened = device->getName();
                m_main.openZEB_Window(device);
                return true;
            }
        }
        return false;
    }

    // Closes whatever window getZEB_Window() returns at the time of the call.
    void closeDeviceWindow() override { m_main.getZEB_Window()->close(); }

    QString openedDevice() const override { return m_opened; }
    bool deviceWindowShown() override { return m_main.getZEB_Window()->isVisible(); }

private:
    MainWindow m_main;
    QString m_opened;
};

}  // namespace

std::unique_ptr<BenchedProgram> benchedControl(Prompts& prompts) {
    return std::make_unique<BenchedControl>(prompts);
}
