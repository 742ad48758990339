// Presets: ".pset" files (32 bytes of model name, then one dsp_t) and the device's slots.
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QMessageBox>
#include <QRadioButton>
#include <QSaveFile>
#include <QSpinBox>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "DspMath.h"
#include "PresetFile.h"
#include "Prompts.h"
#include "VireoDevice.h"
#include "WidgetLoading.h"
#include "WindowLog.h"
#include "ZEB_Window.h"
#include "frmPresets.h"

namespace {

using Header = qz_msgs::header_t;

// Compared case-insensitively by withPresetSuffix, so "Room.PSET" keeps its name and "Room"
// becomes "Room.pset".
const QString kPresetSuffix = QStringLiteral(".pset");

QString withPresetSuffix(const QString& name) {
    return name.endsWith(kPresetSuffix, Qt::CaseInsensitive) ? name : name + kPresetSuffix;
}

// The file's value within the control's range, so a file cannot send what the control could not.
// Loads it when the control does not show it yet, without a signal; true when it did.
bool loadChanged(DoubleSpinnerSliderLink& link, double& value) {
    const QDoubleSpinBox* spin = link.spinner();
    // Clamps the caller's value in place, so the value applyPreset sends afterwards is the clamped
    // one, never the file's out-of-range number.
    value = qBound(spin->minimum(), value, spin->maximum());
    const double scale = std::pow(10.0, spin->decimals());
    // Compares at the spinner's shown precision: with 1 decimal the scale is 10, a file value of
    // 3.04 rounds to 3.0, and a spinner already at 3.0 differs by less than 0.05, so nothing is
    // loaded or sent.
    if (std::abs(spin->value() - std::round(value * scale) / scale) < 0.5 / scale) {
        return false;
    }
    link.setValue(value);
    return true;
}

// Replaces the file with the bytes or leaves it as it was: they go to a temporary file beside
// it, renamed over it only when every byte was written (QSaveFile would rename a short file
// too). Returns why the file could not be written; empty when it was.
QString saveWhole(const QString& name, const QByteArray& bytes) {
    QSaveFile file(name);
    // An open failure reports Qt's own error text; the existing file has not been touched.
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    // Returning before commit() leaves the QSaveFile uncommitted, so its temporary file is
    // discarded and the old file stays as it was.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // Qt's error text is not set yet after a failed flush; the system's is.
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    // commit() is the rename over the old file; an empty string tells the caller it succeeded.
    return file.commit() ? QString() : file.errorString();
}

}  // namespace

// Builds a full dsp_t from the current page, so m_current must be set (both callers check it
// first). Channels and bands go in order with ids equal to their index, the same positions
// applyPreset reads them back from.
dsp_t ZEB_Window::presetFromWidgets() {
    dsp_t dsp = dspFor();
    FormVariant& w = *m_current->widgets;
    // Only pages with input-type radio buttons set channel_input; on other pages the field stays
    // unset, and applyPreset then skips it.
    if (w.singleInput) {
        dsp.set_channel_input(w.singleInput->isChecked() ? dsp_t::SINGLE_INPUT
                                                         : dsp_t::CH_2_VIREO_INPUT);
    }
    // A page without a slave checkbox stores false for that flag.
    dsp.set_ch1_slave(w.ch1Slave && w.ch1Slave->isChecked());
    dsp.set_ch2_slave_a(w.ch2SlaveA && w.ch2SlaveA->isChecked());
    dsp.set_ch2_slave_b(w.ch2SlaveB && w.ch2SlaveB->isChecked());
    dsp.mutable_pink_gen()->set_enable(w.pinkNoiseEnable->isChecked());
    dsp.mutable_pink_gen()->set_level(float(w.pinkNoiseSpin->value()));
    for (int c = 0; c < m_current->numChannels; ++c) {
        ChannelUI& ui = m_current->channels[c];
        channel_t* channel = dsp.add_channel();
        channel->set_channel_id(uint32_t(c));
        channel->mutable_input()->set_gain(float(ui.inputGainLink().spinner()->value()));
        // The delay comes from the form's delay spin box, the same control applyPreset clamps
        // against.
        channel->mutable_input()->set_delay_ms(uint32_t(w.channels[c].delaySpin->value()));
        channel->mutable_high_pass_filter()->set_bypass(ui.highPassBypass()->isChecked());
        channel->mutable_high_pass_filter()->set_freq(
            uint32_t(ui.highPassFreqLink().spinner()->value()));
        for (int b = 0; b < ui.bandCount(); ++b) {
            BandUI& band = ui.band(b);
            dsp_peq_t* peq = channel->add_peq();
            peq->set_band_id(uint32_t(b));
            peq->set_bypass(band.bypass()->isChecked());
            // Frequencies are cast to integers, so a spinner at 1000.7 is stored as 1000; q holds
            // the spinner's value, the same value applyPreset loads back into that spinner.
            peq->set_freq(uint32_t(band.freqLink().spinner()->value()));
            peq->set_gain(float(band.gainLink().spinner()->value()));
            peq->set_q(float(band.qLink().spinner()->value()));
        }
        channel->mutable_low_pass_filter()->set_bypass(ui.lowPassBypass()->isChecked());
        channel->mutable_low_pass_filter()->set_freq(
            uint32_t(ui.lowPassFreqLink().spinner()->value()));
        channel->mutable_output()->set_mute(ui.outputMute()->isChecked());
        channel->mutable_output()->set_invert(ui.outputInvert()->isChecked());
        channel->mutable_output()->set_gain(float(ui.outputGainLink().spinner()->value()));
    }
    return dsp;
}

