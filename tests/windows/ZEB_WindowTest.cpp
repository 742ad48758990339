/*
 * Drives the device window through its fixture against simulated devices on loopback addresses,
 * and checks both what goes over the wire and what the widgets show. A typical test attaches the
 * window, changes a widget or calls a window slot, lets events run with settle, and then reads the
 * fake's request log. requestsOf gives every request and setRequestsOf the changes, and decoded
 * parses one into a protobuf message. Reads are checked as message type 2 and changes as type 1.
 * The Firmware fixture adds a chosen file and a prompt stub, FullBandwidth and DebugTab build the
 * window in other modes, and WindowImages saves each tab as a PNG.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstring>

#include "DspMath.h"
#include "EventLoopWait.h"
#include "GuiStallMeter.h"
#include "StallLimit.h"
#include "WindowFixture.h"

namespace {

using sim::FakeFault;

// Copies the float's storage into an integer so a test can compare the exact bits that were sent,
// not a value within a tolerance.
uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Protobuf reflection lists only the fields that are set or non-empty, so the count tells how many
// fields a partial update actually carried.
size_t presentFieldCount(const google::protobuf::Message& message) {
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    message.GetReflection()->ListFields(message, &fields);
    return fields.size();
}

class Window : public WindowFixture {};

// The device starts with non-default gains, so a window that wrote its own defaults back while
// attaching would show up in the fake's stored values.
TEST_F(Window, AttachingSendsOnlyGetRequests) {
    dsp_t dsp = deviceDsp();
    dsp.mutable_channel(0)->mutable_peq(3)->set_gain(-2.5f);
    dsp.mutable_channel(0)->mutable_input()->set_gain(-3.5f);
    m_fake.setDsp(dsp);
    ASSERT_TRUE(attachTo(&m_record));
    const auto seen = requestsOf(m_fake);
    ASSERT_FALSE(seen.empty());
    // The first read: the system read-back with sequence number 1.
    EXPECT_EQ(seen[0].bytes, (sim::Bytes{0x00, 0x06, 0x08, 0x02, 0x10, 0x02, 0x18, 0x01, 0x08,
                                         0x00, 0x12, 0x00, 0x20, 0x00, 0x28, 0x00, 0x30, 0x00,
                                         0x38, 0x00, 0x40, 0x00, 0xB1, 0x34, 0x1F, 0xB6}));
    // Waits for more than 40 further requests, so the periodic reads have run a good while before
    // every request is checked to be a read.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return requestsOf(m_fake).size() > seen.size() + 40; }, 5000));
    for (const SeenRequest& request : requestsOf(m_fake)) {
        EXPECT_EQ(request.msg_type, 2u);
    }
    EXPECT_EQ(widget<QDoubleSpinBox>("SpinBoxBiAmpBand4Gain")->value(), -2.5);
    EXPECT_EQ(widget<QDoubleSpinBox>("SpinBoxBiAmpInputGain")->value(), -3.5);
    // The fake still holds -2.5, so attaching and reading wrote nothing to the device.
    EXPECT_FLOAT_EQ(m_fake.dsp().channel(0).peq(3).gain(), -2.5f);
}

TEST_F(Window, TypingABandGainSendsOnlyThatField) {
    attach();
    // The widget named Band4 is band_id 3, because band ids count from zero.
    widget<QDoubleSpinBox>("SpinBoxBiAmpBand4Gain")->setValue(-2.5);
    settle();
    const auto sets = setRequestsOf(m_fake);
    ASSERT_EQ(sets.size(), 1u);
    const dsp_t dsp = decoded<dsp_t>(sets[0]);
    EXPECT_EQ(presentFieldCount(dsp), 2u);
    ASSERT_EQ(dsp.channel_size(), 1);
    // A channel carrying exactly two fields, with one of them the single band below, shows that no
    // other channel settings were resent.
    EXPECT_EQ(presentFieldCount(dsp.channel(0)), 2u);
    EXPECT_EQ(dsp.channel(0).channel_id(), 0u);
    ASSERT_EQ(dsp.channel(0).peq_size(), 1);
    const dsp_peq_t& band = dsp.channel(0).peq(0);
    EXPECT_EQ(presentFieldCount(band), 2u);
    EXPECT_EQ(band.band_id(), 3u);
    EXPECT_EQ(band.gain(), -2.5f);
    EXPECT_FLOAT_EQ(m_fake.dsp().channel(0).peq(3).gain(), -2.5f);
}

TEST_F(Window, QIsSentAsFilterQAndFrequencyTruncated) {
    attach();
    auto* q = widget<QDoubleSpinBox>("SpinBoxBiAmpBand1Q");
    q->setValue(2.0);
    // Two values give two separate set requests, and only the second, for Q 1.0, is checked.
    q->setValue(1.0);
    settle();
    auto sets = setRequestsOf(m_fake);
    ASSERT_EQ(sets.size(), 2u);
    // Compared as raw bits, so any rounding difference in the sent filter Q fails the test.
    EXPECT_EQ(floatBits(decoded<dsp_t>(sets[1]).channel(0).peq(0).q()), 0x3FB504F3u);
    EXPECT_NEAR(dspmath::octavesFromQ(1.41421), 1.0, 1e-5);

    // Channel 0, band index 2, at 99.9: the frequency goes out as 99, with the fraction dropped
    // rather than rounded up to 100.
    m_window->bandFreqChanged(0, 2, 99.9);
    settle();
    sets = setRequestsOf(m_fake);
    EXPECT_EQ(decoded<dsp_t>(sets.back()).channel(0).peq(0).freq(), 99u);
}

TEST_F(Window, PeriodicReadsKeepTheDeviceValues) {
    dsp_t dsp = deviceDsp();
    dsp.mutable_channel(0)->mutable_peq(2)->set_gain(-2.5f);
    m_fake.setDsp(dsp);
    attach();
    // Ten read ticks, each settled, must send no change and must leave the device's band index 2
    // at -2.5.
    for (int tick = 0; tick < 10; ++tick) {
        m_window->doPeriodicUpdates();
        settle();
    }
    EXPECT_TRUE(setRequestsOf(m_fake).empty());
    EXPECT_FLOAT_EQ(m_fake.dsp().channel(0).peq(2).gain(), -2.5f);
}

TEST_F(Window, OneTickReadsInOrder) {
    attach();
    m_window->doPeriodicUpdates();
    settle();
    std::vector<uint32_t> types;
    for (const SeenRequest& request : requestsOf(m_fake)) {
        EXPECT_EQ(request.msg_type, 2u);
        // Collects the payload type of each read, so the order of one tick can be compared as a
        // whole.
        types.push_back(request.payload_type);
    }
    // system, amplifier, slaves, meters, measured impedance
    EXPECT_EQ(types, (std::vector<uint32_t>{2, 5, 4, 4, 6}));
}

// Parses a logged change as a dsp_t, so the loop below can read the band gain it carried.
dsp_t bandGain(const SeenRequest& request) {
    return decoded<dsp_t>(request);
}

// A device that falls silent while its window is open: the thread goes on serving events
// while the reads wait out their rounds, two changes made meanwhile go out after the read in
// flight, each on its own and in order, and after the periodic reads' rounds the box says so,
// once.
TEST_F(Window, ADeviceFallingSilentKeepsTheWindowLive) {
    QSignalSpy closed(m_window.get(), &ZEB_Window::zebPluginClosed);
    ASSERT_TRUE(attachTo(&m_record));
    m_window->show();
    // Measures how long the event loop stays blocked. It is reset after attaching, so only the
    // silent period counts.
    GuiStallMeter stall;
    stall.reset();
    // The log is cleared after the device goes silent, and the wait for its first entry makes sure
    // a read is in flight before the two changes are made.
    m_fake.setSilent(true);
    m_fake.clearLog();
    ASSERT_TRUE(waitUntil([&] { return !m_fake.log().empty(); }, 2000));
    auto* gain = widget<QDoubleSpinBox>("SpinBoxBiAmpBand4Gain");
    gain->setValue(-2.5);
    gain->setValue(-3.0);
    // Waits up to ten seconds for the window to give up on the device.
    ASSERT_TRUE(closed.wait(10000));
    // Keeps events running a while longer, so a second close signal or a second box would still be
    // counted.
    runEventsFor(300);
    EXPECT_LT(stall.longestBlockedMs(), kStallLimitMs);
    EXPECT_EQ(closed.count(), 1);
    ASSERT_EQ(m_prompts.shown.size(), 1u);
    EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("ZEB Plugin"));
    EXPECT_EQ(m_prompts.shown[0].text,
              QStringLiteral("Device is no longer responding this window will be closed."));

    // The read in flight went out 11 times before either change; then each change 11 times.
    const auto seen = requestsOf(m_fake);
    // 33 = 11 sends of the read, then 11 for each change. Indexes 11 to 21 must carry -2.5 and 22
    // to 32 must carry -3.0, so the two changes are neither merged nor reordered.
    ASSERT_GE(seen.size(), 33u);
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(seen[i].msg_type, 2u) << i;
        EXPECT_EQ(seen[i].bytes, seen[0].bytes) << i;
    }
    for (size_t i = 11; i < 33; ++i) {
        ASSERT_EQ(seen[i].msg_type, 1u) << i;
        const dsp_t dsp = bandGain(seen[i]);
        EXPECT_EQ(dsp.channel(0).peq(0).gain(), i < 22 ? -2.5f : -3.0f) << i;
    }
}

// A change made while a read waits for its reply goes out once the read has ended, and the
// reply, asked for before the change, does not put the old value back.
TEST_F(Window, AChangeMadeWhileAReadWaitsGoesOutAfterItAndStays) {
    attach();
    // Scripts a delayed reply, so the read started below is still waiting when the gain changes.
    m_fake.scriptFaults({{FakeFault::kDelay, 60}});
    m_window->syncDeviceChannel(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_fake.log().empty(); }, 2000));
    auto* gain = widget<QDoubleSpinBox>("SpinBoxBiAmpBand4Gain");
    gain->setValue(-2.5);
    settle();
    const auto seen = requestsOf(m_fake);
    // Exactly the read and then the change. The late reply must not bring the old gain back into
    // the widget or onto the device.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].msg_type, 2u);
    EXPECT_EQ(seen[1].msg_type, 1u);
    EXPECT_EQ(gain->value(), -2.5);
    EXPECT_FLOAT_EQ(m_fake.dsp().channel(0).peq(3).gain(), -2.5f);
}

// Detaching (as closing the window does) while a request waits drops it and what is queued
// behind it: nothing more goes to the device, and the next device gets nothing meant for the
// first.
TEST_F(Window, DetachingWhileARequestWaitsDropsItAndWhatIsQueued) {
    // A second fake on another loopback address, with the same system values and the default DSP,
    // which the window is attached to after detaching.
    sim::FakeDevice second("127.0.0.2");
    ASSERT_TRUE(second.start());
    second.setSystem(m_fake.system());
    second.setDsp(deviceDsp());
    VireoDevice other;
    other.setName(QStringLiteral("AMP-2"));
    other.setModelName(QStringLiteral("ZEB-2X100"));
    other.setIpAddress(QHostAddress(QStringLiteral("127.0.0.2")));
    attach();
    // With the first device silent, a full sync and a gain change queue up behind a request that
    // will not be answered.
    m_fake.setSilent(true);
    m_window->syncToDevice();
    widget<QDoubleSpinBox>("SpinBoxBiAmpBand4Gain")->setValue(-2.5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_fake.log().empty(); }, 2000));
    // Detaching must leave the window idle at once.
    m_window->setDevice(nullptr);
    EXPECT_TRUE(m_window->isIdle());
    // The short wait lets anything already on its way land before the log is cleared. The longer
    // wait must then see nothing sent.
    QTest::qWait(50);
    m_fake.clearLog();
    QTest::qWait(300);
    EXPECT_TRUE(m_fake.log().empty());

    ASSERT_TRUE(attachTo(&other));
    // Periodic reads are stopped, so the only requests to the second device are those made by
    // attaching.
    m_window->stopPeriodicUpdates();
    settle();
    EXPECT_TRUE(setRequestsOf(second).empty());
    // Band 3 still holds 0, so the -2.5 queued for the first device never reached the second.
    EXPECT_FLOAT_EQ(second.dsp().channel(0).peq(3).gain(), 0.0f);
}

TEST_F(Window, SilentDeviceIsNotAttached) {
    m_fake.setSilent(true);
    m_window->show();
    // Attaching fails and the window, shown just before, is hidden again.
    EXPECT_FALSE(attachTo(&m_record));
    EXPECT_FALSE(m_window->isVisible());
    // The system read went out 11 times; nothing follows it.
    EXPECT_TRUE(m_fake.waitForDatagrams(11, std::chrono::milliseconds(500)));
    const size_t sent = m_fake.log().size();
    EXPECT_EQ(sent, 11u);
    // After the 11 tries, another 150 ms must add nothing to the log.
    QTest::qWait(150);
    EXPECT_EQ(m_fake.log().size(), sent);
}

TEST_F(Window, ADeletedRecordReadsAsDetached) {
    auto* record = new VireoDevice;
    record->setName(QStringLiteral("AMP-9"));
    record->setIpAddress(QHostAddress(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(attachTo(record));
    // Periodic updates are stopped, so only the explicit call below can notice the deleted record.
    m_window->stopPeriodicUpdates();
    m_window->show();
    delete record;
    m_window->doPeriodicUpdates();
    settle();
    EXPECT_FALSE(m_window->isVisible());
}

TEST_F(Window, EscapeClosesLikeTheCloseButton) {
    QSignalSpy closed(m_window.get(), &ZEB_Window::zebPluginClosed);
    m_window->show();
    // A QDialog handles Escape through reject(), so calling it stands for the key. The close
    // signal must fire once and the window must hide.
    m_window->reject();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(m_window->isVisible());
}

TEST_F(Window, ReadBackTexts) {
    // The packed version 0x00010002 is expected to read as v1.2 in the firmware version field.
    m_record.setMcuVersion(0x00010002);
    m_record.setMacAddress(QStringLiteral("00:11:22:33:44:55"));
    dbg_t dbg;
    dbg.set_id(0);
    impedence_test_t* test = dbg.mutable_test();
    test->set_id(0);
    test->set_measured_imp_a(0);
    // The four raw impedance values each become one comma-separated number with one decimal. Both
    // zeros read as -179.0.
    test->set_measured_imp_b(1u << 23);
    test->set_measured_imp_c(1u << 24);
    test->set_measured_imp_d(0);
    test->set_freq(1000);
    test->set_level(-6.5f);
    m_fake.setDbg(dbg);
    attach();
    m_window->doPeriodicUpdates();
    settle();
    EXPECT_EQ(widget<QLineEdit>("LineEditBiAmpFwVersion")->text(), QStringLiteral("v1.2"));
    EXPECT_EQ(widget<QLineEdit>("LineEditBiAmpMeasuredImpedence")->text(),
              QStringLiteral("-179.0,-82.6,13.7,-179.0"));
    EXPECT_EQ(widget<QLineEdit>("LineEditBiAmpTestFreq")->text(), QStringLiteral("1000"));
    EXPECT_EQ(widget<QLineEdit>("LineEditBiAmpTestLevel")->text(), QStringLiteral("-6.5"));
    EXPECT_EQ(widget<QLineEdit>("LineEditBiAmpDeviceName")->text(), QStringLiteral("AMP-1"));
    EXPECT_EQ(widget<QLineEdit>("LinEditBiAmpIP")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(widget<QLineEdit>("LineEditBiAmpMac")->text(), QStringLiteral("00:11:22:33:44:55"));
    EXPECT_EQ(widget<QLineEdit>("LineEditBiAmpModel")->text(), QStringLiteral("ZEB-2X100"));
    // A zero version reads as the placeholder text.
    EXPECT_EQ(dspmath::mcuVersionText(0), QStringLiteral("v-.-"));
}

TEST_F(Window, LocationIsLatin1BothWaysAndKeptWhileActive) {
    qz_msgs::system_t system = m_fake.system();
    // The byte 0xE9 is Latin-1 é. The widget must show é, and sending the location back must store
    // the same single byte, not a UTF-8 pair.
    system.set_location("Caf\xE9");
    m_fake.setSystem(system);
    attach();
    auto* location = widget<QLineEdit>("LineEditBiAmpLocation");
    EXPECT_EQ(location->text(), QStringLiteral("Caf\u00E9"));
    m_window->locationChanged();
    settle();
    EXPECT_EQ(m_fake.system().location(), "Caf\xE9");

    m_window->show();
    // While the window is active, a device info update must not overwrite the location the user
    // may be editing, so the text stays é and does not become the device's new value.
    QApplication::setActiveWindow(m_window.get());
    ASSERT_TRUE(m_window->isActiveWindow());
    system.set_location("Hall B");
    m_fake.setSystem(system);
    m_window->updateDeviceInfo();
    settle();
    EXPECT_EQ(location->text(), QStringLiteral("Caf\u00E9"));
}

// An image of `size` bytes (byte i is i mod 251) with the product id and vendor id given in
// its header.
QByteArray firmwareImage(int size, const QByteArray& product_id, const QByteArray& vendor_id) {
    // Fills the image with a position-dependent pattern, so a push that drops, repeats or shifts
    // bytes fails the comparison with what the fake receives.
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(i % 251);
    }
    // Each id replaces 8 bytes of the header. An id of a different length changes the array's
    // size, and left(size) trims any growth.
    bytes.replace(0x188, 8, product_id);
    bytes.replace(0x194, 8, vendor_id);
    return bytes.left(size);
}

const QByteArray kProductId = QByteArray::fromHex("01000CFF00000007");  // "10122550007"

// The device window's firmware push, with the attached device's ids known.
class Firmware : public WindowFixture {
protected:
    // Gives the attached record the ids that kProductId and the fixture's vendor text match, then
    // attaches, so each test starts from a window ready to push.
    void SetUp() override {
        WindowFixture::SetUp();
        m_record.setProductId("10122550007");
        m_record.setManufacturer(QStringLiteral("Corvanti"));
        // A question is answered with its default button.
        m_prompts.answer = [](QDialog& dialog) {
            // Any box with a default button is answered with it, and anything else with Ok. So a
            // mismatch warning whose default is No sends nothing.
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            return box && box->defaultButton() ? int(box->standardButton(box->defaultButton()))
                                               : int(QMessageBox::Ok);
        };
        attach();
    }

    // Chooses a file of these bytes with the firmware button.
    void choose(const QByteArray& bytes) {
        // Writes the bytes to a fixed name in the temporary folder, makes the stubbed file dialog
        // return that path, and presses the firmware button.
        const QString path = m_dir.filePath(QStringLiteral("zeb.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        m_prompts.file_name = path;
        m_window->handlePushBtnFirmwareUpdate();
    }

    // Removed with the fixture, so no test sees another's file.
    QTemporaryDir m_dir;
};

TEST_F(Firmware, AFittingImageIsPushedWithItsBoxesAndTheWindowCloses) {
    QSignalSpy closed(m_window.get(), &ZEB_Window::zebPluginClosed);
    m_window->show();
    const QByteArray image = firmwareImage(600, kProductId, "Corvanti");
    choose(image);
    // The button stays disabled while the push runs and is enabled again once it has finished.
    EXPECT_FALSE(widget<QPushButton>("pbFirmwareUpdateBiAmp")->isEnabled());
    ASSERT_TRUE(closed.wait(3000));
    EXPECT_EQ(m_prompts.file_captions.back(), QStringLiteral("Select binary image file"));
    ASSERT_EQ(m_prompts.shown.size(), 1u);
    EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("Update Finished..."));
    EXPECT_EQ(m_prompts.shown[0].text,
              QStringLiteral("Firmware Update is complete.\nThe Plugin window, will close.\n"
                             "Please cycle power on the unit before\nopening the plugin for this "
                             "device."));
    const sim::Bytes received = m_fake.firmwareImage();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(received.data()), int(received.size())),
              image);
    EXPECT_TRUE(widget<QPushButton>("pbFirmwareUpdateBiAmp")->isEnabled());
}

// Shorter than the header: refused with a message; nothing is sent.
TEST_F(Firmware, AFileShorterThanTheHeaderIsRefused) {
    // 412 bytes is the header size the message names, so 411 is the longest file that is still
    // refused.
    for (const int size : {0, 300, 411}) {
        SCOPED_TRACE(size);
        m_prompts.shown.clear();
        choose(firmwareImage(600, kProductId, "Corvanti").left(size));
        ASSERT_EQ(m_prompts.shown.size(), 1u);
        EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("Firmware Update"));
        EXPECT_EQ(m_prompts.shown[0].text,
                  QStringLiteral("\"%1\" is not a firmware image.").arg(m_prompts.file_name));
        EXPECT_EQ(m_prompts.shown[0].informative,
                  QStringLiteral("It holds %1 bytes, fewer than the 412 bytes of an image's "
                                 "header. Nothing was sent.")
                      .arg(size));
    }
    // The short wait gives any stray send time to reach the log.
    QTest::qWait(50);
    EXPECT_TRUE(m_fake.log().empty());
    EXPECT_TRUE(widget<QPushButton>("pbFirmwareUpdateBiAmp")->isEnabled());
}

struct MismatchCase {
    const char* what;
    QByteArray image;
    QString informative;  // empty: any that names both ids
};

// Another product or vendor: a warning names what differs, and its default No sends nothing.
TEST_F(Firmware, AMismatchedImageAsksAndNoSendsNothing) {
    // A fixed-seed linear congruential generator fills 64 KiB. The top byte of each step is used,
    // so runs repeat and the header ids are arbitrary.
    QByteArray random(64 * 1024, '\0');
    quint32 seed = 12345;
    for (char& byte : random) {
        seed = seed * 1103515245u + 12345u;
        byte = char(seed >> 24);
    }
    const QString question = QStringLiteral("\n\nUpdate the device with it anyway?");
    const MismatchCase cases[] = {
        {"other product", firmwareImage(600, QByteArray::fromHex("01000CFF00000008"), "Corvanti"),
         QStringLiteral("Image product ID: 10122550008\nDevice product ID: 10122550007") +
             question},
        {"other vendor", firmwareImage(600, kProductId, QByteArray("Cor\0\0\0\0\0", 8)),
         QStringLiteral("Image vendor ID: \"Cor\\0\\0\\0\\0\\0\"\nDevice vendor ID: "
                        "\"Corvanti\"") +
             question},
        {"control characters", firmwareImage(600, kProductId, QByteArray("Co\x1Fv\x7F\x9Fti", 8)),
         QStringLiteral("Image vendor ID: \"Co\\x1Fv\\x7F\\x9Fti\"\nDevice vendor ID: "
                        "\"Corvanti\"") +
             question},
        {"random", random, QString()},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_prompts.shown.clear();
        choose(c.image);
        ASSERT_EQ(m_prompts.shown.size(), 1u);
        EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("Firmware Update"));
        EXPECT_EQ(m_prompts.shown[0].text, QStringLiteral("The image is not made for AMP-1."));
        if (!c.informative.isEmpty()) {
            EXPECT_EQ(m_prompts.shown[0].informative, c.informative);
        } else {
            // Random ids make the exact text unknown. The four id lines plus the blank line and
            // the question, split on newlines, give 6 lines.
            const QStringList lines = m_prompts.shown[0].informative.split(QLatin1Char('\n'));
            ASSERT_EQ(lines.size(), 6);
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Image product ID: ")));
            EXPECT_EQ(lines[1], QStringLiteral("Device product ID: 10122550007"));
            EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Image vendor ID: \"")));
            EXPECT_EQ(lines[3], QStringLiteral("Device vendor ID: \"Corvanti\""));
        }
    }
    QTest::qWait(50);
    EXPECT_TRUE(m_fake.log().empty());
    EXPECT_TRUE(widget<QPushButton>("pbFirmwareUpdateBiAmp")->isEnabled());
}

// Yes to the warning: the image goes as it is.
TEST_F(Firmware, AMismatchedImageGoesOnYes) {
    // Every box is answered Yes, so the warning lets the mismatched image through and the finished
    // box follows it.
    m_prompts.answer = [](QDialog&) { return int(QMessageBox::Yes); };
    QSignalSpy closed(m_window.get(), &ZEB_Window::zebPluginClosed);
    const QByteArray image = firmwareImage(600, kProductId, "Corvantx");
    choose(image);
    ASSERT_TRUE(closed.wait(3000));
    ASSERT_EQ(m_prompts.shown.size(), 2u);
    EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("Firmware Update"));
    EXPECT_EQ(m_prompts.shown[1].title, QStringLiteral("Update Finished..."));
    // All 600 bytes arrive, so a mismatched image goes as it is.
    EXPECT_EQ(m_fake.firmwareImage().size(), 600u);
}

TEST_F(Window, FailedFirmwarePushSaysSo) {
    attach();
    // A path that cannot be read makes the push fail, and the failure box must say so.
    m_prompts.file_name = QStringLiteral("/nonexistent/zeb.bin");
    m_window->handlePushBtnFirmwareUpdate();
    ASSERT_EQ(m_prompts.shown.size(), 1u);
    EXPECT_EQ(m_prompts.shown[0].title, QStringLiteral("Update Failed..."));
    EXPECT_EQ(m_prompts.shown[0].text,
              QStringLiteral("Firmware Update has failed.\nPlease try the update again..."));
}

class FullBandwidth : public WindowFixture {
protected:
    // Builds the window in its full-bandwidth mode, which must show the stacked widget's second
    // page.
    FullBandwidth() : WindowFixture(true) {}
};

TEST_F(FullBandwidth, PicksThePageAndTruncatesFilterFrequency) {
    attach();
    EXPECT_EQ(widget<QStackedWidget>("stackedWidget")->currentIndex(), 1);
    widget<QDoubleSpinBox>("SpinBoxFullChHighPassFreqCh2")->setValue(99.9);
    settle();
    const auto sets = setRequestsOf(m_fake);
    ASSERT_EQ(sets.size(), 1u);
    const dsp_t dsp = decoded<dsp_t>(sets[0]);
    // The widget named Ch2 maps to channel_id 1, and its 99.9 goes out truncated to 99.
    EXPECT_EQ(dsp.channel(0).channel_id(), 1u);
    EXPECT_EQ(dsp.channel(0).high_pass_filter().freq(), 99u);
}

struct DebugCase {
    bool debug;
    int tabs;
};

class DebugTab : public WindowFixture, public ::testing::WithParamInterface<DebugCase> {
protected:
    // GoogleTest sets the parameter before the fixture is constructed, so the mode can be passed
    // to the base constructor.
    DebugTab() : WindowFixture(false, GetParam().debug) {}
};

TEST_P(DebugTab, ShownOnlyInDebugMode) {
    EXPECT_EQ(widget<QTabWidget>("BiAmpTabBar")->count(), GetParam().tabs);
    EXPECT_EQ(widget<QTabWidget>("FullChTabBar")->count(), GetParam().tabs);
}

// Normal mode shows two tabs on each tab bar and debug mode shows three.
INSTANTIATE_TEST_SUITE_P(Mode, DebugTab, ::testing::Values(DebugCase{false, 2}, DebugCase{true, 3}),
                         [](const auto& info) { return info.param.debug ? "Debug" : "Normal"; });

}  // namespace

namespace {

// Leaves an image of each page attached to a live fake device, for looking at.
class WindowImages : public WindowFixture, public ::testing::WithParamInterface<bool> {
protected:
    // The parameter picks the full-channel layout, and debug mode is on so the debug tab is saved
    // as well.
    WindowImages() : WindowFixture(GetParam(), true) {}
};

TEST_P(WindowImages, AttachedPagesAreSaved) {
    dsp_t dsp = deviceDsp();
    // Sets gains and meter levels on every channel, so the saved images show filled meters and
    // shaped bands rather than zeros.
    for (channel_t& channel : *dsp.mutable_channel()) {
        channel.mutable_input()->set_gain(-6.5f);
        channel.mutable_input()->set_measured_rms_level(-18.0f);
        channel.mutable_output()->set_measured_rms_level(-9.0f);
        channel.mutable_peq(2)->set_gain(-2.5f);
        channel.mutable_peq(5)->set_gain(4.0f);
    }
    m_fake.setDsp(dsp);
    amp_t amp;
    m_fake.setAmp(amp);
    m_record.setMcuVersion(0x00020003);
    m_record.setMacAddress(QStringLiteral("00:1d:c1:0a:0b:0c"));
    attach();
    m_window->doPeriodicUpdates();
    settle();
    m_window->show();
    // The folder comes from a build-time macro and is created when it is missing.
    const QDir folder(QStringLiteral(ZEB_SCREENSHOT_DIR));
    ASSERT_TRUE(folder.exists() || QDir().mkpath(folder.path()));
    const QString name =
        GetParam() ? QStringLiteral("window_fullch") : QStringLiteral("window_biamp");
    auto* tabs = widget<QTabWidget>(GetParam() ? "FullChTabBar" : "BiAmpTabBar");
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        // Renders the whole window with the current tab and saves it under the layout name and tab
        // index.
        EXPECT_TRUE(
            m_window->grab().save(folder.filePath(name + QStringLiteral("_%1.png").arg(tab))));
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, WindowImages, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FullCh" : "BiAmp"; });

}  // namespace
