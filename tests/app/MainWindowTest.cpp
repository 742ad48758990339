/*
 * Drives the main window through its interface dialog, its device table, its device window and a
 * loader window. Each test builds a MainWindow on RecordingDrivers, which count driver starts and
 * keep the last interface index. FakePrompts records every box shown and answers it, and
 * sim::FakeDevice peers answer at loopback addresses. Records are put into the window's
 * VireoDevices directly, so no discovery runs, and the table is clicked through QTest at each
 * row's centre. Settings live under a temporary XDG_CONFIG_HOME, and storeInterface must run
 * before makeWindow for the window to start without showing the dialog.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

#include "DevList.h"
#include "FakeDevice.h"
#include "FakePrompts.h"
#include "MainWindow.h"
#include "MdslLoaders.h"
#include "Mdsl_Window.h"
#include "NetworkInterfaceDialog.h"
#include "PresetValues.h"
#include "RecordingDrivers.h"
#include "VireoDevice.h"
#include "VireoDevices.h"
#include "VireoThreads.h"

namespace {

// The namespace holds zeb0 (192.0.2.1) and its peer zeb0-p (192.0.2.2).
int indexOf(const char* name) {
    // Gives the kernel's index for the named interface; the tests compare it with the index the
    // drivers were started on and with the combo box's item data.
    return QNetworkInterface::interfaceIndexFromName(QString::fromLatin1(name));
}

// Key of the saved interface index in the INI file at ZEB_Window::settingsPath(); storeInterface
// writes it and storedInterface reads it back.
const QString kInterfaceKey = QStringLiteral("network/interface");

// Keeps the device window's reply wait and update interval short, so the tests that open it finish
// quickly.
ZEB_WindowTiming windowTiming() {
    ZEB_WindowTiming timing;
    timing.reply_wait_ms = 30;
    timing.update_interval_ms = 50;
    return timing;
}

// No refresh of its own after construction, no pause (a refresh starts again at once), and
// the command socket off port 6, so the device window has it.
VireoThreadsTiming controllerTiming() {
    VireoThreadsTiming timing;
    timing.first_refresh_ms = -1;
    timing.refresh_pause_ms = 0;
    timing.local_port = 0;
    return timing;
}

// A main window on a driver set of the test's own, its settings in a temporary folder.
class MainWindowTest : public ::testing::Test {
protected:
    // m_config is declared first, so the temporary folder already exists when XDG_CONFIG_HOME is
    // pointed at it, before any window touches its settings.
    MainWindowTest() { qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8()); }

    // The window goes first, while the prompts, fake devices and settings folder it was given or
    // may use still exist.
    ~MainWindowTest() override { m_main.reset(); }

    // Saves the index as if chosen earlier, so a window made afterwards starts its drivers on it
    // without showing the dialog.
    void storeInterface(int index) {
        QSettings settings(ZEB_Window::settingsPath(), QSettings::IniFormat);
        settings.setValue(kInterfaceKey, index);
    }

    QVariant storedInterface() const {
        return QSettings(ZEB_Window::settingsPath(), QSettings::IniFormat).value(kInterfaceKey);
    }

    // m_drivers is taken before ownership moves into the window and is valid only while m_main
    // lives; a second call replaces both the window and the pointer.
    void makeWindow() {
        auto drivers = std::make_unique<RecordingDrivers>();
        m_drivers = drivers.get();
        m_main = std::make_unique<MainWindow>(nullptr, &m_prompts, windowTiming(),
                                              controllerTiming(), std::move(drivers));
    }

    // An identified record, as the controller leaves it, with a fake device at its address.
    VireoDevice* addDevice(const char* name, const char* address) {
        // Fakes are kept by name, so adding the same name again, as after a close empties the
        // list, reuses the running fake and keeps its log.
        auto& fake = m_fakes[name];
        if (!fake) {
            fake = std::make_unique<sim::FakeDevice>(address);
            qz_msgs::system_t system;
            system.set_location("Stage");
            fake->setSystem(system);
            // A fake that fails to start fails the test, but the record is still added.
            EXPECT_TRUE(fake->start());
        }
        auto* record = new VireoDevice;
        record->setName(QString::fromLatin1(name));
        record->setIpAddress(QHostAddress(QString::fromLatin1(address)));
        record->setManufacturer(QStringLiteral("Corvanti"));
        record->setModelName(QStringLiteral("ZEB-2X100"));
        record->setProductId(QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
        record->setLocation(QStringLiteral("Stage"));
        record->setMacAddress(QStringLiteral("00:1d:c1:00:00:0a"));
        // The poll state is set only once the record is listed, and a single change signal then
        // lets the table show the whole record.
        m_main->getVireoDevices()->appendDevice(record);
        record->setPollState(8);
        m_main->getVireoDevices()->emitVireoDevicesChanged();
        return record;
    }

    QTableView* table() const {
        return m_main->findChild<QTableView*>(QStringLiteral("tableView"));
    }

    // Finds the row whose column 1 shows the name and returns the centre of its column 2 cell in
    // viewport coordinates, which is where the clicks are aimed; an unknown name records a failure
    // and gives a null point.
    QPoint rowCentre(const QString& name) const {
        QAbstractItemModel* model = table()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 1).data().toString() == name) {
                return table()->visualRect(model->index(row, 2)).center();
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return {};
    }

    void click(const char* name, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(table()->viewport(), button, {}, rowCentre(QString::fromLatin1(name)));
    }

    // The single click selects the row first, then the double click lands on the same point.
    void doubleClick(const char* name) {
        const QPoint at = rowCentre(QString::fromLatin1(name));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, at);
    }

    // Runs the event loop until the device window opened or a box said it could not.
    bool windowOpened() {
        // The wait stops as soon as any box has been shown, and visibility is checked again after
        // it, so a failure box makes this false at once instead of after 30 s.
        return QTest::qWaitFor(
                   [&] { return m_main->getZEB_Window()->isVisible() || !m_prompts.shown.empty(); },
                   30000) &&
               m_main->getZEB_Window()->isVisible();
    }

    // Reads the selection flags of the records themselves, not the view, in list order.
    QStringList selected() const {
        QStringList names;
        for (VireoDevice* device : m_main->getVireoDevices()->getDevices()) {
            if (device->isSelected()) {
                names << device->getName();
            }
        }
        return names;
    }

    // A failed ASSERT here ends only this helper; gtest still marks the test failed.
    void showWindow() {
        m_main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
    }

    QTemporaryDir m_config;
    FakePrompts m_prompts;
    // One fake per device name for the whole test, so its datagram log survives closes and
    // re-adds.
    std::map<std::string, std::unique_ptr<sim::FakeDevice>> m_fakes;
    RecordingDrivers* m_drivers = nullptr;
    std::unique_ptr<MainWindow> m_main;
};

// With nothing saved, the dialog is up at once and the drivers have already started on its
// preselected interface; cancelling writes no settings file and starts nothing more.
TEST_F(MainWindowTest, FirstStartShowsTheDialogAndCancelWritesNothing) {
    makeWindow();
    NetworkInterfaceDialog* dialog = m_main->networkInterfaceDialog();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(m_drivers->last_interface, dialog->getSelectedIndex());
    dialog->reject();
    EXPECT_FALSE(QFile::exists(ZEB_Window::settingsPath()));
    EXPECT_EQ(m_drivers->starts, 1);
}

// The stored interface, and what choosing an entry in the dialog does with it.
TEST_F(MainWindowTest, ChoosingAnInterfaceStoresAndRestartsOnlyOnChange) {
    // starts is the number of driver starts expected after the choice is accepted: choosing the
    // saved interface keeps the one start, choosing the peer restarts.
    struct Case {
        const char* chosen;
        int starts;
    };
    for (const Case& c : {Case{"zeb0", 1}, Case{"zeb0-p", 2}}) {
        SCOPED_TRACE(c.chosen);
        storeInterface(indexOf("zeb0"));
        makeWindow();
        NetworkInterfaceDialog* dialog = m_main->networkInterfaceDialog();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(m_drivers->last_interface, indexOf("zeb0"));
        const QDateTime written = QFileInfo(ZEB_Window::settingsPath()).lastModified();
        // Lets a rewrite of the settings file get a later modification time than written.
        QTest::qWait(20);
        auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("comboBox"));
        combo->setCurrentIndex(combo->findData(indexOf(c.chosen)));
        dialog->accept();
        EXPECT_EQ(storedInterface().toInt(), indexOf(c.chosen));
        EXPECT_EQ(m_drivers->starts, c.starts);
        EXPECT_EQ(m_drivers->last_interface, indexOf(c.chosen));
        // The file is expected to be rewritten exactly when the interface changed.
        EXPECT_EQ(QFileInfo(ZEB_Window::settingsPath()).lastModified() == written, c.starts == 1);
        // This case's window is gone before the next case saves zeb0 again and builds a new one.
        m_main.reset();
    }
}

TEST_F(MainWindowTest, AClickSelectsExactlyOneDeviceAndARightClickNone) {
    storeInterface(indexOf("zeb0"));
    makeWindow();
    // Added out of order; the table is expected to list them by name, with AMP-A first.
    addDevice("AMP-C", "127.0.0.4");
    addDevice("AMP-A", "127.0.0.2");
    addDevice("AMP-B", "127.0.0.3");
    showWindow();
    ASSERT_EQ(table()->model()->rowCount(), 3);
    EXPECT_EQ(table()->model()->index(0, 1).data().toString(), QStringLiteral("AMP-A"));

    // Each left click leaves only the clicked device selected, whatever was selected before.
    for (const char* name : {"AMP-B", "AMP-C", "AMP-A"}) {
        click(name);
        EXPECT_EQ(selected(), QStringList{QString::fromLatin1(name)});
    }
    // A right click on a row clears the selection both in the records and in the view.
    click("AMP-B", Qt::RightButton);
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_TRUE(table()->selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(MainWindowTest, ADoubleClickOpensTheClickedDevice) {
    storeInterface(indexOf("zeb0"));
    makeWindow();
    addDevice("AMP-A", "127.0.0.2");
    addDevice("AMP-B", "127.0.0.3");
    showWindow();
    // Opening talks only to the clicked device: AMP-B's fake logs datagrams, AMP-A's logs none.
    doubleClick("AMP-B");
    EXPECT_TRUE(windowOpened());
    EXPECT_TRUE(m_prompts.shown.empty());
    EXPECT_FALSE(m_fakes["AMP-B"]->log().empty());
    EXPECT_TRUE(m_fakes["AMP-A"]->log().empty());
}

TEST_F(MainWindowTest, ASilentDeviceFailsToOpen) {
    storeInterface(indexOf("zeb0"));
    makeWindow();
    addDevice("AMP-A", "127.0.0.2");
    // The fake answers nothing, so the open fails with exactly one box carrying that title and
    // text.
    m_fakes["AMP-A"]->setSilent(true);
    showWindow();
    doubleClick("AMP-A");
    EXPECT_FALSE(windowOpened());
    ASSERT_EQ(m_prompts.shown.size(), 1u);
    EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("ZEB Plugin"));
    EXPECT_EQ(m_prompts.shown[0].text, QStringLiteral("Failed to open the device."));
}

// Closing the device window detaches it (Qt closes the socket) and restarts discovery; the
// next device opened still hears from port 6.
TEST_F(MainWindowTest, DevicesOpenedInTurnHearFromPort6) {
    storeInterface(indexOf("zeb0"));
    makeWindow();
    showWindow();
    for (const char* name : {"AMP-A", "AMP-B"}) {
        // Both records are added again on every turn, since closing the device window empties the
        // list; the fakes behind them are reused.
        addDevice("AMP-A", "127.0.0.2");
        addDevice("AMP-B", "127.0.0.3");
        doubleClick(name);
        ASSERT_TRUE(windowOpened()) << name;
        m_main->getZEB_Window()->close();
        EXPECT_FALSE(m_main->getZEB_Window()->isVisible());
        EXPECT_TRUE(m_main->getVireoDevices()->getDevices().isEmpty());
    }
    // One start when the window was made and one after each of the two closes.
    EXPECT_EQ(m_drivers->starts, 3);
    for (const char* name : {"AMP-A", "AMP-B"}) {
        const auto log = m_fakes[name]->log();
        ASSERT_FALSE(log.empty()) << name;
        // Every datagram either fake logged came from port 6, including those sent after the first
        // window's socket was closed.
        for (const sim::LoggedDatagram& datagram : log) {
            EXPECT_EQ(datagram.from_port, 6) << name;
        }
    }
}

// While a loader runs, the device window is the loader's: a double click opens nothing.
TEST_F(MainWindowTest, NothingOpensWhileALoaderRuns) {
    storeInterface(indexOf("zeb0"));
    makeWindow();
    VireoDevice* first = addDevice("AMP-A", "127.0.0.2");
    addDevice("AMP-B", "127.0.0.3");
    // Both fakes report full bandwidth and carry deviceDsp(); the preset file written next holds
    // richPreset(), and its path is given to the prompts.
    for (auto& [name, fake] : m_fakes) {
        qz_msgs::system_t system;
        system.set_full_bandwidth(true);
        fake->setSystem(system);
        fake->setDsp(deviceDsp());
    }
    const QString file = m_config.filePath(QStringLiteral("hall.pset"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(presetFile(richPreset()));
    out.close();
    m_prompts.file_name = file;

    // Opens a loader over the two listed devices; selecting all of them and preset index 1 prepare
    // the run.
    m_main->mdslWindowShow();
    Mdsl_Window* loader = m_main->loaders()->current();
    ASSERT_TRUE(loader);
    ASSERT_EQ(loader->devList()->rowCount(), 2);
    loader->findChild<QPushButton*>(QStringLiteral("select_all_pushButton"))->click();
    loader->findChild<QComboBox*>(QStringLiteral("preset_comboBox"))->setCurrentIndex(1);

    // The run's closing box is up while the run still counts as running.
    std::vector<bool> opened;
    // The callback runs while each box is up; on the Info box it tries to open the device window
    // and notes whether it became visible. Every box is answered Ok.
    m_prompts.answer = [&](QDialog& box) {
        if (box.windowTitle() == QStringLiteral("Info")) {
            m_main->openZEB_Window(first);
            opened.push_back(m_main->getZEB_Window()->isVisible());
        }
        return int(QMessageBox::Ok);
    };
    loader->findChild<QPushButton*>(QStringLiteral("start_pushButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 10000));
    // One Info box came up, and the open tried during it was refused.
    EXPECT_EQ(opened, std::vector<bool>{false});

    m_prompts.answer = [](QDialog&) { return int(QMessageBox::Ok); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_main->loaders()->anyRunning(); }, 2000));
    // The earlier boxes are cleared, since windowOpened stops waiting as soon as any box has been
    // shown.
    m_prompts.shown.clear();
    m_main->openZEB_Window(first);
    EXPECT_TRUE(windowOpened());
}

// Leaves an image of the window with a row of each light and one selected, for looking at.
TEST_F(MainWindowTest, Screenshot) {
    storeInterface(indexOf("zeb0"));
    makeWindow();
    addDevice("ZEB-AMP-01", "127.0.0.2");
    // These two rows differ from the plain ones in poll state and in amplifier status.
    addDevice("ZEB-AMP-02", "127.0.0.3")->setPollState(3);
    addDevice("ZEB-AMP-03", "127.0.0.4")->setAmpStatus1(1);
    addDevice("ZEB-AMP-04", "127.0.0.5");
    showWindow();
    click("ZEB-AMP-04");
    ASSERT_EQ(selected(), QStringList{QStringLiteral("ZEB-AMP-04")});
    // ZEB_SCREENSHOT_DIR comes from the build; the folder is made if it does not exist.
    const QDir folder(QStringLiteral(ZEB_SCREENSHOT_DIR));
    ASSERT_TRUE(folder.exists() || QDir().mkpath(folder.path()));
    EXPECT_TRUE(m_main->grab().save(folder.filePath(QStringLiteral("main_window.png"))));
}

}  // namespace