void ZEB_Window::openPresetDialogSaveFile() {
    QString name = m_prompts.saveFileName(this, QStringLiteral("Save Preset File"),
                                          QDir::homePath(), QStringLiteral("Presets (*.pset)"));
    // An empty name means the user cancelled; a page and a device are needed because the header
    // carries the device's model name.
    if (name.isEmpty() || !m_current || !m_device) {
        return;
    }
    name = withPresetSuffix(name);
    const dsp_t dsp = presetFromWidgets();
    // The file is the model-name header of kHeaderSize bytes followed by the serialized dsp_t; the
    // resize makes room for the body right after the header.
    QByteArray bytes = presetfile::headerFor(m_device->getModelName());
    const size_t body = dsp.ByteSizeLong();
    bytes.resize(presetfile::kHeaderSize + int(body));
    dsp.SerializePartialToArray(bytes.data() + presetfile::kHeaderSize, int(body));
    const QString failure = saveWhole(name, bytes);
    if (failure.isEmpty()) {
        return;
    }
    // The failure is both logged and shown, with the system's reason as the box's informative
    // text.
    qCWarning(zebWindow).noquote() << "preset file" << name << "not saved:" << failure;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Save Preset File"),
                    QStringLiteral("The preset could not be saved to \"%1\".").arg(name),
                    QMessageBox::Ok, this);
    box.setInformativeText(failure);
    m_prompts.runModal(box);
}

QByteArray ZEB_Window::openReturnPresetFile() {
    QString name = m_prompts.openFileName(this, QStringLiteral("Open Preset File"),
                                          QDir::homePath(), QStringLiteral("PreSets (*.pset)"));
    // Cancelling also forgets the last file name, so getPresetFileName then returns an empty
    // string.
    if (name.isEmpty()) {
        m_preset_file_name.clear();
        return {};
    }
    // A file picked without the suffix is opened under the name with ".pset" appended.
    name = withPresetSuffix(name);
    QByteArray bytes;
    QFile file(name);
    // If the file cannot be opened or is refused as too large, no data is loaded from it; the name
    // is still recorded below.
    if (file.open(QIODevice::ReadOnly)) {
        if (!presetfile::readAll(file, &bytes)) {
            qCWarning(zebWindow).noquote() << "preset file" << name << "refused: more than"
                                           << presetfile::kMaxFileSize << "bytes";
        }
        file.close();
    }
    m_preset_file_name = name;
    return bytes;
}

// An empty read, whether from cancelling, a failed open or a refusal, loads nothing;
// presetLoadFile's result is not used here.
void ZEB_Window::openPresetDialogLoadFile() {
    const QByteArray data = openReturnPresetFile();
    if (!data.isEmpty()) {
        presetLoadFile(data);
    }
}

