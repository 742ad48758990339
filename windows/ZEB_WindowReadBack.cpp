// The window's read-backs: get requests whose replies fill the widgets. Nothing here sends a
// set request: widgets are loaded with their signals blocked. Each read goes on from its
// reply, and loads controls only when no change was made since it was asked.
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStackedWidget>

#include "DspMath.h"
#include "OVMeter.h"
#include "OvLED.h"
#include "VireoDevice.h"
#include "WidgetLoading.h"
#include "ZEBPluginForm.h"
#include "ZEB_Window.h"

namespace {

using Header = qz_msgs::header_t;

// A page may lack some LEDs; a null pointer is simply skipped.
void setLed(OvLED* led, bool on) {
    if (led) {
        led->setState(on);
    }
}

}  // namespace

template <class Message, class Apply>
void ZEB_Window::read(const Message& request, Next next, Apply apply) {
    // A snapshot of the change counter: a read asked at 4 whose reply comes after one more change
    // (counter 5) gets load_controls false.
    const quint64 changes = m_changes;
    m_transport.SendRequest<Message>(
        Header::MSG_GET_REQ, request,
        [this, changes, next = std::move(next), apply](int result, const Message& reply) {
            const bool ok = result == zeb::ZEB_Device::kSuccess;
            if (ok) {
                // apply runs only on success, while next, when given, always runs with the
                // outcome; the update slots pass none.
                apply(reply, changes == m_changes);
            }
            if (next) {
                next(ok);
            }
        });
}

void ZEB_Window::updateDeviceInfo() {
    readDeviceInfo(nullptr);
}

// A reply for a record that is gone counts as a failed read.
void ZEB_Window::readDeviceInfo(Next next) {
    // Each field is set, with a zero value, so it is present in the request; the reply's values
    // for these fields are what showDeviceInfo reads.
    qz_msgs::system_t request;
    request.set_model_number(0);
    request.set_location("");
    request.set_num_channels(0);
    request.set_full_bandwidth(false);
    request.set_poeplus_avail(false);
    request.set_dc_avail(false);
    request.set_enable_40w(false);
    const quint64 changes = m_changes;
    m_transport.SendRequest<qz_msgs::system_t>(
        Header::MSG_GET_REQ, request,
        [this, changes, next = std::move(next)](int result, const qz_msgs::system_t& reply) {
            // Also fails when the device was detached or destroyed before the reply came; the
            // window then hides.
            const bool ok = result == zeb::ZEB_Device::kSuccess && m_device;
            if (!ok) {
                hide();
            } else {
                showDeviceInfo(reply, changes == m_changes);
            }
            if (next) {
                next(ok);
            }
        });
}

void ZEB_Window::showDeviceInfo(const qz_msgs::system_t& reply, bool load_controls) {
    // The reply picks the page: full bandwidth selects page 1, otherwise page 0, in both the
    // stacked widget and m_sets; this is where m_current is chosen after an attach or a slot
    // store.
    const int page = reply.full_bandwidth() ? 1 : 0;
    m_form->stackedWidget->setCurrentIndex(page);
    m_current = &m_sets[page];

    FormVariant& w = *m_current->widgets;
    // Whether 40 W can be switched follows PoE+ availability on every reply; the check mark is
    // loaded only when no change was made since the read was asked.
    w.enable40W->setEnabled(reply.poeplus_avail());
    if (load_controls) {
        loadChecked(w.enable40W, reply.enable_40w());
    }
    setLed(w.dcLed, reply.dc_avail());
    // The PoE LED is lit only when neither DC nor PoE+ is reported.
    setLed(w.poeLed, !(reply.dc_avail() || reply.poeplus_avail()));
    setLed(w.poePlusLed, reply.poeplus_avail());

    w.deviceName->setText(m_device->getName());
    // The location is not loaded while the window is active, so a reply does not overwrite text
    // the user may be typing.
    if (!isActiveWindow() && load_controls) {
        // Written as Latin-1 by locationChanged, so read the same way.
        w.location->setText(
            QString::fromLatin1(reply.location().data(), int(reply.location().size())));
    }
    w.ipAddress->setText(m_device->getIpAddress().toString());
    w.mac->setText(m_device->getMacAddress());
    w.fwVersion->setText(dspmath::mcuVersionText(m_device->getMcuVersion()));
    w.model->setText(m_device->getModelName());
}

// Reads the amplifier status held by the device object and sends no request; it always returns
// true. speakerStatus is kept for readDebugMeasured's impedance LEDs.
bool ZEB_Window::updateAmpStatus() {
    if (!m_current || !m_device) {
        return true;
    }
    FormVariant& w = *m_current->widgets;
    m_current->speakerStatus = m_device->getAmpStatus3();
    setLed(w.speakerStatusLed, m_current->speakerStatus != 0);
    setLed(w.ampStatusLed, m_device->getAmpStatus1() != 0);
    setLed(w.temperatureLed, m_device->getAmpStatus2() != 0);
    return true;
}

