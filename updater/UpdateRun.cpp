/*
 * Loads a firmware image chosen through the prompts, remembering its folder in the settings file,
 * builds a VireoTftp pusher for its bytes and gives the image ids to the device table so that the
 * table shows only records the image fits. The selection slots change records under the shared
 * mutex and then refresh the table. Starting asks for confirmation and hands the push to the
 * pusher, which reports its end back through finishedFirmwareUpdates. backToMainWindow clears the
 * image and asks for the network restart. Every button, status and file-info change leaves as a
 * signal.
 */
#include "UpdateRun.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QMutexLocker>
#include <QSettings>

#include "FirmwareImage.h"
#include "Prompts.h"
#include "Settings.h"
#include "VireoDevice.h"
#include "VireoDevices.h"

namespace kolvo {

namespace {

const QString kLastFolder = QStringLiteral("lastFolder");

}  // namespace

UpdateRun::UpdateRun(VireoDevices& devices, QMutex& mutex, Prompts& prompts, QWidget* dialog_parent,
                     const VireoTftpTiming& timing, QObject* parent)
    : QObject(parent),
      m_devices(devices),
      m_mutex(mutex),
      m_prompts(prompts),
      m_dialog_parent(dialog_parent),
      m_timing(timing) {
    // Each clearProgressValues emission resets every record's progress and selection and refreshes
    // the table.
    connect(this, &UpdateRun::clearProgressValues, &m_devices, &VireoDevices::resetProgressValues);
}

UpdateRun::~UpdateRun() {
    // Deleting a child QObject removes it from this object's children, so the base destructor does
    // not delete it a second time.
    delete m_pusher;
}

void UpdateRun::loadImageFile() {
    // Refused during a run, because the pusher that would be replaced is the one sending.
    if (m_update_running) {
        return;
    }
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    // The home directory is the starting folder until some image has loaded.
    const QString folder = settings.value(kLastFolder, QDir::homePath()).toString();
    const QString path =
        m_prompts.openFileName(m_dialog_parent, QStringLiteral("Open Firmware Image"), folder,
                               QStringLiteral("BIN (*.bin);;All (*.*)"));
    // An empty path leaves the image, the pusher and the settings as they were.
    if (path.isEmpty()) {
        return;
    }
    // Checked before anything changes: the bytes checked here are the bytes pushed.
    const std::optional<FirmwareImage> image = FirmwareImage::load(path);
    if (!image) {
        showBox(QStringLiteral("Invalid Firmware Image"),
                QStringLiteral("The file could not be read or is not a valid firmware image."));
        return;
    }
    // Only the folder of an image that loaded is remembered.
    settings.setValue(kLastFolder, QFileInfo(path).absolutePath());
    settings.sync();

    // The previous pusher, with its socket and timers, goes; the new one holds this image's path
    // and bytes.
    delete m_pusher;
    m_pusher = new VireoTftp(*this, path, image->bytes, m_timing, this);

    m_image_path = path;
    m_image_major = image->major;
    m_image_minor = image->minor;
    m_image_product_id = image->product_id;
    m_image_vendor_id = image->vendor_id;
    // From here on, isShown compares each record's ids with these.
    m_devices.setImageIds(m_image_product_id, m_image_vendor_id);

    emit guiUpdateFileInfo(image->fileName(), QString::fromLatin1(m_image_product_id),
                           QString::number(m_image_major), QString::number(m_image_minor));
    // Clearing progress also deselects every record, so no record stays selected for an image it
    // was not chosen for.
    emit clearProgressValues();
    m_devices.refresh();
    emit enableSelectAllButtons(true);
    emit enableStartUpdateButton(true);
    emit enableCancelUpdateButton(false);
}

void UpdateRun::selectAllDevices() {
    // The warning is shown after the lock is released, so an open box never holds the mutex
    // against the discovery drivers.
    bool skipped = false;
    {
        QMutexLocker lock(&m_mutex);
        for (VireoDevice* device : m_devices.getVisibleDevices()) {
            // Records without the direct UDP command path are left unselected.
            if (device->getCommandPath() == VireoDevice::kNoDirectUdp) {
                skipped = true;
            } else {
                device->setSelected(true);
            }
        }
    }
    if (skipped) {
        showBox(QStringLiteral("Warning"),
                QStringLiteral("Some devices could not be updated and weren't selected.\n"
                               "Because they do not support direct UDP commands.\n\n"));
    }
    m_devices.refresh();
    // Without an image there is no pusher, so the start button stays as it was.
    if (hasImage()) {
        emit enableStartUpdateButton(true);
        emit enableCancelUpdateButton(true);
    }
}

void UpdateRun::deselectAllDevices() {
    {
        QMutexLocker lock(&m_mutex);
        for (VireoDevice* device : m_devices.getVisibleDevices()) {
            device->setSelected(false);
        }
    }
    m_devices.refresh();
    emit enableStartUpdateButton(false);
    emit enableCancelUpdateButton(false);
}

void UpdateRun::handleOverrideMatching(bool on) {
    m_devices.setMatchingOverride(on);
    // This runs before the refresh, so it clears the rows shown under the old setting; the refresh
    // then builds the rows for the new one.
    deselectAllDevices();
    m_devices.refresh();
    emit enableSelectAllButtons(true);
}

void UpdateRun::startFirmwareUpdates() {
    // No pusher means no image has loaded yet.
    if (!m_pusher) {
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Starting MCU Firmware Update"),
                    QStringLiteral("Starting MCU firmware update."),
                    QMessageBox::Yes | QMessageBox::No, m_dialog_parent);
    box.setInformativeText(QStringLiteral(
        "WARNING!  This action can result in the device becoming inoperable, especially if\n "
        "\"Override device matching\" has been selected.\n\nAre you sure you want to proceed?"));
    // Any answer other than Yes leaves everything unchanged.
    if (m_prompts.runModal(box) != QMessageBox::Yes) {
        return;
    }
    // Set first, so row clicks and image loads are refused for the whole run.
    m_update_running = true;
    emit updateStatus(QStringLiteral("Starting Firmware Updates..."));
    emit enableSelectAllButtons(false);
    emit enableBackButton(false);
    emit enableStartUpdateButton(false);
    emit enableCancelUpdateButton(true);
    // The push runs on timers and socket events; its end arrives as finishedFirmwareUpdates.
    m_pusher->startFirmwareUpdates();
}

void UpdateRun::cancelFirmwareUpdates() {
    if (m_pusher) {
        // Only a request: the device being pushed carries on, and the run ends when the pusher
        // would start the next one.
        m_pusher->cancelFirmwareUpdates();
    }
    emit updateStatus(QStringLiteral("Canceling operations"));
}

void UpdateRun::finishedFirmwareUpdates() {
    // m_update_running stays true, so clicks and loads remain refused until backToMainWindow.
    emit updateStatus(
        QStringLiteral("Update(s) have completed, click continue or close application"));
    emit enableSelectAllButtons(false);
    emit enableBackButton(true);
    emit enableStartUpdateButton(false);
    emit enableCancelUpdateButton(false);
    // Identify the updated devices again, to read back their new versions.
    QMutexLocker lock(&m_mutex);
    for (VireoDevice* device : m_devices.getVisibleDevices()) {
        device->setProductId(QByteArray());
        device->setMcuVersion(0);
        device->setVireoModel(QString());
        device->setPollState(VireoDevice::kPollStart);
    }
}

void UpdateRun::backToMainWindow() {
    m_update_running = false;
    m_image_path.clear();
    m_image_major = 0;
    m_image_minor = 0;
    m_image_product_id.clear();
    // The vendor id is kept, but an empty product id makes isShown match no record unless the
    // override is on, and the override is turned off next.
    m_devices.setImageIds(m_image_product_id, m_image_vendor_id);

    m_devices.setMatchingOverride(false);
    deselectAllDevices();
    m_devices.refresh();
    emit enableSelectAllButtons(true);

    emit guiUpdateFileInfo(QStringLiteral("<EMPTY>"), QString(), QString(), QString());
    emit updateStatus(QString());
    emit enableSelectAllButtons(false);
    emit enableBackButton(false);
    emit enableStartUpdateButton(false);
    emit enableCancelUpdateButton(false);
    emit clearProgressValues();

    // Asked for last, after the table, texts and buttons have been reset.
    emit restartNetwork();
}

void UpdateRun::showBox(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, m_dialog_parent);
    m_prompts.runModal(box);
}

}  // namespace kolvo
