/*
 * Drives the multi-device preset loader window through its own widgets against one fake device per
 * kDevices entry, and checks what each fake receives, the rows' ticks, status and progress, the
 * prompts shown and the buttons' states. The Loader fixture builds the host, registers a record
 * per fake, writes the preset file, and starts the fakes in SetUp. Each test then opens a loader
 * through MdslLoaders, with FakePrompts answering the file dialog and the message boxes.
 * openLoader clears the fakes' logs and the prompt list, so later checks see only what the test
 * itself caused. Tests that react mid-run hook the list's modelReset signal, which fires as rows
 * change.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

#include "DevList.h"
#include "EventLoopWait.h"
#include "GuiStallMeter.h"
#include "HugeFile.h"
#include "MdslDev.h"
#include "MdslHost.h"
#include "MdslLoaders.h"
#include "Mdsl_Window.h"
#include "PresetValues.h"
#include "ProgressBarDelegate.h"
#include "StallLimit.h"
#include "VireoDevices.h"

namespace {

// Compared byte for byte with logged datagrams and text requests; each test that runs slot item 4
// expects exactly this one text command per served device.
const sim::Bytes kSavePreset3 = {0x53, 0x41, 0x56, 0x45, 0x50, 0x52, 0x45,
                                 0x53, 0x45, 0x54, 0x20, 0x33, 0x0D};
// Text of the closing warning box when at least one ticked device failed during a run.
const QString kFailed = QStringLiteral("One or more errors occurred while applying presets.");
// Base status bar text; a run appends "  In Progress..." and, on normal completion, "  Done...".
const QString kStatus = QStringLiteral("Multiple Device Preset Load...");

// The window that opens loaders: the device list and the one device window.
class TestHost : public QWidget, public MdslHost {
public:
    // The device window is made with no parent and owned here, so it lives as long as the host and
    // tests can call it directly after a run.
    TestHost(Prompts* prompts, const ZEB_WindowTiming& timing)
        : m_window(std::make_unique<ZEB_Window>(nullptr, prompts, timing)) {}

    // The loaders reach the device list and the single device window through these two overrides,
    // so tests can change m_devices behind a loader's back.
    VireoDevices* getVireoDevices() override { return &m_devices; }
    ZEB_Window* getZEB_Window() override { return m_window.get(); }

    // Public so tests can append, find and clear records without going through a loader.
    VireoDevices m_devices;
    std::unique_ptr<ZEB_Window> m_window;
};

// One row of test data: the same name and address go to a fake and to its record.
struct DeviceSpec {
    const char* name;
    const char* address;
    const char* model;
    const char* maker;
};

// Added in this order; the loader lists the first three, in name order.
const DeviceSpec kDevices[] = {
    {"AMP-C", "127.0.0.2", "ZEB-2X100", "Corvanti"},
    {"AMP-A", "127.0.0.3", "ZEB-2X100", "Corvanti"},
    {"AMP-D", "127.0.0.4", "ZEB-4X50", "Corvanti"},
    {"AMP-B", "127.0.0.5", "ZEB-2X100", "Corvanti"},
    {"AMP-E", "127.0.0.6", "ZEB-2X100", "Corvanti Audio"},
};

// Compares the whole datagram, so an extra or missing trailing byte makes the result false.
bool isText(const sim::LoggedDatagram& datagram, const sim::Bytes& text) {
    return datagram.bytes == text;
}

// Keeps only requests flagged as text, in the order the fake saw them; tests compare against
// one-element vectors, so a repeated or extra text command fails them.
std::vector<sim::Bytes> textCommandsOf(const sim::FakeDevice& fake) {
    std::vector<sim::Bytes> texts;
    for (const SeenRequest& request : requestsOf(fake)) {
        if (request.text) {
            texts.push_back(request.bytes);
        }
    }
    return texts;
}

// Builds the text command for a slot, e.g. slot 0 gives the characters "SAVEPRESET 0" followed by
// a carriage return.
sim::Bytes savePreset(int slot) {
    const std::string text = "SAVEPRESET " + std::to_string(slot) + "\r";
    return sim::Bytes(text.begin(), text.end());
}

// Fixture members are declared so that m_prompts and m_host exist before m_loaders, which is given
// their addresses.
class Loader : public ::testing::Test {
protected:
    // The host is built here with the fixture's prompts and the short window timing.
    Loader() : m_host(&m_prompts, WindowFixture::shortTiming()) {
        // Points the config folder at a per-test temporary folder, so anything the code writes
        // there goes away with the fixture.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // One system message with full bandwidth is given to every fake.
        qz_msgs::system_t system;
        system.set_full_bandwidth(true);
        for (const DeviceSpec& spec : kDevices) {
            // Each fake listens at its spec's address and is stored by name, which is how
            // fake("AMP-B") finds it.
            auto fake = std::make_unique<sim::FakeDevice>(spec.address);
            fake->setSystem(system);
            fake->setDsp(deviceDsp());
            m_fakes[spec.name] = std::move(fake);
            // A record with the same name, address, model and maker as its fake, added in kDevices
            // order.
            auto* record = new VireoDevice;
            record->setName(QString::fromLatin1(spec.name));
            record->setIpAddress(QHostAddress(QString::fromLatin1(spec.address)));
            record->setModelName(QString::fromLatin1(spec.model));
            record->setManufacturer(QString::fromLatin1(spec.maker));
            m_host.m_devices.appendDevice(record);
        }
        // The preset file is written once per fixture; tests that need a different one overwrite
        // this same path.
        m_file = m_dir.filePath(QStringLiteral("hall.pset"));
        QFile file(m_file);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(presetFile(richPreset()));
    }

    // Fakes start here rather than in the constructor so a failed start aborts the test with the
    // fake's name.
    void SetUp() override {
        for (auto& [name, fake] : m_fakes) {
            ASSERT_TRUE(fake->start()) << name;
        }
    }

    // Throws for a name not in kDevices, since map::at is used.
    sim::FakeDevice& fake(const char* name) { return *m_fakes.at(name); }

    // Opens a loader as the host does; the file dialog answers with the file at once, and the
    // file's devices are listed then, without any change announced by the device list.
    Mdsl_Window* openLoader() {
        // The fake file dialog answers with this path, so the loader reads the file while opening.
        m_prompts.file_name = m_file;
        // The spy proves the rows came from choosing the file, not from a device-list change
        // notice.
        QSignalSpy changes(&m_host.m_devices, &VireoDevices::vireoDevicesChanged);
        Mdsl_Window* loader = m_loaders.open();
        EXPECT_EQ(changes.count(), 0);
        EXPECT_EQ(loader->devList()->rowCount(), 3);
        // Logs and prompts are cleared so each test's checks see only traffic and boxes that
        // follow this point.
        for (auto& [name, fake] : m_fakes) {
            fake->clearLog();
        }
        m_prompts.shown.clear();
        return loader;
    }

    // Finds a button by object name; a missing one is reported with its name.
    static QPushButton* button(Mdsl_Window* loader, const char* name) {
        auto* found = loader->findChild<QPushButton*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    // Column 1 holds the device name, so the result lists names in row order.
    static QStringList names(const DevList& list) {
        QStringList shown;
        for (int row = 0; row < list.rowCount(); ++row) {
            shown << list.data(list.index(row, 1)).toString();
        }
        return shown;
    }

    // Gives -1 when the name is not listed; e.g. with rows AMP-A, AMP-B, AMP-C, "AMP-C" gives 2.
    static int rowOf(const DevList& list, const char* name) {
        return names(list).indexOf(QLatin1String(name));
    }

    // Clicks rows as the table would (the clicks arrive queued).
    static void click(Mdsl_Window* loader, std::initializer_list<const char*> rows) {
        // Emits the table's clicked signal on column 1 of each named row; callers process events
        // afterwards so the queued clicks take effect.
        auto* table = loader->findChild<QTableView*>(QStringLiteral("tableView"));
        for (const char* name : rows) {
            emit table->clicked(loader->devList()->index(rowOf(*loader->devList(), name), 1));
        }
    }

    // Chooses the slot item, confirms, and waits for the run to end.
    void run(Mdsl_Window* loader, int item) {
        // The combo item's data equals its index, with item 0 the prompt, so item 4 is "Preset 3"
        // and item 1 is "Default".
        loader->findChild<QComboBox*>(QStringLiteral("preset_comboBox"))->setCurrentIndex(item);
        button(loader, "start_pushButton")->click();
        // The cancel button is enabled only while a run is in progress, so its being disabled
        // again marks the end.
        EXPECT_TRUE(waitUntil([&] { return !button(loader, "cancel_pushButton")->isEnabled(); }));
    }

    // The progress of each row now and at every reset of the list, without repeats, and
    // whether a loader ran at each reset.
    void recordProgress(Mdsl_Window* loader) {
        // Records rows by name rather than row index, so results stay correct if the order
        // changes.
        DevList* list = loader->devList();
        const auto snapshot = [this, list] {
            for (int row = 0; row < list->rowCount(); ++row) {
                std::vector<int>& seen = m_progress[names(*list)[row]];
                const int progress = list->row(row)->getProgress();
                // Only changes are kept: resets showing 0, 0, 50, 50, 100 are stored as {0, 50,
                // 100}.
                if (seen.empty() || seen.back() != progress) {
                    seen.push_back(progress);
                }
            }
        };
        // The first snapshot records the starting progress before any reset happens.
        snapshot();
        // The list is the context object, so the handler is disconnected when the list is
        // destroyed; m_running_seen grows only on resets, not for the first snapshot.
        QObject::connect(list, &QAbstractItemModel::modelReset, list, [this, snapshot] {
            snapshot();
            m_running_seen.push_back(m_loaders.anyRunning());
        });
    }

    // Declared first, so the config folder outlives everything that might write to it.
    QTemporaryDir m_config;
    QTemporaryDir m_dir;
    QString m_file;
    FakePrompts m_prompts;
    TestHost m_host;
    // Built after m_host and m_prompts, whose addresses it takes.
    MdslLoaders m_loaders{&m_host, &m_prompts, 10};
    std::map<std::string, std::unique_ptr<sim::FakeDevice>> m_fakes;
    // Progress values per device name, filled by recordProgress.
    std::map<QString, std::vector<int>> m_progress;
    // Whether any loader was running at each list reset.
    std::vector<bool> m_running_seen;
};

// Only devices whose model and maker string both match the file are listed: AMP-D has another
// model, and AMP-E's maker string differs.
TEST_F(Loader, ListsTheMakersDevicesOfTheFilesModelByName) {
    Mdsl_Window* loader = openLoader();
    const DevList& list = *loader->devList();
    EXPECT_EQ(names(list), QStringList({"AMP-A", "AMP-B", "AMP-C"}));
    for (const char* unlisted : {"AMP-D", "AMP-E"}) {
        EXPECT_TRUE(fake(unlisted).log().empty()) << unlisted;
    }
    EXPECT_EQ(loader->findChild<QLabel*>(QStringLiteral("model_name"))->text(),
              QStringLiteral("ZEB-2X100"));
    EXPECT_EQ(loader->findChild<QLabel*>(QStringLiteral("file_name"))->text(), m_file);
    auto* presets = loader->findChild<QComboBox*>(QStringLiteral("preset_comboBox"));
    // Eleven items: the prompt, Default, then Preset 1 to Preset 9.
    ASSERT_EQ(presets->count(), 11);
    EXPECT_EQ(presets->itemText(0), QStringLiteral("Please make selection..."));
    EXPECT_EQ(presets->itemText(1), QStringLiteral("Default"));
    EXPECT_EQ(presets->itemText(4), QStringLiteral("Preset 3"));
    EXPECT_EQ(presets->itemText(10), QStringLiteral("Preset 9"));
    for (int item = 0; item < 11; ++item) {
        EXPECT_EQ(presets->itemData(item).toInt(), item);
    }
    // With a file loaded, choosing another is disabled until Clear File is pressed.
    EXPECT_FALSE(button(loader, "select_file_pushButton")->isEnabled());
    EXPECT_TRUE(button(loader, "start_pushButton")->isEnabled());
    EXPECT_TRUE(button(loader, "clear_file_pushButton")->isEnabled());
    EXPECT_FALSE(button(loader, "cancel_pushButton")->isEnabled());
    EXPECT_EQ(loader->statusBar()->currentMessage(), kStatus);
    EXPECT_EQ(loader->objectName(), QStringLiteral("Mdsl_Window"));
    EXPECT_EQ(loader->windowTitle(), QStringLiteral("Multi Preset Load"));
    EXPECT_EQ(loader->minimumSize(), QSize(650, 570));
    auto* table = loader->findChild<QTableView*>(QStringLiteral("tableView"));
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table->columnWidth(0), 25);
    EXPECT_EQ(table->columnWidth(1), 250);
    EXPECT_TRUE(qobject_cast<ProgressBarDelegate*>(table->itemDelegateForColumn(2)));

    // Columns: tick, name (red when failed), progress drawn by the delegate.
    const QImage checked =
        QIcon(QStringLiteral(":/images/checkbox_checked.png")).pixmap(16).toImage();
    // Both icons are rendered at 16 pixels so ticks can be compared as images.
    const QImage unchecked =
        QIcon(QStringLiteral(":/images/checkbox_unchecked.png")).pixmap(16).toImage();
    // If the two icons rendered alike, every tick comparison below would pass regardless of state.
    ASSERT_NE(checked, unchecked);
    const auto tick = [&](int row) {
        return qvariant_cast<QIcon>(list.data(list.index(row, 0), Qt::DecorationRole))
            .pixmap(16)
            .toImage();
    };
    // Names sort to rows A=0, B=1, C=2, so ticking AMP-B changes row 1 only.
    click(loader, {"AMP-B"});
    QCoreApplication::processEvents();
    EXPECT_EQ(tick(0), unchecked);
    EXPECT_EQ(tick(1), checked);
    button(loader, "select_all_pushButton")->click();
    EXPECT_EQ(tick(0), checked);
    button(loader, "deselect_all_pushButton")->click();
    EXPECT_EQ(tick(1), unchecked);
    // A failed row's name turns red; a row that has not failed has no foreground value.
    list.row(2)->setStatus(MdslDev::kFailed);
    EXPECT_EQ(qvariant_cast<QColor>(list.data(list.index(2, 1), Qt::ForegroundRole)),
              QColor(Qt::red));
    EXPECT_FALSE(list.data(list.index(1, 1), Qt::ForegroundRole).isValid());
    // The progress column has no display text because the delegate draws it, and row 3 is past the
    // end.
    EXPECT_FALSE(list.data(list.index(1, 2), Qt::DisplayRole).isValid());
    EXPECT_FALSE(list.data(list.index(3, 1), Qt::DisplayRole).isValid());
    EXPECT_EQ(list.headerData(0, Qt::Horizontal, Qt::DisplayRole), QString());
    EXPECT_EQ(list.headerData(1, Qt::Horizontal, Qt::DisplayRole), QStringLiteral("Device Name"));
    EXPECT_EQ(list.headerData(2, Qt::Horizontal, Qt::DisplayRole), QStringLiteral("Progress"));
    EXPECT_FALSE(list.headerData(1, Qt::Vertical, Qt::DisplayRole).isValid());

    // Clear File: no rows, no slot items; the model name stays.
    button(loader, "clear_file_pushButton")->click();
    // Clearing drops the rows and slot items but keeps the model label, and re-enables file
    // choice.
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(presets->count(), 0);
    EXPECT_TRUE(loader->findChild<QLabel*>(QStringLiteral("file_name"))->text().isEmpty());
    EXPECT_EQ(loader->findChild<QLabel*>(QStringLiteral("model_name"))->text(),
              QStringLiteral("ZEB-2X100"));
    EXPECT_TRUE(button(loader, "select_file_pushButton")->isEnabled());
    EXPECT_FALSE(button(loader, "start_pushButton")->isEnabled());
    EXPECT_FALSE(button(loader, "clear_file_pushButton")->isEnabled());
}

// The rows are made when a file is chosen: a device that comes later is listed once the file
// is chosen again, also when the device list announces nothing meanwhile.
TEST_F(Loader, RowsAreMadeWhenAFileIsChosen) {
    // The late record shares AMP-A's address and sorts first, since the character 0 orders before
    // A.
    Mdsl_Window* loader = openLoader();
    const DevList& list = *loader->devList();
    auto* late = new VireoDevice;
    late->setName(QStringLiteral("AMP-0"));
    late->setIpAddress(QHostAddress(QStringLiteral("127.0.0.3")));
    late->setModelName(QStringLiteral("ZEB-2X100"));
    late->setManufacturer(QStringLiteral("Corvanti"));
    {
        // Blocking the list's signals makes the addition silent, so only a new file choice can
        // list it.
        const QSignalBlocker quiet(&m_host.m_devices);
        m_host.m_devices.appendDevice(late);
    }
    // The open loader's rows do not change until the file is chosen again.
    EXPECT_EQ(names(list), QStringList({"AMP-A", "AMP-B", "AMP-C"}));
    button(loader, "clear_file_pushButton")->click();
    EXPECT_EQ(list.rowCount(), 0);
    // Choosing a file again reuses the path still set in m_prompts.file_name.
    button(loader, "select_file_pushButton")->click();
    EXPECT_EQ(names(list), QStringList({"AMP-0", "AMP-A", "AMP-B", "AMP-C"}));
}

// All three matching devices are ticked and stored into slot 3 in one run.
TEST_F(Loader, StoresTheFileInTheChosenSlotOfEachTickedDevice) {
    Mdsl_Window* loader = openLoader();
    button(loader, "select_all_pushButton")->click();
    EXPECT_FALSE(m_loaders.anyRunning());
    recordProgress(loader);
    run(loader, 4);  // "Preset 3"

    // A confirmation box comes first and a success box last, with nothing in between.
    ASSERT_GE(m_prompts.shown.size(), 2u);
    EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(m_prompts.shown[0].text,
              QStringLiteral("The configuration is about to be applied..."));
    EXPECT_EQ(m_prompts.shown[0].informative,
              QStringLiteral("The selected configuration will be stored as preset number 3"));
    EXPECT_EQ(m_prompts.shown.back().title, QStringLiteral("Info"));
    EXPECT_EQ(m_prompts.shown.back().text,
              QStringLiteral("Successfully loaded the preset file to all selected devices."));
    EXPECT_EQ(m_prompts.shown.size(), 2u);

    for (const char* name : {"AMP-A", "AMP-B", "AMP-C"}) {
        SCOPED_TRACE(name);
        // The first two preset fields on each fake must match the file's contents after the store.
        EXPECT_EQ(presetFields(fake(name).dsp(), 2), presetFields(richDsp(), 2));
        EXPECT_EQ(textCommandsOf(fake(name)), std::vector<sim::Bytes>{kSavePreset3});
        EXPECT_TRUE(fake(name).hasPresetSlot(3));
        // Each row moves through 0, 50 and 100 percent, as seen across list resets.
        EXPECT_EQ(m_progress[QLatin1String(name)], std::vector<int>({0, 50, 100}));
    }
    for (const char* unlisted : {"AMP-D", "AMP-E"}) {
        EXPECT_TRUE(fake(unlisted).log().empty()) << unlisted;
    }
    // Served one after the other, in name order.
    const auto savedAt = [&](const char* name) {
        for (const auto& datagram : fake(name).log()) {
            if (isText(datagram, kSavePreset3)) {
                return datagram.when;
            }
        }
        return std::chrono::steady_clock::time_point::max();
    };
    EXPECT_LT(savedAt("AMP-A"), savedAt("AMP-B"));
    EXPECT_LT(savedAt("AMP-B"), savedAt("AMP-C"));

    // The device window was the run's throughout, and is left detached.
    ASSERT_FALSE(m_running_seen.empty());
    // No reset during the run saw every loader idle.
    EXPECT_EQ(std::count(m_running_seen.begin(), m_running_seen.end(), false), 0);
    EXPECT_FALSE(m_loaders.anyRunning());
    EXPECT_EQ(loader->statusBar()->currentMessage(), kStatus + QStringLiteral("  Done..."));
    for (const char* name : {"select_file_pushButton", "clear_file_pushButton",
                             "select_all_pushButton", "deselect_all_pushButton"}) {
        EXPECT_TRUE(button(loader, name)->isEnabled()) << name;
    }
    EXPECT_FALSE(button(loader, "start_pushButton")->isEnabled());
    for (auto& [name, fake] : m_fakes) {
        fake->clearLog();
    }
    // After the run, syncing the device window must send nothing to any fake, which shows it is no
    // longer attached to a device.
    m_host.m_window->syncToDevice();
    for (auto& [name, fake] : m_fakes) {
        EXPECT_TRUE(fake->log().empty()) << name;
    }
}

// Item 0 is the prompt, item 1 the default slot 0; choosing item 0 only shows a warning.
TEST_F(Loader, DefaultIsSlotZeroAndNoSlotIsNoRun) {
    Mdsl_Window* loader = openLoader();
    click(loader, {"AMP-B"});
    QCoreApplication::processEvents();

    // Starting with the prompt item shows one warning and leaves Start enabled for another try.
    loader->findChild<QComboBox*>(QStringLiteral("preset_comboBox"))->setCurrentIndex(0);
    button(loader, "start_pushButton")->click();
    ASSERT_EQ(m_prompts.shown.size(), 1u);
    EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(m_prompts.shown[0].text, QStringLiteral("Cannot proceed:"));
    EXPECT_EQ(m_prompts.shown[0].informative,
              QStringLiteral("Please select a preset number that this file will be saved to on "
                             "the selected devices."));
    EXPECT_FALSE(m_loaders.anyRunning());
    EXPECT_TRUE(button(loader, "start_pushButton")->isEnabled());

    // The confirmation declined: nothing happens.
    m_prompts.shown.clear();
    // Cancel answers the confirmation, so no run starts and Cancel stays disabled.
    m_prompts.answer = [](QDialog&) { return int(QMessageBox::Cancel); };
    loader->findChild<QComboBox*>(QStringLiteral("preset_comboBox"))->setCurrentIndex(1);
    button(loader, "start_pushButton")->click();
    ASSERT_EQ(m_prompts.shown.size(), 1u);
    EXPECT_EQ(m_prompts.shown[0].informative,
              QStringLiteral("The selected configuration will be stored as the default preset."));
    EXPECT_FALSE(button(loader, "cancel_pushButton")->isEnabled());
    // The wait gives queued work time to happen before checking that nothing reached AMP-B.
    QTest::qWait(50);
    EXPECT_TRUE(fake("AMP-B").log().empty());

    m_prompts.answer = [](QDialog&) { return int(QMessageBox::Ok); };
    // Confirmed this time, so only the ticked AMP-B receives the store into slot 0.
    run(loader, 1);
    EXPECT_EQ(textCommandsOf(fake("AMP-B")), std::vector<sim::Bytes>{savePreset(0)});
    EXPECT_TRUE(fake("AMP-B").hasPresetSlot(0));
    for (const char* unticked : {"AMP-A", "AMP-C"}) {
        EXPECT_TRUE(fake(unticked).log().empty()) << unticked;
    }
}

// B stops answering after it was listed; the records are deleted by a refresh after B's
// failure, so C's row has lost its record when its turn comes.
TEST_F(Loader, SilentDeviceAndVanishedRecordFail) {
    // Exercises two failures in one run: a silent device, and a row whose record is deleted before
    // its turn.
    Mdsl_Window* loader = openLoader();
    DevList* list = loader->devList();
    // Once B's row shows failed and records still exist, all records are removed and C's log
    // cleared; the isEmpty check makes this happen once.
    QObject::connect(list, &QAbstractItemModel::modelReset, list, [&] {
        const int b = rowOf(*list, "AMP-B");
        if (b >= 0 && list->row(b)->getStatus() == MdslDev::kFailed &&
            !m_host.m_devices.getDevices().isEmpty()) {
            m_host.m_devices.clear();
            fake("AMP-C").clearLog();
        }
    });
    fake("AMP-B").setSilent(true);
    button(loader, "select_all_pushButton")->click();
    run(loader, 4);

    EXPECT_EQ(names(*list), QStringList({"AMP-A", "AMP-B", "AMP-C"}));
    const int expected[] = {MdslDev::kDone, MdslDev::kFailed, MdslDev::kFailed};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(list->row(row)->getStatus(), expected[row]) << row;
        // Only the failed rows, 1 and 2, have a foreground colour.
        EXPECT_EQ(list->data(list->index(row, 1), Qt::ForegroundRole).isValid(), row > 0);
    }
    EXPECT_EQ(list->row(1)->getProgress(), 0);
    // C's row still lists the name but no longer holds a device.
    EXPECT_EQ(list->row(2)->getDevice(), nullptr);
    EXPECT_TRUE(fake("AMP-C").log().empty());
    EXPECT_TRUE(textCommandsOf(fake("AMP-B")).empty());
    ASSERT_FALSE(m_prompts.shown.empty());
    EXPECT_EQ(m_prompts.shown.back().title, QStringLiteral("Warning"));
    EXPECT_EQ(m_prompts.shown.back().text, kFailed);
    EXPECT_TRUE(m_prompts.shown.back().informative.isEmpty());
}

// A device of the file's model that has left the network (its record ignored, the device
// silent) is listed but never read: making the rows sends nothing, and a run fails it at once
// while the others are stored. The window serves its events throughout.
TEST_F(Loader, ADepartedDeviceIsListedButNeverRead) {
    // AMP-B's record is marked ignored and its fake made silent, as for a device that has left the
    // network.
    m_host.m_devices.findByName(QStringLiteral("AMP-B"), nullptr)
        ->setPollState(VireoDevice::kPollIgnored);
    fake("AMP-B").setSilent(true);
    m_prompts.file_name = m_file;
    Mdsl_Window* loader = m_loaders.open();
    EXPECT_EQ(names(*loader->devList()), QStringList({"AMP-A", "AMP-B", "AMP-C"}));
    // A pause shows that listing the rows sent nothing to any fake.
    QTest::qWait(100);
    for (auto& [name, device] : m_fakes) {
        EXPECT_TRUE(device->log().empty()) << name;
    }
    // Measures the longest time the event loop was blocked during the run.
    GuiStallMeter stall;
    stall.reset();
    button(loader, "select_all_pushButton")->click();
    run(loader, 4);
    // A short spell of extra event processing lets late work show up in the stall measure.
    runEventsFor(20);
    EXPECT_LT(stall.longestBlockedMs(), kStallLimitMs);
    const DevList& list = *loader->devList();
    // B fails while A and C, on either side of it, are still stored.
    const int expected[] = {MdslDev::kDone, MdslDev::kFailed, MdslDev::kDone};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(list.row(row)->getStatus(), expected[row]) << row;
    }
    EXPECT_TRUE(fake("AMP-B").log().empty());
    EXPECT_TRUE(fake("AMP-A").hasPresetSlot(3));
    EXPECT_TRUE(fake("AMP-C").hasPresetSlot(3));
    EXPECT_EQ(m_prompts.shown.back().text, kFailed);
}

// Cut between its last fields, the file still parses: every device refuses it and is sent
// nothing but the reads of attaching.
TEST_F(Loader, CutFileFailsEveryDevice) {
    // Tries every prefix size; those whose part after the first 32 bytes parses as a dsp_t with
    // two channels become the cuts.
    const QByteArray whole = presetFile(richPreset());
    std::vector<int> cuts;
    for (int size = 33; size < whole.size(); ++size) {
        dsp_t body;
        if (body.ParseFromArray(whole.constData() + 32, size - 32) && body.channel_size() == 2) {
            cuts.push_back(size);
        }
    }
    // Exactly four cut sizes parse with two channels.
    ASSERT_EQ(cuts.size(), 4u);
    for (const int size : cuts) {
        SCOPED_TRACE(size);
        QFile file(m_file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(whole.left(size));
        file.close();
        // Each cut opens a fresh loader on the rewritten file and closes it at the end of the
        // iteration.
        Mdsl_Window* loader = openLoader();
        const DevList& list = *loader->devList();
        ASSERT_EQ(list.rowCount(), 3);
        button(loader, "select_all_pushButton")->click();
        run(loader, 4);
        for (int row = 0; row < list.rowCount(); ++row) {
            EXPECT_EQ(list.row(row)->getStatus(), MdslDev::kFailed) << row;
        }
        for (auto& [name, fake] : m_fakes) {
            // No device gets a set request or text command, only whatever attaching reads.
            EXPECT_TRUE(setRequestsOf(*fake).empty()) << name;
            EXPECT_TRUE(textCommandsOf(*fake).empty()) << name;
        }
        ASSERT_FALSE(m_prompts.shown.empty());
        EXPECT_EQ(m_prompts.shown.back().text, kFailed);
        loader->close();
    }
}

// While A is being stored, B is unticked and C ticked: B is skipped, C served.
TEST_F(Loader, TicksChangedDuringARunCount) {
    // Starts with A and B ticked.
    Mdsl_Window* loader = openLoader();
    click(loader, {"AMP-A", "AMP-B"});
    QCoreApplication::processEvents();
    bool clicked = false;
    QObject::connect(loader->devList(), &QAbstractItemModel::modelReset, loader, [&] {
        const DevList& list = *loader->devList();
        // When A reaches 50 percent, clicking B and C toggles them: B is unticked and C ticked;
        // the flag does this once.
        if (!clicked && list.row(rowOf(list, "AMP-A"))->getProgress() == 50) {
            clicked = true;
            click(loader, {"AMP-B", "AMP-C"});
        }
    });
    run(loader, 4);
    ASSERT_TRUE(clicked);
    EXPECT_EQ(textCommandsOf(fake("AMP-A")), std::vector<sim::Bytes>{kSavePreset3});
    EXPECT_EQ(textCommandsOf(fake("AMP-C")), std::vector<sim::Bytes>{kSavePreset3});
    // B is neither written nor sent the store command.
    EXPECT_TRUE(textCommandsOf(fake("AMP-B")).empty());
    EXPECT_TRUE(setRequestsOf(fake("AMP-B")).empty());
    EXPECT_EQ(m_prompts.shown.back().title, QStringLiteral("Info"));
}

// Cancel while A is served: A's step ends, nothing more is done, no box, the status stays.
TEST_F(Loader, CancelStopsAfterTheDeviceBeingServed) {
    // Cancel is clicked from a reset handler, while A's step is at 50 percent.
    Mdsl_Window* loader = openLoader();
    button(loader, "select_all_pushButton")->click();
    QObject::connect(loader->devList(), &QAbstractItemModel::modelReset, loader, [&] {
        const DevList& list = *loader->devList();
        auto* cancel = button(loader, "cancel_pushButton");
        // Checking that Cancel is still enabled stops later resets from clicking it again.
        if (list.row(0)->getProgress() == 50 && cancel->isEnabled()) {
            cancel->click();
        }
    });
    run(loader, 4);
    EXPECT_EQ(textCommandsOf(fake("AMP-A")), std::vector<sim::Bytes>{kSavePreset3});
    for (const char* name : {"AMP-B", "AMP-C"}) {
        EXPECT_TRUE(fake(name).log().empty()) << name;
    }
    // A cancelled run shows no result box, and the status keeps its in-progress text.
    ASSERT_EQ(m_prompts.shown.size(), 1u);  // the confirmation only
    EXPECT_EQ(loader->statusBar()->currentMessage(), kStatus + QStringLiteral("  In Progress..."));
    // B was never reached, so its row stays pending.
    EXPECT_EQ(loader->devList()->row(1)->getStatus(), MdslDev::kPending);
    EXPECT_FALSE(button(loader, "start_pushButton")->isEnabled());
    EXPECT_TRUE(button(loader, "select_file_pushButton")->isEnabled());
    EXPECT_FALSE(m_loaders.anyRunning());
}

// A second loader opened, the first closed: the first goes, the second stays the one kept.
TEST_F(Loader, ClosingALoaderDeletesThatOne) {
    // The most recently opened loader is the one MdslLoaders reports as current.
    QPointer<Mdsl_Window> first = m_loaders.open();
    QPointer<Mdsl_Window> second = m_loaders.open();
    EXPECT_EQ(m_loaders.current(), second);
    first->close();
    // Deletion comes after close returns, so the test waits for the guarded pointer to clear.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 1000));
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(m_loaders.current(), second);
    second->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 1000));
    // After the last loader is gone, no loader is current.
    EXPECT_EQ(m_loaders.current(), nullptr);
}

// Closed while A's slot store waits: the run stops like Cancel, the loader is deleted only
// after A's step returned, and the device window is left detached.
TEST_F(Loader, ClosedWhileADeviceIsServed) {
    // A 5 ms timer polls A's log and closes the loader as soon as the store command is the latest
    // datagram A received.
    QPointer<Mdsl_Window> loader = openLoader();
    button(loader, "select_all_pushButton")->click();
    bool closed = false;
    bool running_after_close = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const auto log = fake("AMP-A").log();
        if (!closed && !log.empty() && isText(log.back(), kSavePreset3)) {
            closed = true;
            loader->close();
            // Records whether the run was still going right after the close.
            running_after_close = m_loaders.anyRunning();
        }
    });
    size_t after_store = 0;
    // Counts the datagrams A received after the store by the time the loader is destroyed.
    QObject::connect(loader, &QObject::destroyed, [&] {
        const auto log = fake("AMP-A").log();
        const auto store = std::find_if(log.begin(), log.end(),
                                        [](const auto& d) { return isText(d, kSavePreset3); });
        // E.g. a log of read, read, store, x, y gives 2; no store at all gives 0.
        after_store = store == log.end() ? 0 : size_t(log.end() - store - 1);
    });
    watch.start(5);
    loader->findChild<QComboBox*>(QStringLiteral("preset_comboBox"))->setCurrentIndex(4);
    button(loader, "start_pushButton")->click();
    // Closing and deleting happen only while events are processed, so the test waits for the
    // pointer to clear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loader.isNull(); }, 5000));
    watch.stop();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(running_after_close);
    // A's read-back after the store ran before the loader went.
    EXPECT_GT(after_store, 0u);
    EXPECT_TRUE(fake("AMP-A").hasPresetSlot(3));
    QTest::qWait(50);
    for (const char* name : {"AMP-B", "AMP-C"}) {
        EXPECT_TRUE(fake(name).log().empty()) << name;
    }
    EXPECT_FALSE(m_loaders.anyRunning());
    EXPECT_EQ(m_loaders.current(), nullptr);
    fake("AMP-A").clearLog();
    // Syncing afterwards sends nothing, so the device window is detached from A.
    m_host.m_window->syncToDevice();
    EXPECT_TRUE(fake("AMP-A").log().empty());
}

// Closed during a run by a host that keeps it: the run stops there, as with Cancel.
TEST_F(Loader, ClosingStopsTheRun) {
    // The loader lives on the stack, as for a host that keeps it, so closing does not delete it.
    m_prompts.file_name = m_file;
    Mdsl_Window loader(&m_host, &m_prompts, 10);
    button(&loader, "select_all_pushButton")->click();
    QSignalSpy closing(&loader, &Mdsl_Window::closing);
    QObject::connect(loader.devList(), &QAbstractItemModel::modelReset, &loader, [&] {
        // The spy being empty makes the close happen only once.
        if (loader.devList()->row(0)->getProgress() == 50 && closing.isEmpty()) {
            loader.close();
        }
    });
    run(&loader, 4);
    EXPECT_EQ(closing.count(), 1);
    EXPECT_EQ(textCommandsOf(fake("AMP-A")), std::vector<sim::Bytes>{kSavePreset3});
    for (const char* name : {"AMP-B", "AMP-C"}) {
        EXPECT_TRUE(textCommandsOf(fake(name)).empty()) << name;
    }
    // The loader still exists after the close, and its run has stopped.
    EXPECT_FALSE(loader.isRunning());
}

// A huge file is refused like an unreadable one: the loader stays without a file and no
// device is attached or sent anything.
TEST_F(Loader, HugeFileIsRefusedWithNothingSentAndLittleMemory) {
    // A sparse 1 GiB file (1 << 30 bytes) that begins with a valid preset file.
    ASSERT_TRUE(writeSparseFile(m_file, presetFile(richPreset()), qint64(1) << 30));
    m_prompts.file_name = m_file;
    // Peak memory is measured from here, so only the loader's work counts.
    ASSERT_TRUE(resetPeakMemory());
    const long before = peakMemoryKiB();
    Mdsl_Window* loader = m_loaders.open();
    // A device-list change notice must not attach devices while no file is loaded.
    m_host.m_devices.emitVireoDevicesChanged();
    QCoreApplication::processEvents();
    // The dialog answers with the same huge file again.
    button(loader, "select_file_pushButton")->click();
    // The peak may grow by less than 16 MiB, i.e. 16 * 1024 KiB, far below the file's size.
    EXPECT_LT(peakMemoryKiB() - before, 16 * 1024);
    EXPECT_EQ(loader->devList()->rowCount(), 0);
    EXPECT_TRUE(button(loader, "select_file_pushButton")->isEnabled());
    EXPECT_FALSE(button(loader, "start_pushButton")->isEnabled());
    EXPECT_FALSE(button(loader, "clear_file_pushButton")->isEnabled());
    EXPECT_TRUE(loader->findChild<QLabel*>(QStringLiteral("model_name"))->text().isEmpty());
    EXPECT_TRUE(loader->findChild<QLabel*>(QStringLiteral("file_name"))->text().isEmpty());
    EXPECT_EQ(loader->findChild<QComboBox*>(QStringLiteral("preset_comboBox"))->count(), 0);
    for (auto& [name, fake] : m_fakes) {
        EXPECT_TRUE(fake->log().empty()) << name;
    }
}

// Saves a screenshot with one done row, one failed at 50 percent and one unticked, for visual
// checks.
TEST_F(Loader, Image) {
    Mdsl_Window* loader = openLoader();
    DevList& list = *loader->devList();
    button(loader, "select_all_pushButton")->click();
    list.row(0)->setProgress(100);
    list.row(0)->setStatus(MdslDev::kDone);
    list.row(1)->setProgress(50);
    list.row(1)->setStatus(MdslDev::kFailed);
    list.row(2)->setSelected(false);
    // Resetting the list makes the view pick up the state set directly on the rows.
    list.reset();
    loader->findChild<QComboBox*>(QStringLiteral("preset_comboBox"))->setCurrentIndex(4);
    // The output folder comes from a build-time macro and is created if it is missing.
    const QDir folder(QStringLiteral(ZEB_SCREENSHOT_DIR));
    ASSERT_TRUE(folder.exists() || QDir().mkpath(folder.path()));
    loader->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(loader->grab().save(folder.filePath(QStringLiteral("multi_preset_load.png"))));
}

}  // namespace
