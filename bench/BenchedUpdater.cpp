/*
 * Adapts Kolvo_Firmware_update's shown main window to BenchedProgram. Override matching is turned
 * on at construction, so the table lists every identified device. Records come from
 * getAllDevices() and use the updater's own VireoDevice poll states and vendor id. The program has
 * no device window, so opening reports none and closing does nothing.
 */
#include <QTableView>

#include "BenchedProgram.h"
#include "updater/MainWindow.h"
#include "updater/VireoDevice.h"
#include "updater/VireoDevices.h"
#include "updater/VireoThreads.h"

namespace {

const QString kMaker = QStringLiteral("Corvanti");

class BenchedUpdater : public BenchedProgram {
public:
    explicit BenchedUpdater(Prompts& prompts) : m_main(nullptr, prompts) {
        m_main.show();
        // Turned on after show(), so the listed rows count every identified device and not just
        // the matched ones.
        m_main.controller()->handleOverrideMatching(true);
    }

    QObject* controller() const override { return m_main.controller(); }

    int listed() const override { return m_main.form().tableView->model()->rowCount(); }

    std::vector<Record> records() const override {
        using kolvo::VireoDevice;
        std::vector<Record> records;
        for (const VireoDevice* device : m_main.controller()->getVireoDevices()->getAllDevices()) {
            records.push_back({device->getName(), device->getPollState(),
                               !device->getIpAddress().isNull(),
                               device->getPollState() == VireoDevice::kPollIdentified,
                               device->getPollState() == VireoDevice::kPollNotUpdatable,
                               device->getVendorId() == kMaker});
        }
        return records;
    }

    void refresh() override { m_main.refresh(); }

    void onRemoved(std::function<void(const QString&)> removed) override {
        QObject::connect(m_main.controller(), &kolvo::VireoThreads::DeviceRemoved,
                         m_main.controller(), [removed](const QString& name) { removed(name); });
    }

    // openedDevice() and deviceWindowShown() keep the base defaults: an empty name and false.
    bool openDeviceWindow() override { return false; }
    void closeDeviceWindow() override {}

private:
    kolvo::MainWindow m_main;
};

}  // namespace

std::unique_ptr<BenchedProgram> benchedUpdater(Prompts& prompts) {
    return std::make_unique<BenchedUpdater>(prompts);
}
