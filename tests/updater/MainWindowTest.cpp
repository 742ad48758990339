// The update utility's window on a controller with nothing answering.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "FakePrompts.h"
#include "NetworkInterfaceDialog.h"
#include "TestImages.h"
#include "updater/MainWindow.h"
#include "updater/Settings.h"
#include "updater/VireoDevice.h"
#include "updater/VireoDevices.h"
#include "updater/VireoTftp.h"
#include "updater/VireoThreads.h"

namespace {

using kolvo::VireoDevice;

// Drives the updater's main window on a controller whose devices never answer, and checks its
// buttons, prompts and close handling. Each test first calls build, which writes the stored
// interface and an optional debug flag into the settings file, then constructs the window with
// short push timings and FakePrompts in place of real dialogs. loadImage and the two add helpers
// then put state straight into the controller: an image through the load action, and device
// records appended to the device table already marked identified. Widgets are read through form(),
// and FakePrompts records every box it is shown and returns what its answer function gives.
class UpdaterWindow : public ::testing::Test {
protected:
    UpdaterWindow() {
        // Runs before any settings are opened, so the file written by build and read by the window
        // lives under the temporary directory, which is removed with the fixture.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    }

    // An invalid interface leaves the key unset, which is how the first test gets a first start.
    // Debug is only ever written as true, so a later build in the same fixture keeps it on.
    void build(const QVariant& interface, bool debug = false) {
        QSettings settings(kolvo::settingsFilePath(), QSettings::IniFormat);
        if (interface.isValid()) {
            settings.setValue(QStringLiteral("network/interface"), interface);
        }
        if (debug) {
            settings.setValue(QStringLiteral("MODE/debug"), true);
        }
        // Writes the file before the window's constructor reads it.
        settings.sync();
        kolvo::VireoThreadsTiming timing;
        timing.first_refresh_ms = -1;
        timing.refresh_pause_ms = 0;
        // Push waits are cut to tens of milliseconds with three retries, so a device that never
        // acknowledges is given up on quickly. The close test depends on this to see the run end
        // within its 5 s wait.
        timing.push.command_pause_ms = 20;
        timing.push.ack_timeout_ms = 100;
        timing.push.resend_pause_ms = 10;
        timing.push.end_pause_ms = 10;
        timing.push.retry_limit = 3;
        // Held in a unique_ptr so a test can reset it and build again with other settings, as the
        // debug loop does.
        m_window = std::make_unique<kolvo::MainWindow>(nullptr, m_prompts, timing);
    }

    // Loads an image for the "Corvanti" product 10122550007 through "Load Firmware Image".
    void loadImage() {
        // FakePrompts hands file_name back in place of the file dialog, so it must be set before
        // the action is triggered.
        m_prompts.file_name =
            writeFile(m_dir.filePath(QStringLiteral("fw_test.bin")), testImage(1000, testHeader()));
        ui().actionLoad_FWImage->trigger();
        // Fails if the load left the controller's run with no image path.
        ASSERT_FALSE(m_window->controller()->updateRun().imagePath().isEmpty());
    }

    // An identified "Solano" module the test image fits; nothing answers at its address.
    VireoDevice* addFittingModule(const QString& name, const QString& address) {
        kolvo::VireoDevices& table = *m_window->controller()->getVireoDevices();
        auto* device = new VireoDevice;
        device->setName(name);
        table.appendDevice(device);
        // Only the fitting module gets an address. The foreign one has none.
        device->setIpAddress(QHostAddress(address));
        device->setVireoModel(QStringLiteral("Solano 2-A"));
        // Product and vendor match the test image's header, so the window lists this row and
        // counts it as updateable.
        device->setProductId("10122550007");
        device->setVendorId(QStringLiteral("Corvanti"));
        device->setCommandPath(2);
        device->setPollState(VireoDevice::kPollIdentified);
        // Called after every field is set, so the table's rows and the window's buttons are worked
        // out from the finished record.
        table.refresh();
        return device;
    }

    // An identified "Solano" module the loaded image does not fit.
    void addForeignModule(const QString& name) {
        kolvo::VireoDevices& table = *m_window->controller()->getVireoDevices();
        auto* device = new VireoDevice;
        device->setName(name);
        table.appendDevice(device);
        device->setVireoModel(QStringLiteral("Solano 2-A"));
        // Product id and vendor differ from the image's, so the row stays out of the table's rows
        // unless the match override is on. The override test sees rowCount go from 0 to 1.
        device->setProductId("99");
        device->setVendorId(QStringLiteral("Other"));
        device->setCommandPath(2);
        device->setPollState(VireoDevice::kPollIdentified);
        table.refresh();
    }

    const kolvo::MainWindowForm& ui() const { return m_window->form(); }

    QTemporaryDir m_dir;
    FakePrompts m_prompts;
    std::unique_ptr<kolvo::MainWindow> m_window;
};

TEST_F(UpdaterWindow, FirstStartAsksForTheInterface) {
    build(QVariant());
    EXPECT_TRUE(m_window->interfaceDialog()->isVisible());
}

TEST_F(UpdaterWindow, ChoosingTheStoredInterfaceAgainChangesNothing) {
    build(1);
    EXPECT_FALSE(m_window->interfaceDialog()->isVisible());
    const int chosen = m_window->interfaceDialog()->getSelectedIndex();
    QSettings(kolvo::settingsFilePath(), QSettings::IniFormat)
        .setValue(QStringLiteral("network/interface"), chosen);
    QSignalSpy restarted(m_window->controller(), &kolvo::VireoThreads::vireoThreadsRefreshed);
    m_window->netIfDialogResult(1);
    m_window->netIfDialogResult(0);
    EXPECT_EQ(restarted.count(), 0);
}

TEST_F(UpdaterWindow, AboutRunsModally) {
    build(1);
    ui().actionAbout->trigger();
    ASSERT_EQ(m_prompts.shown.size(), 1u);
}

TEST_F(UpdaterWindow, OverrideLeavesSelectAllUsableOnlyInDebugMode) {
    // The false round must run first, because build never clears MODE/debug once the true round
    // has written it.
    for (bool debug : {false, true}) {
        build(1, debug);
        EXPECT_EQ(ui().lbl_ProductID->isHidden(), !debug);
        EXPECT_EQ(ui().product_id_label->isHidden(), !debug);
        addForeignModule(QStringLiteral("F"));
        EXPECT_EQ(m_window->controller()->getVireoDevices()->rowCount(), 0);
        // Calls the same entry point an image load uses, so the override click can be seen to
        // decide on its own whether the buttons stay usable.
        m_window->enableSelectAllButtons(true);  // as an image load asks
        ui().overrideDeviceMatchcheckBox->click();
        EXPECT_EQ(m_window->controller()->getVireoDevices()->rowCount(), 1);
        EXPECT_EQ(ui().select_all_pushButton->isEnabled(), debug) << debug;
        EXPECT_EQ(ui().deselect_all_pushButton->isEnabled(), debug) << debug;
        EXPECT_TRUE(ui().overrideDeviceMatchcheckBox->isEnabled());
        // Destroys the window before the next build, so each round starts with a new controller
        // and an empty table.
        m_window.reset();
    }
}

// Loaded before any device is identified: the buttons follow the rows as they come, within
// the window's rules.
TEST_F(UpdaterWindow, SelectAllFollowsTheRowsAfterAnEarlyLoad) {
    build(1);
    loadImage();
    EXPECT_FALSE(ui().select_all_pushButton->isEnabled());
    EXPECT_FALSE(ui().deselect_all_pushButton->isEnabled());
    addForeignModule(QStringLiteral("F"));
    EXPECT_FALSE(ui().select_all_pushButton->isEnabled());
    addFittingModule(QStringLiteral("A"), QStringLiteral("192.0.2.11"));
    EXPECT_TRUE(ui().select_all_pushButton->isEnabled());
    EXPECT_TRUE(ui().deselect_all_pushButton->isEnabled());

    // Outside debug mode the override keeps them off, whatever rows come.
    ui().overrideDeviceMatchcheckBox->click();
    addFittingModule(QStringLiteral("B"), QStringLiteral("192.0.2.12"));
    EXPECT_FALSE(ui().select_all_pushButton->isEnabled());
    ui().overrideDeviceMatchcheckBox->click();
    EXPECT_TRUE(ui().select_all_pushButton->isEnabled());

    // What the controller asked last holds: off during a run, however the rows change.
    m_window->enableSelectAllButtons(false);
    // A fitting row would turn the buttons on in the checks above. Here they stay off, showing the
    // last enableSelectAllButtons(false) outranks the row rules.
    addFittingModule(QStringLiteral("C"), QStringLiteral("192.0.2.13"));
    EXPECT_FALSE(ui().select_all_pushButton->isEnabled());
    EXPECT_FALSE(ui().deselect_all_pushButton->isEnabled());
}

// Closing while a device is updated asks first: No keeps everything going; Yes cancels as
// "Cancel" does, and the window closes once the run has ended.
TEST_F(UpdaterWindow, ClosingDuringARunAsksAndCancelsOnYes) {
    build(1);
    // Shown, because the close checks rely on isVisible.
    m_window->show();
    loadImage();
    addFittingModule(QStringLiteral("A"), QStringLiteral("192.0.2.11"));
    addFittingModule(QStringLiteral("B"), QStringLiteral("192.0.2.12"));
    ui().select_all_pushButton->click();
    // The first box is the start confirmation. Yes lets the run begin.
    m_prompts.answer = [](QDialog&) { return int(QMessageBox::Yes); };
    ui().StartUpdate_pushButton->click();
    const kolvo::VireoTftp* pusher = m_window->controller()->updateRun().pusher();
    ASSERT_TRUE(pusher->isRunning());
    // A was added first, so the pusher is on A when the close questions come.
    ASSERT_EQ(pusher->currentDeviceName(), QStringLiteral("A"));

    // The question's default is No.
    std::vector<int> defaults;
    // Builds an answer function that returns the given button and, for each message box with a
    // default button, notes that default as a standard button. defaults outlives every prompt in
    // this test, so capturing it by reference is fine.
    const auto answer = [&defaults](int button) {
        return [&defaults, button](QDialog& dialog) {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            if (box && box->defaultButton()) {
                defaults.push_back(int(box->standardButton(box->defaultButton())));
            }
            return button;
        };
    };
    // Cleared so the count below covers only boxes shown from the first close onward.
    m_prompts.shown.clear();
    m_prompts.answer = answer(QMessageBox::No);
    EXPECT_FALSE(m_window->close());
    ASSERT_EQ(m_prompts.shown.size(), 1u);
    EXPECT_EQ(m_prompts.shown[0].title, kolvo::MainWindow::kTitle);
    EXPECT_EQ(m_prompts.shown[0].text, QStringLiteral("The firmware of A is being updated."));
    EXPECT_EQ(m_prompts.shown[0].informative,
              QStringLiteral("Cancel the update and close when it has ended?"));
    EXPECT_EQ(defaults, std::vector<int>{QMessageBox::No});
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_TRUE(pusher->isRunning());
    QTest::qWait(50);
    // After 50 ms the No answer has still not started a cancel.
    EXPECT_NE(ui().statusbar->currentMessage(), QStringLiteral("Canceling operations"));

    m_prompts.answer = answer(QMessageBox::Yes);
    // Yes does not close at once. close() returns false and the window waits for the run to end.
    EXPECT_FALSE(m_window->close());
    EXPECT_EQ(ui().statusbar->currentMessage(), QStringLiteral("Canceling operations"));
    EXPECT_TRUE(m_window->isVisible());
    std::vector<bool> visible_at_end;
    // Records whether the window is visible when finishedUpdates is emitted. A single true shows
    // the window hides only after that signal, not before it.
    QObject::connect(pusher, &kolvo::VireoTftp::finishedUpdates, m_window.get(),
                     [&] { visible_at_end.push_back(m_window->isVisible()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->isVisible(); }, 5000));
    EXPECT_EQ(visible_at_end, std::vector<bool>{true});
    EXPECT_FALSE(pusher->isRunning());
    // A was abandoned after its tries; B was never started.
    EXPECT_EQ(m_prompts.shown.size(), 3u);
    EXPECT_EQ(ui().statusbar->currentMessage(),
              QStringLiteral("Update(s) have completed, click continue or close application"));
}

}  // namespace