void ZEB_Window::updateAmpConfig() {
    readAmpConfig(nullptr);
}

// The amplifier read first; the slave flags only after it succeeded.
void ZEB_Window::readAmpConfig(Next next) {
    amp_t amp;
    amp.set_spkr(0);
    // The amplifier reply is not used; its success only gates the slave-flag read, and next
    // receives that second read's result.
    read(
        amp,
        [this, next](bool ok) {
            if (!ok) {
                if (next) {
                    next(false);
                }
                return;
            }
            dsp_t request = dspFor();
            request.set_ch1_slave(false);
            request.set_ch2_slave_a(false);
            request.set_ch2_slave_b(false);
            read(request, next, [this](const dsp_t& reply, bool load_controls) {
                // m_current may have been cleared by a slot store while the read was in flight.
                if (m_current && load_controls) {
                    FormVariant& w = *m_current->widgets;
                    loadChecked(w.ch1Slave, reply.ch1_slave());
                    loadChecked(w.ch2SlaveA, reply.ch2_slave_a());
                    loadChecked(w.ch2SlaveB, reply.ch2_slave_b());
                }
            });
        },
        [](const amp_t&, bool) {});
}

void ZEB_Window::updateMeters() {
    readMeters(nullptr);
}

void ZEB_Window::readMeters(Next next) {
    if (!m_current) {
        if (next) {
            next(false);
        }
        return;
    }
    dsp_t request = dspFor();
    // Asks for one entry per channel; the reply is matched by channel_id, and ids beyond the
    // page's channels are skipped. Meters load even after a change, as they show levels, not
    // settings.
    for (int c = 0; c < m_current->numChannels; ++c) {
        channel_t* channel = request.add_channel();
        channel->set_channel_id(uint32_t(c));
        channel->mutable_input()->set_measured_rms_level(0);
        channel->mutable_output()->set_measured_rms_level(0);
    }
    read(request, std::move(next), [this](const dsp_t& reply, bool) {
        if (!m_current) {
            return;
        }
        for (int i = 0; i < m_current->numChannels && i < reply.channel_size(); ++i) {
            const channel_t& channel = reply.channel(i);
            if (channel.channel_id() >= uint32_t(m_current->numChannels)) {
                continue;
            }
            ChannelUI& ui = m_current->channels[channel.channel_id()];
            ui.inputMeter()->setDbValuePort1(channel.input().measured_rms_level());
            ui.outputMeter()->setDbValuePort1(channel.output().measured_rms_level());
        }
    });
}

void ZEB_Window::updateDebugStatus() {
    readDebugStatus(nullptr);
}

void ZEB_Window::readDebugStatus(Next next) {
    if (!m_current) {
        if (next) {
            next(false);
        }
        return;
    }
    dbg_t request;
    request.set_id(0);
    impedence_test_t* test = request.mutable_test();
    test->set_id(0);
    test->set_level(0);
    test->set_freq(0);
    test->set_failed(false);
    read(request, std::move(next), [this](const dbg_t& reply, bool load_controls) {
        if (!m_current || !load_controls) {
            return;
        }
        // The frequency is shown as an integer and the level with one decimal.
        m_current->widgets->testFreq->setText(QString::number(reply.test().freq()));
        m_current->widgets->testLevel->setText(
            QString::number(double(reply.test().level()), 'f', 1));
    });
}

void ZEB_Window::updateDebugMeasured() {
    readDebugMeasured(nullptr);
}

void ZEB_Window::readDebugMeasured(Next next) {
    if (!m_current) {
        if (next) {
            next(false);
        }
        return;
    }
    dbg_t request;
    request.set_id(0);
    impedence_test_t* test = request.mutable_test();
    test->set_id(0);
    test->set_measured_imp_a(0);
    test->set_measured_imp_b(0);
    test->set_measured_imp_c(0);
    test->set_measured_imp_d(0);
    test->set_failed(false);
    read(request, std::move(next), [this](const dbg_t& reply, bool) {
        if (!m_current) {
            return;
        }
        const impedence_test_t& measured = reply.test();
        // The four measured values are converted by dspmath, shown joined by commas, and load even
        // after a change.
        const uint32_t values[ZebWidgetSet::kImpedances] = {
            measured.measured_imp_a(), measured.measured_imp_b(), measured.measured_imp_c(),
            measured.measured_imp_d()};
        QStringList texts;
        for (int j = 0; j < ZebWidgetSet::kImpedances; ++j) {
            m_current->measuredImpedance[j] = dspmath::impedanceFromMeasured(values[j]);
            texts << QString::number(double(m_current->measuredImpedance[j]), 'f', 1);
            // LED j lights when bit j of speakerStatus is set: a status of 5, binary 101, lights
            // LEDs 0 and 2.
            setLed(m_current->widgets->impedanceLeds[j], (m_current->speakerStatus >> j) & 1);
        }
        m_current->widgets->measuredImpedance->setText(texts.join(QLatin1Char(',')));
    });
}

