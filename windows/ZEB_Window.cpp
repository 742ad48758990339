/*
 * Drives the device window for one attached device: setDevice resets any work, points the
 * transport at the device and reads it back in full, then a timer polls it while it stays
 * attached. Reads are chained through readsteps::run, with m_syncing and m_periodic_round marking
 * a full read or a poll round in flight so rounds never overlap. The same window vets and starts
 * firmware pushes through VireoTftp, keeping m_busy set while one runs so polling pauses.
 */
#include "ZEB_Window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>

#include "FirmwareFit.h"
#include "Prompts.h"
#include "VireoDevice.h"
#include "WidgetLoading.h"
#include "ZEBPluginForm.h"

namespace {

constexpr double kPinkNoiseMin = -88;
constexpr double kPinkNoiseMax = 6;

}  // namespace

QString ZEB_Window::settingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Corvantix ZEB Control/settings.ini");
}

ZEB_Window::ZEB_Window(QWidget* parent, Prompts* prompts, const ZEB_WindowTiming& timing)
    : QDialog(parent),
      m_timing(timing),
      m_prompts(prompts ? *prompts : Prompts::standard()),
      m_form(std::make_unique<ZEBPluginForm>()),
      m_transport(timing.reply_wait_ms, timing.local_port),
      m_settings(settingsPath(), QSettings::IniFormat) {
    // Registering the pointer type lets queued connections carry VireoDevice* arguments.
    qRegisterMetaType<VireoDevice*>("VireoDevice*");
    m_form->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    // The form has two page variants; each gets its own widget set, channel count and connections.
    for (int page = 0; page < 2; ++page) {
        m_sets[page].widgets = &m_form->variant(page);
        m_sets[page].numChannels = m_form->variant(page).numChannels;
        bindWidgetSet(m_sets[page]);
    }

    m_tftp = new VireoTftp(this, timing.tftp);
    connect(m_tftp, &VireoTftp::startingUpdate, this, &ZEB_Window::startingUpdate);
    connect(m_tftp, &VireoTftp::updateProgress, this, &ZEB_Window::updateProgress);
    connect(m_tftp, &VireoTftp::finishedUpdate, this, &ZEB_Window::finishedUpdate);
    connect(m_tftp, &VireoTftp::errorPerformingUpdate, this, &ZEB_Window::errorPerformingUpdate);

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &ZEB_Window::doPeriodicUpdates);
    m_store_wait = new QTimer(this);
    m_store_wait->setSingleShot(true);
    m_store_wait->setTimerType(Qt::PreciseTimer);
    connect(m_store_wait, &QTimer::timeout, this, &ZEB_Window::storeWaited);

    // The debug tab stays only when the settings file holds MODE/debug as true; a missing key
    // removes it from both pages.
    if (!m_settings.value(QStringLiteral("MODE/debug"), false).toBool()) {
        for (ZebWidgetSet& set : m_sets) {
            set.widgets->tabBar->removeTab(ZEBPluginForm::kDebugTabIndex);
        }
    }
}

ZEB_Window::~ZEB_Window() = default;

void ZEB_Window::bindWidgetSet(ZebWidgetSet& set) {
    FormVariant& w = *set.widgets;
    connect(w.identify, &QCheckBox::stateChanged, this, &ZEB_Window::setIdentifyState);
    connect(w.location, &QLineEdit::editingFinished, this, &ZEB_Window::locationChanged);
    connect(w.enable40W, &QCheckBox::stateChanged, this, &ZEB_Window::set40WEnable);
    if (w.ch1Slave) {
        connect(w.ch1Slave, &QCheckBox::stateChanged, this, &ZEB_Window::setFullCh1Slave);
        connect(w.ch2SlaveA, &QCheckBox::stateChanged, this, &ZEB_Window::setFullCh2SlaveA);
        connect(w.ch2SlaveB, &QCheckBox::stateChanged, this, &ZEB_Window::setFullCh2SlaveB);
    }
    if (w.singleInput) {
        connect(w.singleInput, &QRadioButton::clicked, this, &ZEB_Window::InputChannelTypeChanged);
        connect(w.twoChannelInput, &QRadioButton::clicked, this,
                &ZEB_Window::InputChannelTypeChanged);
    }

    set.pinkNoise.bind(w.pinkNoiseSlider, w.pinkNoiseSpin);
    set.pinkNoise.setRange(kPinkNoiseMin, kPinkNoiseMax);
    set.pinkNoise.setValue(0);
    connect(w.pinkNoiseEnable, &QCheckBox::stateChanged, this, &ZEB_Window::pinkNoiseEnableChanged);
    connect(&set.pinkNoise, &DoubleSpinnerSliderLink::valueChanged, this,
            &ZEB_Window::pinkNoiseLevelChanged);

    connect(w.recallDevicePreset, &QPushButton::clicked, this,
            &ZEB_Window::openPresetDialogLoadDevice);
    connect(w.saveDevicePreset, &QPushButton::clicked, this,
            [this] { openPresetDialogSaveDevice(); });
    connect(w.loadPresetFile, &QPushButton::clicked, this, &ZEB_Window::openPresetDialogLoadFile);
    connect(w.savePresetFile, &QPushButton::clicked, this, &ZEB_Window::openPresetDialogSaveFile);
    connect(w.applyDebugTesting, &QPushButton::clicked, this, &ZEB_Window::applyDebugParams);
    connect(w.triggerTest, &QPushButton::clicked, this, &ZEB_Window::manualDebugRun);
    connect(w.firmwareUpdate, &QPushButton::clicked, this,
            &ZEB_Window::handlePushBtnFirmwareUpdate);

    // Reset and Bypass are connected to every channel, so one click acts on all channels of the
    // page.
    for (int c = 0; c < set.numChannels; ++c) {
        ChannelUI& channel = set.channels[c];
        connect(w.resetEq, &QPushButton::clicked, &channel, &ChannelUI::resetEQ);
        connect(w.bypassEq, &QPushButton::clicked, &channel, &ChannelUI::bypassEQ);
        channel.bind(c, w.channels[c]);
        channel.connectTo(this);
    }
}

