#pragma once

#include <QByteArray>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QString>

#include <memory>

#include "QtZEB_Device.h"
#include "ReadSteps.h"
#include "VireoTftp.h"
#include "ZebWidgetSet.h"

class QCloseEvent;
class QTimer;
class Prompts;
class VireoDevice;
class ZEBPluginForm;

// Waits, intervals and the transport's local port of the device window.
struct ZEB_WindowTiming {
    int reply_wait_ms = QtZEB_Device::kDefaultWaitMs;
    quint16 local_port = QtZEB_Device::kDefaultLocalPort;
    int update_interval_ms = 500;
    int preset_store_wait_ms = 2000;
    VireoTftpTiming tftp;
};

// The DSP and system control window of one device. Built once, attached to each device in
// turn: every user change sends one set request, and a timer reads the device back.
//
// Nothing waits for the device: requests queue on the transport, one on the wire at a time,
// in the order made, and reads go on from their replies. The user's changes queue behind the
// request in flight; a read-back queues behind them, and a reply to a read asked before a
// change was made does not overwrite the controls. Attaching another device, or none, drops
// what is queued or in flight for the old one.
class ZEB_Window : public QDialog {
    Q_OBJECT
public:
    explicit ZEB_Window(QWidget* parent = nullptr, Prompts* prompts = nullptr,
                        const ZEB_WindowTiming& timing = ZEB_WindowTiming());
    ~ZEB_Window() override;

    // Attaches to the device (null detaches) and reads it; attachFinished tells whether it
    // answered and a page was chosen. False when there is no device to attach to.
    bool setDevice(VireoDevice* device);
    // Stops the periodic reads, also those an attach in progress would start.
    void stopPeriodicUpdates();
    QString getPresetFileName() const { return m_preset_file_name; }
    // Nothing queued or on the wire, and no read, attach or slot store in progress.
    bool isIdle() const;

    // The settings file: "Corvantix ZEB Control/settings.ini" in the user's config folder.
    static QString settingsPath();

signals:
    void zebPluginClosed();
    // An attach has ended: `attached` when the device answered and a page was chosen.
    void attachFinished(VireoDevice* device, bool attached);
    // A store into a device slot has ended.
    void devicePresetStored(bool stored);

public slots:
    void closeEvent(QCloseEvent* e) override;
    void startingUpdate(VireoDevice* dev);
    void updateProgress(VireoDevice* dev, int block, int numBlocks);
    void finishedUpdate(VireoDevice* dev);
    void errorPerformingUpdate(VireoDevice* dev);
    void syncToDevice();
    void syncDeviceChannel(int channel);
    void setIdentifyState(int state);
    void set40WEnable(int state);
    void setMonitorEnableCh1(int state);
    void setMonitorEnableCh2(int state);
    void setFullCh1Slave(int state);
    void setFullCh2SlaveA(int state);
    void setFullCh2SlaveB(int state);
    void inputGainChanged(int chIdx, double value);
    void delayChanged(int chIdx, int value);
    void outputGainChanged(int channel, double value);
    void outputInvertChanged(int channel, int state);
    void outputMuteChanged(int channel, int state);
    void highPassBypassChanged(int chIdx, int state);
    void lowPassBypassChanged(int chIdx, int state);
    void highPassFreqChanged(int chIdx, double value);
    void lowPassFreqChanged(int chIdx, double value);
    void pinkNoiseLevelChanged(double value);
    void pinkNoiseEnableChanged(int state);
    void bandBypassChanged(int channel, int band, int state);
    void bandFreqChanged(int channel, int band, double value);
    void bandGainChanged(int channel, int band, double value);
    void bandQChanged(int channel, int band, double value);
    void locationChanged();
    void InputChannelTypeChanged();
    void updateDeviceInfo();
    bool updateAmpStatus();
    void updateAmpConfig();
    void updateDebugStatus();
    void updateDebugMeasured();
    void applyDebugParams();
    void manualDebugRun();
    void updateMeters();
    void doPeriodicUpdates();
    bool presetLoadFile(QByteArray data);
    QByteArray openReturnPresetFile();
    void openPresetDialogSaveFile();
    void openPresetDialogLoadFile();
    int openPresetDialogSaveDevice(bool process = true);
    void openPresetDialogLoadDevice();
    void saveDevicePreset(int slot);
    void loadDevicePreset(int slot);
    void handlePushBtnFirmwareUpdate();
    // Escape and the dialog's own reject close the window like its close button.
    void reject() override;

private:
    using Next = readsteps::Next;

    void bindWidgetSet(ZebWidgetSet& set);
    template <class Message>
    void sendSet(const Message& message);
    // A get request whose reply type is its own; `apply` runs with an accepted reply, and with
    // whether no change was made since the read was asked (only then may it load controls).
    template <class Message, class Apply>
    void read(const Message& request, Next next, Apply apply);
    // The reads, each ending with next(whether it succeeded).
    void readDeviceInfo(Next next);
    void readAmpConfig(Next next);
    void readMeters(Next next);
    void readDebugStatus(Next next);
    void readDebugMeasured(Next next);
    void readChannel(int channel, Next next);
    void readPinkNoise(Next next);
    void readInputType(Next next);
    void showDeviceInfo(const qz_msgs::system_t& reply, bool load_controls);
    void loadChannel(ChannelUI& ui, int channel, const dsp_t& reply);
    // The full read-back; done(whether a page is chosen).
    void sync(Next done);
    // The end of a periodic round whose reads failed.
    void noLongerResponding();
    // Ends what an attach, a slot store or a periodic round had under way.
    void endWork();
    // A dsp_t for a set request: dsp_id 0, and the channel (and band) when given.
    static dsp_t dspFor(int channel = -1, int band = -1);
    // Whether the image may go to the attached device; asks the user when in doubt.
    bool imageFitsDevice(const QString& path);
    void showUpdateResult(const QString& title, const QString& text);
    void setFirmwareButtonsEnabled(bool enabled);
    dsp_t presetFromWidgets();
    void applyPreset(const dsp_t& preset);
    // The slot store's wait has passed: read the device back.
    void storeWaited();

    const ZEB_WindowTiming m_timing;
    Prompts& m_prompts;
    std::unique_ptr<ZEBPluginForm> m_form;
    ZebWidgetSet m_sets[2];
    ZebWidgetSet* m_current = nullptr;
    QTimer* m_timer = nullptr;
    QtZEB_Device m_transport;
    bool m_busy = false;
    // Changes sent so far: a read asked before the last change does not load controls.
    quint64 m_changes = 0;
    bool m_syncing = false;
    bool m_periodic_round = false;
    // The periodic reads start once the attach in progress has ended.
    bool m_periodic_wanted = false;
    // A store into or a recall from a device slot is under way (the busy flag is its).
    bool m_slot_command = false;
    QTimer* m_store_wait = nullptr;
    QPointer<VireoDevice> m_device;
    VireoTftp* m_tftp = nullptr;
    QMessageBox m_update_box;
    QSettings m_settings;
    QString m_preset_file_name;
};