void ZEB_Window::syncDeviceChannel(int channel) {
    readChannel(channel, nullptr);
}

void ZEB_Window::readChannel(int channel, Next next) {
    // A channel outside the current page ends the read at once with failure and sends no request.
    if (!m_current || channel < 0 || channel >= m_current->numChannels) {
        if (next) {
            next(false);
        }
        return;
    }
    ChannelUI& ui = m_current->channels[channel];
    dsp_t request = dspFor(channel);
    channel_t* asked = request.mutable_channel(0);
    asked->mutable_input()->set_gain(0);
    asked->mutable_input()->set_delay_ms(0);
    asked->mutable_output()->set_mute(false);
    asked->mutable_output()->set_invert(false);
    asked->mutable_output()->set_gain(0);
    for (dsp_pass_filter_t* filter :
         {asked->mutable_high_pass_filter(), asked->mutable_low_pass_filter()}) {
        filter->set_bypass(false);
        filter->set_freq(0);
    }
    for (int b = 0; b < ui.bandCount(); ++b) {
        dsp_peq_t* band = asked->add_peq();
        band->set_band_id(uint32_t(b));
        band->set_bypass(false);
        band->set_freq(0);
        band->set_gain(0);
        band->set_q(0);
    }
    // The page is captured so a reply that arrives after the page changed is dropped.
    ZebWidgetSet* set = m_current;
    read(request, std::move(next), [this, set, channel](const dsp_t& reply, bool load_controls) {
        if (m_current == set && load_controls) {
            loadChannel(set->channels[channel], channel, reply);
        }
    });
}

// A reply that holds other than exactly the channel asked for leaves the controls as they are.
void ZEB_Window::loadChannel(ChannelUI& ui, int channel, const dsp_t& reply) {
    if (reply.channel_size() != 1 || reply.channel(0).channel_id() != uint32_t(channel)) {
        return;
    }
    const channel_t& got = reply.channel(0);
    // Clamped to INT32_MAX before the int conversion so a huge delay cannot turn negative.
    ui.delayLink().setValue(int(qMin<uint32_t>(got.input().delay_ms(), INT32_MAX)));
    ui.inputGainLink().setValue(got.input().gain());
    loadChecked(ui.outputInvert(), got.output().invert());
    loadChecked(ui.outputMute(), got.output().mute());
    ui.outputGainLink().setValue(got.output().gain());
    loadChecked(ui.highPassBypass(), got.high_pass_filter().bypass());
    ui.highPassFreqLink().setValue(got.high_pass_filter().freq());
    loadChecked(ui.lowPassBypass(), got.low_pass_filter().bypass());
    ui.lowPassFreqLink().setValue(got.low_pass_filter().freq());
    // Bands are placed by band_id, not by position; ids beyond the page's bands are skipped.
    for (int i = 0; i < got.peq_size() && i < ui.bandCount(); ++i) {
        const dsp_peq_t& band = got.peq(i);
        if (band.band_id() >= uint32_t(ui.bandCount())) {
            continue;
        }
        BandUI& widgets = ui.band(int(band.band_id()));
        loadChecked(widgets.bypass(), band.bypass());
        widgets.freqLink().setValue(band.freq());
        widgets.gainLink().setValue(band.gain());
        widgets.qLink().setValue(dspmath::octavesFromQ(band.q()));
    }
}

void ZEB_Window::readPinkNoise(Next next) {
    dsp_t pink = dspFor();
    pink.mutable_pink_gen()->set_enable(false);
    pink.mutable_pink_gen()->set_level(0);
    // m_current may be null here; the request is still sent, and the null page is checked only
    // when the reply comes.
    ZebWidgetSet* set = m_current;
    read(pink, std::move(next), [this, set](const dsp_t& reply, bool load_controls) {
        if (m_current == set && set && load_controls) {
            loadChecked(set->widgets->pinkNoiseEnable, reply.pink_gen().enable());
            set->pinkNoise.setValue(reply.pink_gen().level());
        }
    });
}

// Only a page with input-type radio buttons asks.
void ZEB_Window::readInputType(Next next) {
    if (!m_current || !m_current->widgets->singleInput) {
        if (next) {
            // A page without input-type buttons counts as a successful read, so a chain of reads
            // goes on.
            next(true);
        }
        return;
    }
    dsp_t input = dspFor();
    // The value only puts the field in the request; the reply's value picks which radio button is
    // checked.
    input.set_channel_input(dsp_t::SINGLE_INPUT);
    ZebWidgetSet* set = m_current;
    read(input, std::move(next), [this, set](const dsp_t& reply, bool load_controls) {
        if (m_current == set && load_controls) {
            const bool single = reply.channel_input() == dsp_t::SINGLE_INPUT;
            loadChecked(single ? set->widgets->singleInput : set->widgets->twoChannelInput, true);
        }
    });
}