bool ZEB_Window::setDevice(VireoDevice* device) {
    // endWork runs before the switch so no poll, store wait or slot command of the previous device
    // carries over.
    endWork();
    m_device = device;
    m_transport.SetDevice(device);
    // Cleared here; sync treats m_current being set again after the page read as the device having
    // answered.
    m_current = nullptr;
    if (!device) {
        return false;
    }
    m_periodic_wanted = true;
    sync([this, device](bool attached) {
        // m_periodic_wanted is checked when the read ends, not when it starts: a
        // stopPeriodicUpdates call made meanwhile, as the batch window makes right after
        // setDevice, keeps the timer off.
        if (attached && m_periodic_wanted) {
            m_timer->start(m_timing.update_interval_ms);
        }
        if (!attached) {
            // The transport is detached from a device that did not answer, while m_device still
            // names it.
            m_transport.SetDevice(nullptr);
        }
        emit attachFinished(device, attached);
    });
    return true;
}

void ZEB_Window::endWork() {
    m_timer->stop();
    m_periodic_wanted = false;
    m_syncing = false;
    m_periodic_round = false;
    m_store_wait->stop();
    // m_busy is cleared only when a slot command set it; a firmware push keeps it.
    if (m_slot_command) {
        m_slot_command = false;
        m_busy = false;
    }
}

void ZEB_Window::stopPeriodicUpdates() {
    m_timer->stop();
    m_periodic_wanted = false;
}

bool ZEB_Window::isIdle() const {
    return m_transport.PendingRequests() == 0 && !m_syncing && !m_periodic_round && !m_slot_command;
}

void ZEB_Window::closeEvent(QCloseEvent*) {
    emit zebPluginClosed();
}

void ZEB_Window::reject() {
    // Rejecting goes through close, so closeEvent emits zebPluginClosed.
    close();
}

void ZEB_Window::syncToDevice() {
    sync(nullptr);
}

// The device's page first; without one nothing else is read.
void ZEB_Window::sync(Next done) {
    m_syncing = true;
    // The step results are ignored: done gets only whether a page was found, true even when later
    // reads failed.
    const auto finish = [this, done](bool) {
        m_syncing = false;
        if (done) {
            done(m_current != nullptr);
        }
    };
    readDeviceInfo([this, finish](bool) {
        if (!m_current) {
            finish(false);
            return;
        }
        updateAmpStatus();
        std::vector<readsteps::Step> steps = {
            [this](Next next) { readAmpConfig(next); },
            [this](Next next) { readDebugStatus(next); },
        };
        // The channel reads follow the page's own channel count.
        for (int c = 0; c < m_current->numChannels; ++c) {
            steps.push_back([this, c](Next next) { readChannel(c, next); });
        }
        steps.push_back([this](Next next) { readPinkNoise(next); });
        steps.push_back([this](Next next) { readInputType(next); });
        // With stop_at_failure false every read is tried in turn, even after an earlier one fails.
        readsteps::run(std::move(steps), false, finish);
    });
}

// One round at a time, and none while the device is read back in full or is busy.
void ZEB_Window::doPeriodicUpdates() {
    // A tick that lands while a round, a full read or a firmware push is under way is dropped, not
    // queued.
    if (m_busy || m_syncing || m_periodic_round) {
        return;
    }
    m_periodic_round = true;
    readDeviceInfo([this](bool) {
        if (!m_current) {
            // No page read means no round; the device is not reported as lost here.
            m_periodic_round = false;
            return;
        }
        // updateAmpStatus answers at once, its return value standing as the step's result.
        readsteps::run({
                           [this](Next next) { next(updateAmpStatus()); },
                           [this](Next next) { readAmpConfig(next); },
                           [this](Next next) { readMeters(next); },
                           [this](Next next) { readDebugMeasured(next); },
                       },
                       true, [this](bool answered) {
                           // With stop_at_failure the first unanswered read ends the round, and
                           // answered is false.
                           m_periodic_round = false;
                           if (!answered) {
                               noLongerResponding();
                           }
                       });
    });
}