bool ZEB_Window::presetLoadFile(QByteArray data) {
    if (!m_current || !m_device) {
        return false;
    }
    // Describes the current page, whether it has input radio buttons and the band count of each
    // channel, for presetfile::read to check the file against; applyPreset then indexes channels
    // and bands up to these counts.
    presetfile::Controls controls;
    controls.input_type = m_current->widgets->singleInput != nullptr;
    for (int c = 0; c < m_current->numChannels; ++c) {
        controls.band_counts.push_back(m_current->channels[c].bandCount());
    }
    dsp_t preset;
    // A file for another model, or one that does not match the page, leaves every control and the
    // device untouched.
    if (!presetfile::read(data, m_device->getModelName(), controls, &preset)) {
        return false;
    }
    applyPreset(preset);
    return true;
}

// Loads every control whose value differs from the preset's and sends that one value, exact.
void ZEB_Window::applyPreset(const dsp_t& preset) {
    // m_current is set here, because presetLoadFile returns before this call when it is not.
    FormVariant& w = *m_current->widgets;
    // Sends only when loadChanged actually loaded the control, and sends the clamped value; a file
    // gain of 3.0 over a control already showing 3.0 sends nothing.
    const auto loadLink = [](DoubleSpinnerSliderLink& link, double value, const auto& send) {
        if (loadChanged(link, value)) {
            send(value);
        }
    };
    // Skipped when the file has no input type or the page has no radio buttons; otherwise the
    // chosen button is checked and the input type is sent only if that changed it.
    if (w.singleInput && preset.has_channel_input()) {
        QRadioButton* radio =
            preset.channel_input() == dsp_t::SINGLE_INPUT ? w.singleInput : w.twoChannelInput;
        if (loadChecked(radio, true)) {
            InputChannelTypeChanged();
        }
    }
    if (loadChecked(w.ch1Slave, preset.ch1_slave())) {
        setFullCh1Slave(preset.ch1_slave());
    }
    if (loadChecked(w.ch2SlaveA, preset.ch2_slave_a())) {
        setFullCh2SlaveA(preset.ch2_slave_a());
    }
    if (loadChecked(w.ch2SlaveB, preset.ch2_slave_b())) {
        setFullCh2SlaveB(preset.ch2_slave_b());
    }
    const dsp_pinkgen_t& pink = preset.pink_gen();
    if (loadChecked(w.pinkNoiseEnable, pink.enable())) {
        pinkNoiseEnableChanged(pink.enable());
    }
    loadLink(m_current->pinkNoise, pink.level(), [&](double v) { pinkNoiseLevelChanged(v); });

    for (int c = 0; c < m_current->numChannels; ++c) {
        ChannelUI& ui = m_current->channels[c];
        // Channels and bands are taken by position in the file, not by their ids.
        const channel_t& channel = preset.channel(c);
        loadLink(ui.inputGainLink(), channel.input().gain(),
                 [&](double v) { inputGainChanged(c, v); });
        QSpinBox* delay = w.channels[c].delaySpin;
        // Clamped as unsigned before the int conversion, so a large file value cannot wrap; a file
        // delay of 5000 ms with a maximum of 1000 loads and sends 1000.
        const int delay_ms =
            int(qMin<uint32_t>(channel.input().delay_ms(), uint32_t(delay->maximum())));
        if (delay->value() != delay_ms) {
            ui.delayLink().setValue(delay_ms);
            delayChanged(c, delay_ms);
        }
        const dsp_pass_filter_t& high = channel.high_pass_filter();
        if (loadChecked(ui.highPassBypass(), high.bypass())) {
            highPassBypassChanged(c, high.bypass());
        }
        loadLink(ui.highPassFreqLink(), high.freq(), [&](double v) { highPassFreqChanged(c, v); });
        for (int b = 0; b < ui.bandCount(); ++b) {
            BandUI& band = ui.band(b);
            const dsp_peq_t& peq = channel.peq(b);
            if (loadChecked(band.bypass(), peq.bypass())) {
                bandBypassChanged(c, b, peq.bypass());
            }
            loadLink(band.freqLink(), peq.freq(), [&](double v) { bandFreqChanged(c, b, v); });
            loadLink(band.gainLink(), peq.gain(), [&](double v) { bandGainChanged(c, b, v); });
            loadLink(band.qLink(), peq.q(), [&](double v) { bandQChanged(c, b, v); });
        }
        const dsp_pass_filter_t& low = channel.low_pass_filter();
        if (loadChecked(ui.lowPassBypass(), low.bypass())) {
            lowPassBypassChanged(c, low.bypass());
        }
        loadLink(ui.lowPassFreqLink(), low.freq(), [&](double v) { lowPassFreqChanged(c, v); });
        const dsp_output_t& output = channel.output();
        if (loadChecked(ui.outputMute(), output.mute())) {
            outputMuteChanged(c, output.mute());
        }
        if (loadChecked(ui.outputInvert(), output.invert())) {
            outputInvertChanged(c, output.invert());
        }
        loadLink(ui.outputGainLink(), output.gain(), [&](double v) { outputGainChanged(c, v); });
    }
}

