/*
 * Drives a ZEB_Window attached to a fake device through preset saves and loads, both to files and
 * to the device's numbered slots. A preset file is a 32-byte header with the model name, followed
 * by a serialized dsp_t. Refused files must leave the fake's log empty and the controls unchanged.
 * FileSizeLimit makes writes fail on purpose and captures the window's log lines. WindowPresets
 * adds a temporary folder and save/read helpers. TruncatedPresets repeats the cut-file test for a
 * full-bandwidth page and a bi-amp page.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QRadioButton>
#include <QTest>

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>

#include "DspMath.h"
#include "HugeFile.h"
#include "PresetValues.h"
#include "WindowFixture.h"
#include "frmPresets.h"

namespace {

using sim::FakeFault;

// While it lives, no file of this process can grow past `bytes` (writes beyond fail with EFBIG
// instead of raising SIGXFSZ), and the "zeb.window" log lines are collected.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit is lowered, so an oversized write fails with EFBIG
    // instead of ending the test process. Only the soft limit changes; the hard limit read by
    // getrlimit is kept. lines() is emptied first, so each limit starts with no log lines.
    explicit FileSizeLimit(rlim_t bytes) {
        lines().clear();
        m_handler = qInstallMessageHandler(collect);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_limit);
        rlimit lower = m_limit;
        lower.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
    }
    // Restores the limit, the signal and the message handler, in the reverse order of the
    // constructor.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_limit);
        std::signal(SIGXFSZ, m_signal);
        qInstallMessageHandler(m_handler);
    }

    // Kept in a function-local static because the message handler is a plain function and cannot
    // reach an object.
    static QStringList& lines() {
        static QStringList seen;
        return seen;
    }

private:
    // Messages of any other category are dropped, not passed on to the earlier handler, while a
    // limit lives.
    static void collect(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (QLatin1String(context.category) == QLatin1String("zeb.window")) {
            lines() << text;
        }
    }

    // Saved by the constructor so the destructor can put them back.
    rlimit m_limit{};
    QtMessageHandler m_handler = nullptr;
    void (*m_signal)(int) = nullptr;
};

class WindowPresets : public WindowFixture {
protected:
    // true asks the fixture for a full-bandwidth device.
    WindowPresets() : WindowFixture(true) {}

    // The scripted prompt answers the save dialog with this path. The returned name lacks the
    // ".pset" the window appends, so callers add the extension themselves.
    QString save(const QString& name) {
        m_prompts.file_name = m_dir.filePath(name);
        m_window->openPresetDialogSaveFile();
        return m_prompts.file_name;
    }

    // If the file cannot be opened, the test fails and the result is empty.
    QByteArray read(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }

    // Removed with the fixture, so saved files do not outlive a test.
    QTemporaryDir m_dir;
};

// For "ZEB-2X100" the header is the 9 name bytes and then 23 zeros, 32 bytes in all.
TEST_F(WindowPresets, FileHoldsTheModelNameThenTheSettings) {
    m_fake.setDsp(richDsp());
    attach();
    save(QStringLiteral("x"));
    const QByteArray bytes = read(m_dir.filePath(QStringLiteral("x.pset")));
    // The body must be non-empty, so the file is more than a header.
    ASSERT_GT(bytes.size(), 32);
    EXPECT_EQ(bytes.left(9), QByteArray("ZEB-2X100"));
    EXPECT_EQ(bytes.mid(9, 23), QByteArray(23, '\0'));
    dsp_t file;
    ASSERT_TRUE(file.ParseFromArray(bytes.constData() + 32, bytes.size() - 32));
    // Every field as the device holds it, but Q as the window shows it: in octaves.
    EXPECT_EQ(presetFields(file, 2), presetFields(richPreset(), 2));
    ASSERT_EQ(file.channel_size(), 2);
    // The monitor flag and the filter type are not saved, because the window does not apply them.
    EXPECT_TRUE(file.has_channel_input() && file.has_ch1_slave() && file.has_ch2_slave_a());
    EXPECT_FALSE(file.has_monitor_ch1());
    EXPECT_FALSE(file.channel(0).high_pass_filter().has_type());

    // An extension already present, in any letter case, is kept and ".pset" is not appended again.
    save(QStringLiteral("y.PSET"));
    EXPECT_TRUE(QFile::exists(m_dir.filePath(QStringLiteral("y.PSET"))));
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("y.PSET.pset"))));
}

TEST_F(WindowPresets, AppliedToAnotherDeviceItHoldsTheSameSettings) {
    m_fake.setDsp(richDsp());
    attach();
    const QString path = save(QStringLiteral("copy"));

    sim::FakeDevice second("127.0.0.2");
    ASSERT_TRUE(second.start());
    second.setSystem(m_fake.system());
    second.setDsp(deviceDsp());
    VireoDevice other;
    other.setName(QStringLiteral("AMP-2"));
    other.setModelName(QStringLiteral("ZEB-2X100"));
    other.setIpAddress(QHostAddress(QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(attachTo(&other));
    // Stops periodic reads, so only the load talks to the second device.
    m_window->stopPeriodicUpdates();
    settle();

    m_prompts.file_name = path;
    m_window->openPresetDialogLoadFile();
    settle();
    // The name entered without an extension is stored with ".pset".
    EXPECT_EQ(m_window->getPresetFileName(), path + QStringLiteral(".pset"));
    EXPECT_EQ(presetFields(second.dsp(), 2), presetFields(m_fake.dsp(), 2));

    second.clearLog();
    // The device already holds every value in the file, so loading the same bytes again is
    // expected to send no set request.
    EXPECT_TRUE(m_window->presetLoadFile(read(path + QStringLiteral(".pset"))));
    EXPECT_TRUE(setRequestsOf(second).empty());
}

// The other cases are a header cut to 31 bytes, a body missing its last 7 bytes, and two short
// bodies after a good header.
TEST_F(WindowPresets, BadFilesAreRefusedWithoutTouchingAnything) {
    attach();
    const QByteArray good = read(save(QStringLiteral("good")) + QStringLiteral(".pset"));
    QByteArray other_model = good;
    // "ZEB-4X50 " is also 9 bytes, so only the model in the header differs.
    other_model.replace(0, 9, "ZEB-4X50 ");
    const QByteArray garbled = good.left(32) + QByteArray("\x08\x00\x1a\xff\xff\xff", 6);
    const QByteArray cases[] = {other_model, good.left(31), good.left(good.size() - 7), garbled,
                                good.left(32) + QByteArray("\x08\x00", 2)};
    auto* gain = widget<QDoubleSpinBox>("SpinBoxFullChBand2GainCh1");
    // The gain is set before the loads, so a refused load must leave it at -7.5.
    gain->setValue(-7.5);
    settle();
    m_fake.clearLog();
    for (const QByteArray& data : cases) {
        EXPECT_FALSE(m_window->presetLoadFile(data));
    }
    EXPECT_TRUE(m_fake.log().empty());
    EXPECT_EQ(gain->value(), -7.5);
}

// A file far larger than any preset is refused at once, as an unreadable one: nothing is sent
// and it is not held in memory.
TEST_F(WindowPresets, HugeFileIsRefusedWithNothingSentAndLittleMemory) {
    attach();
    const QString path = m_dir.filePath(QStringLiteral("huge.pset"));
    // The file is 1 GiB long (1 << 30) but sparse, with a real preset at its start, so it uses
    // little disk.
    ASSERT_TRUE(writeSparseFile(path, presetFile(richPreset()), qint64(1) << 30));
    auto* gain = widget<QDoubleSpinBox>("SpinBoxFullChBand2GainCh1");
    const double shown = gain->value();
    m_fake.clearLog();
    // Peak memory is reset here, so the rise measured covers only the load; it must stay under 16
    // MiB (16 * 1024 KiB).
    ASSERT_TRUE(resetPeakMemory());
    const long before = peakMemoryKiB();
    m_prompts.file_name = path;
    m_window->openPresetDialogLoadFile();
    EXPECT_LT(peakMemoryKiB() - before, 16 * 1024);
    EXPECT_TRUE(m_fake.log().empty());
    EXPECT_EQ(gain->value(), shown);
    // The chosen name is still recorded even though its contents are refused.
    EXPECT_EQ(m_window->getPresetFileName(), path);
    EXPECT_TRUE(m_window->openReturnPresetFile().isEmpty());
}

TEST_F(WindowPresets, FailedSaveLeavesTheOldFileAndNothingElse) {
    m_fake.setDsp(richDsp());
    attach();
    const QString path = save(QStringLiteral("keep")) + QStringLiteral(".pset");
    const QByteArray old = read(path);
    widget<QDoubleSpinBox>("SpinBoxFullChBand2GainCh1")->setValue(-7.5);
    const QStringList only_old = {QStringLiteral("keep.pset")};
    const auto files = [this] {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    };
    {
        // Half the old size makes every write of a full preset fail part-way.
        const FileSizeLimit limit(rlim_t(old.size() / 2));
        // A failed overwrite keeps the old bytes, and the folder listing, hidden files included,
        // shows no left-over temporary file.
        save(QStringLiteral("keep"));
        EXPECT_EQ(read(path), old);
        EXPECT_EQ(files(), only_old);
        // A failed new save leaves no file behind at all.
        save(QStringLiteral("fresh"));
        EXPECT_EQ(files(), only_old);
        const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
        const QString fresh = m_dir.filePath(QStringLiteral("fresh.pset"));
        EXPECT_EQ(FileSizeLimit::lines(),
                  QStringList({QStringLiteral("preset file %1 not saved: %2").arg(path, reason),
                               QStringLiteral("preset file %1 not saved: %2").arg(fresh, reason)}));
        // Each failure is shown, naming the file and the reason.
        ASSERT_EQ(m_prompts.shown.size(), 2u);
        EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("Save Preset File"));
        EXPECT_EQ(m_prompts.shown[0].text,
                  QStringLiteral("The preset could not be saved to \"%1\".").arg(path));
        EXPECT_EQ(m_prompts.shown[0].informative, reason);
        EXPECT_EQ(m_prompts.shown[1].text,
                  QStringLiteral("The preset could not be saved to \"%1\".").arg(fresh));
    }
    // Once the limit is lifted, saving works with no warning. The file keeps its size but differs
    // from before, because the gain changed to -7.5.
    m_prompts.shown.clear();
    save(QStringLiteral("keep"));
    EXPECT_TRUE(m_prompts.shown.empty());
    const QByteArray saved = read(path);
    EXPECT_EQ(saved.size(), old.size());
    EXPECT_NE(saved, old);
}

// A place where no file can be made: the warning names the file and why; nothing is written.
TEST_F(WindowPresets, UnwritablePlaceIsShown) {
    attach();
    // Nothing can be created under /proc, and ".pset" is still appended to the name shown.
    m_prompts.file_name = QStringLiteral("/proc/amp02");
    m_window->openPresetDialogSaveFile();
    ASSERT_EQ(m_prompts.shown.size(), 1u);
    EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("Save Preset File"));
    EXPECT_EQ(m_prompts.shown[0].text,
              QStringLiteral("The preset could not be saved to \"/proc/amp02.pset\"."));
    // The reason text comes from the failure; only its presence is checked.
    EXPECT_FALSE(m_prompts.shown[0].informative.isEmpty());
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/amp02.pset")));
    EXPECT_TRUE(m_fake.log().empty());

    // Loading a file that is not a preset stays silent.
    QFile other(m_dir.filePath(QStringLiteral("notes.pset")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("not a preset at all, only some text");
    other.close();
    m_prompts.shown.clear();
    // The name already ends in ".pset", so the load reads this exact file.
    m_prompts.file_name = other.fileName();
    m_window->openPresetDialogLoadFile();
    EXPECT_TRUE(m_prompts.shown.empty());
    EXPECT_TRUE(setRequestsOf(m_fake).empty());
}

// Every value the window applies must be in the file: without it the field's default would
// go to the device. Values the window does not apply may be missing.
TEST_F(WindowPresets, FileLackingAnyAppliedValueIsRefused) {
    m_fake.setDsp(richDsp());
    attach();
    // Saved from richDsp, so base holds every field the window applies.
    const QByteArray good = read(save(QStringLiteral("good")) + QStringLiteral(".pset"));
    dsp_t base;
    ASSERT_TRUE(base.ParseFromArray(good.constData() + 32, good.size() - 32));
    using Edit = std::function<void(dsp_t&)>;
    // Channel 1 and band 7 stand for every channel and band; each edit clears one applied value.
    const auto channel = [](dsp_t& dsp) { return dsp.mutable_channel(1); };
    const auto band = [](dsp_t& dsp) { return dsp.mutable_channel(1)->mutable_peq(7); };
    const Edit missing[] = {
        [](dsp_t& dsp) { dsp.clear_ch1_slave(); },
        [](dsp_t& dsp) { dsp.clear_ch2_slave_a(); },
        [](dsp_t& dsp) { dsp.clear_ch2_slave_b(); },
        [](dsp_t& dsp) { dsp.clear_channel_input(); },
        [](dsp_t& dsp) { dsp.clear_pink_gen(); },
        [](dsp_t& dsp) { dsp.mutable_pink_gen()->clear_enable(); },
        [](dsp_t& dsp) { dsp.mutable_pink_gen()->clear_level(); },
        [&](dsp_t& dsp) { channel(dsp)->clear_input(); },
        [&](dsp_t& dsp) { channel(dsp)->mutable_input()->clear_gain(); },
        [&](dsp_t& dsp) { channel(dsp)->mutable_input()->clear_delay_ms(); },
        [&](dsp_t& dsp) { channel(dsp)->mutable_high_pass_filter()->clear_bypass(); },
        [&](dsp_t& dsp) { channel(dsp)->mutable_high_pass_filter()->clear_freq(); },
        [&](dsp_t& dsp) { channel(dsp)->mutable_low_pass_filter()->clear_bypass(); },
        [&](dsp_t& dsp) { channel(dsp)->mutable_low_pass_filter()->clear_freq(); },
        [&](dsp_t& dsp) { channel(dsp)->clear_output(); },
        [&](dsp_t& dsp) { channel(dsp)->mutable_output()->clear_mute(); },
        [&](dsp_t& dsp) { channel(dsp)->mutable_output()->clear_invert(); },
        [&](dsp_t& dsp) { channel(dsp)->mutable_output()->clear_gain(); },
        [&](dsp_t& dsp) { band(dsp)->clear_bypass(); },
        [&](dsp_t& dsp) { band(dsp)->clear_freq(); },
        [&](dsp_t& dsp) { band(dsp)->clear_gain(); },
        [&](dsp_t& dsp) { band(dsp)->clear_q(); },
    };
    // Each edit starts from a fresh copy of base, and its index is printed on failure.
    for (size_t i = 0; i < std::size(missing); ++i) {
        dsp_t cut = base;
        missing[i](cut);
        m_fake.clearLog();
        EXPECT_FALSE(m_window->presetLoadFile(presetFile(cut))) << i;
        EXPECT_TRUE(m_fake.log().empty()) << i;
    }

    // Not applied, so not needed: filter types, monitors, levels, bands and channels beyond.
    dsp_t more = base;
    more.set_monitor_ch1(true);
    more.mutable_channel(0)->mutable_high_pass_filter()->set_type(dsp_pass_filter_t::BESSEL);
    more.mutable_channel(0)->mutable_output()->set_measured_rms_level(-20.0f);
    *more.mutable_channel(1)->add_peq() = base.channel(1).peq(0);
    *more.add_channel() = base.channel(0);
    // Clears fields that only the extra band and the extra channel hold, so "fewer" lacks values
    // in parts the window ignores.
    dsp_t fewer = more;
    fewer.clear_monitor_ch1();
    fewer.mutable_channel(0)->mutable_high_pass_filter()->clear_type();
    fewer.mutable_channel(0)->mutable_output()->clear_measured_rms_level();
    fewer.mutable_channel(2)->clear_input();
    fewer.mutable_channel(1)->mutable_peq(8)->clear_q();
    m_fake.clearLog();
    EXPECT_TRUE(m_window->presetLoadFile(presetFile(more)));
    EXPECT_TRUE(m_window->presetLoadFile(presetFile(fewer)));
    // The applied values equal what the device already holds, so neither load sends anything.
    EXPECT_TRUE(m_fake.log().empty());
}

// The model name is 40 letters, longer than the header.
TEST_F(WindowPresets, LongModelNameIsCutToTheHeaderAndMatchesNoDevice) {
    m_record.setModelName(QString(40, QLatin1Char('M')));
    attach();
    const QByteArray bytes = read(save(QStringLiteral("long")) + QStringLiteral(".pset"));
    dsp_t file;
    EXPECT_TRUE(file.ParseFromArray(bytes.constData() + 32, bytes.size() - 32));
    EXPECT_EQ(bytes.left(32), QByteArray(32, 'M'));
    // The 32-byte header no longer equals the 40-letter model, so the window's own file is
    // refused.
    EXPECT_FALSE(m_window->presetLoadFile(bytes));
}

TEST_F(WindowPresets, FileValuesAreKeptWithinTheControlsRanges) {
    attach();
    const QByteArray good = read(save(QStringLiteral("base")) + QStringLiteral(".pset"));
    dsp_t base;
    ASSERT_TRUE(base.ParseFromArray(good.constData() + 32, good.size() - 32));

    // Each value lies outside its control's range.
    dsp_t wild = base;
    wild.mutable_channel(0)->mutable_peq(1)->set_gain(60.0f);
    wild.mutable_channel(0)->mutable_input()->set_gain(-1000.0f);
    wild.mutable_channel(1)->mutable_peq(2)->set_q(0.0f);
    m_fake.clearLog();
    ASSERT_TRUE(m_window->presetLoadFile(presetFile(wild)));
    settle();
    const dsp_t state = m_fake.dsp();
    // A band gain of 60 is clamped to 6, and an input gain of -1000 is clamped to -88.
    EXPECT_EQ(state.channel(0).peq(1).gain(), 6.0f);
    EXPECT_EQ(state.channel(0).input().gain(), -88.0f);
    // A Q of 0 becomes the Q of half an octave, the narrowest setting.
    EXPECT_FLOAT_EQ(state.channel(1).peq(2).q(), float(dspmath::qFromOctaves(0.5)));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each pass puts a NaN or an infinity into one field; such a file is refused whole, with
    // nothing sent.
    for (int field = 0; field < 3; ++field) {
        dsp_t bad = base;
        if (field == 0) {
            bad.mutable_channel(0)->mutable_peq(0)->set_gain(nan);
        } else if (field == 1) {
            bad.mutable_channel(1)->mutable_peq(7)->set_q(std::numeric_limits<float>::infinity());
        } else {
            bad.mutable_pink_gen()->set_level(nan);
        }
        m_fake.clearLog();
        EXPECT_FALSE(m_window->presetLoadFile(presetFile(bad))) << field;
        EXPECT_TRUE(m_fake.log().empty());
    }
}

TEST_F(WindowPresets, SlotStorePausesTheReadsAndReReads) {
    // The late reply below stays well inside the wait, even in a slow build.
    ZEB_WindowTiming timing = shortTiming();
    // The wait is raised to 400 ms, so the 80 ms delayed reply below is still awaited.
    timing.reply_wait_ms = 400;
    m_window = std::make_unique<ZEB_Window>(nullptr, &m_prompts, timing);
    ASSERT_TRUE(attachTo(&m_record));
    settle();
    m_fake.clearLog();
    // The slot store is the text command "SAVEPRESET 3\r". The next datagram comes at least 180 ms
    // later, allowing for the 200 ms preset_store_wait_ms.
    EXPECT_TRUE(storeSlot(3));
    const auto log = m_fake.log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].bytes,
              sim::Bytes({'S', 'A', 'V', 'E', 'P', 'R', 'E', 'S', 'E', 'T', ' ', '3', '\r'}));
    // Nothing is read while the store settles; then the device is read again.
    EXPECT_GE(
        std::chrono::duration_cast<std::chrono::milliseconds>(log[1].when - log[0].when).count(),
        180);
    EXPECT_TRUE(m_fake.hasPresetSlot(3));

    // A recall is the text command, then one full read-back: no periodic read in between,
    // although the reply is late and the timer runs meanwhile.
    m_window->stopPeriodicUpdates();
    settle();
    m_fake.clearLog();
    // Records one full read-back as the sequence the recall must repeat.
    m_window->syncToDevice();
    settle();
    const auto read_back = requestsOf(m_fake);
    // Attaching again restarts periodic reads, so a read during the late reply would show up in
    // the log.
    ASSERT_TRUE(attachTo(&m_record));
    settle();
    m_fake.clearLog();
    m_fake.scriptFaults({{FakeFault::kDelay, 80}});  // within the reply wait
    m_window->loadDevicePreset(3);
    // Waits until the log holds more than the command plus a full read-back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_fake.log().size() > read_back.size(); }, 5000));
    const auto recall = requestsOf(m_fake);
    EXPECT_EQ(recall[0].bytes,
              sim::Bytes({'L', 'O', 'A', 'D', 'P', 'R', 'E', 'S', 'E', 'T', ' ', '3', '\r'}));
    // Message types and payloads must match the reference one for one, which shows no other read
    // came in between.
    for (size_t i = 0; i < read_back.size(); ++i) {
        EXPECT_EQ(recall[i + 1].payload_type, read_back[i].payload_type) << i;
        EXPECT_EQ(recall[i + 1].payload, read_back[i].payload) << i;
    }
}

// attachTo leaves periodic reads running, unlike attach.
TEST_F(WindowPresets, FailedSlotStoreResumesTheReads) {
    ASSERT_TRUE(attachTo(&m_record));
    settle();
    // A "NACK" reply fails the first store; dropping the next four datagrams fails the second.
    m_fake.scriptFaults({{FakeFault::kText, 0, "NACK"}});
    EXPECT_FALSE(storeSlot(2));
    m_fake.dropNext(4);
    EXPECT_FALSE(storeSlot(2));
    m_fake.clearLog();
    // At least five datagrams within 2 s after the failures show the reads resumed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_fake.log().size() >= 5; }, 2000));
}

TEST_F(WindowPresets, SlotDialogs) {
    attach();
    // Save into slot 0: the confirmation is declined once, then accepted.
    int confirmations = 0;
    // The first OK on the picker leads to a confirmation, which is declined, so the picker stays
    // open. The second OK is confirmed with Save.
    m_prompts.answer = [&](QDialog& dialog) {
        if (auto* picker = qobject_cast<frmPresets*>(&dialog)) {
            picker->findChild<QComboBox*>(QStringLiteral("cbPresetSelect"))->setCurrentIndex(0);
            picker->OK();
            EXPECT_TRUE(picker->isVisible());
            picker->OK();
            return picker->result();
        }
        // Confirmation boxes are counted: the first answer is Cancel and every later one is Save.
        return int(++confirmations == 1 ? QMessageBox::Cancel : QMessageBox::Save);
    };
    EXPECT_EQ(m_window->openPresetDialogSaveDevice(), 0);
    EXPECT_EQ(confirmations, 2);
    settle();
    EXPECT_TRUE(m_fake.hasPresetSlot(0));
    // The first box shown during the save has this title.
    EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("Save Preset to Device"));

    // Only the slot number: nothing is sent; Cancel chooses nothing.
    m_fake.clearLog();
    m_prompts.answer = [](QDialog& dialog) {
        auto* picker = qobject_cast<frmPresets*>(&dialog);
        picker->findChild<QComboBox*>(QStringLiteral("cbPresetSelect"))->setCurrentIndex(5);
        picker->OK();
        return picker->result();
    };
    // With false, the chosen slot is returned and nothing is stored.
    EXPECT_EQ(m_window->openPresetDialogSaveDevice(false), 5);
    m_prompts.answer = [](QDialog& dialog) {
        qobject_cast<frmPresets*>(&dialog)->CANCEL();
        return int(QDialog::Rejected);
    };
    // Cancel returns -1.
    EXPECT_EQ(m_window->openPresetDialogSaveDevice(false), -1);
    EXPECT_TRUE(m_fake.log().empty());

    // Loading from slot 0 asks nothing.
    m_prompts.shown.clear();
    m_prompts.answer = [](QDialog& dialog) {
        qobject_cast<frmPresets*>(&dialog)->OK();
        return int(QDialog::Accepted);
    };
    // The picker starts at slot 0, so OK loads slot 0 with no confirmation; only the picker itself
    // is shown.
    m_window->openPresetDialogLoadDevice();
    ASSERT_EQ(m_prompts.shown.size(), 1u);
    EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("Load Preset from Device"));
    settle();
    EXPECT_EQ(m_fake.log().front().bytes,
              sim::Bytes({'L', 'O', 'A', 'D', 'P', 'R', 'E', 'S', 'E', 'T', ' ', '0', '\r'}));
}

// One window page to run the cut-file test on.
struct Page {
    const char* name;
    bool full_bandwidth;
    const char* model;
    int channels;
    int parsing_cuts;  // cuts whose rest parses with every channel shown
};

// Lets gtest print a page by its name.
std::ostream& operator<<(std::ostream& out, const Page& page) {
    return out << page.name;
}

class TruncatedPresets : public WindowFixture, public ::testing::WithParamInterface<Page> {
protected:
    // The page's model goes into the device record before any attach.
    TruncatedPresets() : WindowFixture(GetParam().full_bandwidth) {
        m_record.setModelName(QString::fromLatin1(GetParam().model));
    }
};

// A file cut anywhere is refused with nothing sent, also where the cut falls between fields
// and the rest still parses; the whole file still loads.
TEST_P(TruncatedPresets, EveryCutOfASavedFileIsRefused) {
    m_fake.setDsp(richDsp());
    attach();
    QTemporaryDir dir;
    m_prompts.file_name = dir.filePath(QStringLiteral("page"));
    m_window->openPresetDialogSaveFile();
    QFile saved(m_prompts.file_name + QStringLiteral(".pset"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray whole = saved.readAll();
    ASSERT_GT(whole.size(), 32);

    // Every prefix shorter than the whole file is tried, the header alone included. parsed counts
    // prefixes whose body still parses with all the page's channels, so refusal cannot rest on
    // parse errors alone.
    int parsed = 0;
    for (int size = 0; size < whole.size(); ++size) {
        dsp_t body;
        parsed += size >= 32 && body.ParseFromArray(whole.constData() + 32, size - 32) &&
                  body.channel_size() >= GetParam().channels;
        m_fake.clearLog();
        EXPECT_FALSE(m_window->presetLoadFile(whole.left(size))) << size;
        EXPECT_TRUE(m_fake.log().empty()) << size;
    }
    EXPECT_EQ(parsed, GetParam().parsing_cuts);

    // The device is reset and read back, so the whole file has values to change.
    m_fake.setDsp(deviceDsp());
    m_window->syncToDevice();
    settle();
    EXPECT_TRUE(m_window->presetLoadFile(whole));
    settle();
    dsp_t expected = richDsp();
    // On a bi-amp page these three values are not applied, so the device keeps its own.
    if (!GetParam().full_bandwidth) {
        expected.clear_ch1_slave();
        expected.clear_ch2_slave_b();
        expected.clear_channel_input();
    }
    EXPECT_EQ(presetFields(m_fake.dsp(), GetParam().channels),
              presetFields(expected, GetParam().channels));
}

// Full bandwidth needs 2 channels and 4 cuts parse; bi-amp needs 1 channel and 3 cuts parse. Page
// names become the test name suffixes.
INSTANTIATE_TEST_SUITE_P(Pages, TruncatedPresets,
                         ::testing::Values(Page{"FullBandwidth", true, "ZEB-4X50", 2, 4},
                                           Page{"BiAmp", false, "ZEB-2X100", 1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