void ZEB_Window::noLongerResponding() {
    // Stop first, so failures cannot stack boxes while this one is up.
    m_timer->stop();
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("ZEB Plugin"));
    box.setText(QStringLiteral("Device is no longer responding this window will be closed."));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    m_prompts.runModal(box);
    emit zebPluginClosed();
}

void ZEB_Window::handlePushBtnFirmwareUpdate() {
    const QString path = m_prompts.openFileName(this, QStringLiteral("Select binary image file"),
                                                QDir::homePath(), QStringLiteral("bin (*.bin)"));
    // Short-circuit order: a cancelled dialog or a push already running never opens the file.
    if (!path.isEmpty() && !m_tftp->isBusy() && imageFitsDevice(path)) {
        m_tftp->start(m_device, path);
    }
}

// Reads the image's header before anything is sent: a file shorter than the header is refused,
// and one made for another product or vendor goes only when the user says so. A file that
// cannot be read is left to the push, which fails at once.
bool ZEB_Window::imageFitsDevice(const QString& path) {
    QFile file(path);
    // With no device there are no ids to compare, so the check passes.
    if (!m_device || !file.open(QIODevice::ReadOnly)) {
        return true;
    }
    // Only the header's bytes are read; a shorter file yields fewer, which check reports as
    // TooShort.
    const QByteArray head = file.read(FirmwareFit::headerSize());
    file.close();
    const FirmwareFit fit =
        FirmwareFit::check(head, m_device->getProductId(), m_device->getManufacturer());
    const QString title = QStringLiteral("Firmware Update");
    switch (fit.verdict) {
        case FirmwareFit::Verdict::Fits:
            return true;
        case FirmwareFit::Verdict::TooShort: {
            QMessageBox box(QMessageBox::Warning, title,
                            QStringLiteral("\"%1\" is not a firmware image.").arg(path),
                            QMessageBox::Ok, this);
            box.setInformativeText(QStringLiteral("It holds %1 bytes, fewer than the %2 bytes of "
                                                  "an image's header. Nothing was sent.")
                                       .arg(head.size())
                                       .arg(FirmwareFit::headerSize()));
            m_prompts.runModal(box);
            return false;
        }
        case FirmwareFit::Verdict::Differs: {
            QMessageBox box(
                QMessageBox::Warning, title,
                QStringLiteral("The image is not made for %1.").arg(m_device->getName()),
                QMessageBox::Yes | QMessageBox::No, this);
            box.setInformativeText(fit.differences.join(QLatin1Char('\n')) +
                                   QStringLiteral("\n\nUpdate the device with it anyway?"));
            // No is the default, so Enter does not push a mismatched image.
            box.setDefaultButton(QMessageBox::No);
            return m_prompts.runModal(box) == QMessageBox::Yes;
        }
    }
    // Reached only for a verdict value outside the three cases.
    return false;
}

void ZEB_Window::setFirmwareButtonsEnabled(bool enabled) {
    for (ZebWidgetSet& set : m_sets) {
        set.widgets->firmwareUpdate->setEnabled(enabled);
    }
}

void ZEB_Window::startingUpdate(VireoDevice*) {
    // m_busy pauses polling rounds for the length of the push.
    m_busy = true;
    setFirmwareButtonsEnabled(false);
    m_update_box.setWindowTitle(QStringLiteral("Pleas Wait..."));
    m_update_box.setText(QStringLiteral("Please wait while the image is being updated..."));
    m_update_box.setStandardButtons(QMessageBox::NoButton);
    // Shown rather than run modally: the box stays up without blocking while the transfer reports
    // back.
    m_update_box.show();
}

void ZEB_Window::updateProgress(VireoDevice*, int, int) {}

void ZEB_Window::showUpdateResult(const QString& title, const QString& text) {
    // The waiting box is hidden first, then reused as the modal result box with an Ok button.
    m_update_box.hide();
    m_update_box.setWindowTitle(title);
    m_update_box.setText(text);
    m_update_box.setStandardButtons(QMessageBox::Ok);
    m_update_box.setDefaultButton(QMessageBox::Ok);
    m_prompts.runModal(m_update_box);
}

void ZEB_Window::finishedUpdate(VireoDevice*) {
    showUpdateResult(QStringLiteral("Update Finished..."),
                     QStringLiteral("Firmware Update is complete.\n"
                                    "The Plugin window, will close.\n"
                                    "Please cycle power on the unit before\n"
                                    "opening the plugin for this device."));
    // close goes through closeEvent, so zebPluginClosed is emitted once the user has dismissed the
    // result.
    close();
    m_busy = false;
    setFirmwareButtonsEnabled(true);
}

void ZEB_Window::errorPerformingUpdate(VireoDevice*) {
    showUpdateResult(QStringLiteral("Update Failed..."),
                     QStringLiteral("Firmware Update has failed.\n"
                                    "Please try the update again..."));
    // On failure the window stays open and the update button is enabled again for a retry.
    m_busy = false;
    setFirmwareButtonsEnabled(true);
}