int ZEB_Window::openPresetDialogSaveDevice(bool process) {
    auto* dialog = new frmPresets(this, &m_prompts);
    dialog->setWindowTitle(QStringLiteral("Save Preset to Device"));
    dialog->setMode(frmPresets::Save);
    // Without processing, choosing a slot does not reach saveDevicePreset; the caller gets the
    // slot back and acts on it.
    if (!process) {
        disconnect(dialog, SIGNAL(saveDevicePresetSignal(int)), this, SLOT(saveDevicePreset(int)));
    }
    dialog->show();
    const int result = m_prompts.runModal(*dialog);
    // The slot is read before the dialog is deleted; it is returned only when the dialog was
    // accepted, otherwise -1, and with processing the result is always 0.
    const int slot = dialog->selectedPreset();
    delete dialog;
    if (process) {
        return 0;
    }
    return result == QDialog::Accepted ? slot : -1;
}

void ZEB_Window::openPresetDialogLoadDevice() {
    auto* dialog = new frmPresets(this, &m_prompts);
    dialog->setWindowTitle(QStringLiteral("Load Preset from Device"));
    dialog->setMode(frmPresets::Load);
    dialog->show();
    m_prompts.runModal(*dialog);
    delete dialog;
}

// The periodic reads pause while the device stores; the read-back follows the store's wait,
// counted from the reply.
void ZEB_Window::saveDevicePreset(int slot) {
    // Both flags keep isIdle false and hold off the periodic reads until the store ends, on
    // success or on failure.
    m_busy = true;
    m_slot_command = true;
    m_transport.SendRequest(Header::MSG_SET_REQ, QStringLiteral("SAVEPRESET %1\r").arg(slot),
                            [this](int result, const QString&) {
                                if (result == zeb::ZEB_Device::kSuccess) {
                                    // Success only starts the wait; the read-back and
                                    // devicePresetStored come later, from storeWaited.
                                    m_store_wait->start(m_timing.preset_store_wait_ms);
                                    return;
                                }
                                // A failed store clears the flags at once and reports false
                                // without reading the device back.
                                m_busy = false;
                                m_slot_command = false;
                                emit devicePresetStored(false);
                            });
}

void ZEB_Window::storeWaited() {
    ZebWidgetSet* previous = m_current;
    // With m_current cleared, the read-back chooses the page again from the device's reply, and
    // the reads that need a page wait until one is chosen.
    m_current = nullptr;
    sync([this, previous](bool read) {
        m_busy = false;
        m_slot_command = false;
        if (!read) {
            // A failed read-back puts the previous page back, so the window keeps the controls it
            // showed before the store.
            m_current = previous;
        }
        emit devicePresetStored(read);
    });
}

void ZEB_Window::loadDevicePreset(int slot) {
    m_busy = true;
    m_slot_command = true;
    m_transport.SendRequest(Header::MSG_SET_REQ, QStringLiteral("LOADPRESET %1\r").arg(slot),
                            [this](int, const QString&) {
                                sync([this](bool) {
                                    m_busy = false;
                                    m_slot_command = false;
                                });
                            });
}
