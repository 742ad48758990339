// A program's main window with the product's timings, on its SDK drivers, against zeb-sim
// started beside it (bench/whole-network lays out the namespace and starts both): ZEB_Control's
// by default, the update utility's with --updater. Measures the time from the start until every
// device is listed, has its address and is identified; the GUI thread's longest stall (the
// largest lateness of a 10 ms heartbeat) meanwhile; the program's UDP receive drops; the mDNS
// packets it sends per second while identifying; present devices reported removed; the poll's
// ticks per second once identified; each of R refreshes until everything is identified again
// and the ticks per second after them; the refill after a device window closes; the
// program's CPU over S idle seconds; with zeb-sim's console, for each absence A, a device that
// leaves and comes back A seconds later until it is identified again; VmRSS and VmHWM at the
// end. With --muted K (K devices zeb-sim keeps silent on their control port, muted by the
// script before the start) the answering ones are waited for, and the run ends with the GUI
// thread's longest stall over the minute after. With --window-mute the run ends, once every
// device is identified, with a device window whose device is muted while it is open: the
// longest stall and the time until the window's "no longer responding" box. With --storm
// RATE,SECONDS, once every device is identified, zeb-storm floods the program's interface with
// RATE new names a second for SECONDS: the return times of a Refresh (and with --updater of
// Continue) during it, the GUI thread's longest stall, VmRSS before and at its end, the records
// held, devices reported removed or no longer identified during it, and after it a Refresh
// until every device is listed and identified again; at the end, the time the program takes to
// close during a second storm. A watchdog ends a run whose GUI thread serves no events for two
// minutes.
//   whole_network_bench --devices N [--idle S] [--refreshes R] [--updater] [--console FIFO]
//                       [--absences A,A,...] [--muted K] [--window-mute]
//                       [--storm RATE,SECONDS] [benchmark flags]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BenchWatchdog.h"
#include "BenchedProgram.h"
#include "CpuTime.h"
#include "GuiStallMeter.h"
#include "MdnsTxCounter.h"
#include "Prompts.h"
#include "UdpDrops.h"
#include "ZEB_Window.h"
#include "updater/Settings.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int devices = 50;
    int idle_s = 60;
    int refreshes = 5;
    bool updater = false;
    const char* console = nullptr;  // zeb-sim's standard input
    std::vector<int> absences_s;
    int muted = 0;  // devices zeb-sim keeps silent on their control port from the start
    bool window_mute = false;
    int storm_rate = 0;  // new names a second; 0: no storm
    int storm_s = 0;
};
Options g_options;

constexpr int kWaitLimitS = 1200;
constexpr int kTickWindowS = 10;
constexpr int kMinuteAfterS = 60;
constexpr int kWindowOpenLimitS = 30;
constexpr int kBoxLimitS = 120;
constexpr std::chrono::seconds kWatchdogLimit{120};
const char kInterface[] = "zeb0";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the event loop, as the program does, for ms.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// "VmRSS" or "VmHWM" of this process, in MB.
double statusMb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::atof(line.c_str() + prefix.size()) / 1024.0;
        }
    }
    return 0;
}

class Network {
public:
    explicit Network(BenchedProgram& program) : m_program(program) {
        program.onRemoved([this](const QString& name) {
            for (const BenchedProgram::Record& record : m_program.records()) {
                if (record.name == name && record.maker) {
                    ++m_removed;
                }
            }
        });
        // Drops are sampled every second while devices are being identified (a socket closed
        // by a refresh keeps what it had), never while the idle CPU is measured: reading the
        // namespace's UDP table of a rack costs more than the program itself.
        QObject::connect(&m_drop_timer, &QTimer::timeout, [this] { m_drops.sample(); });
    }

    // Runs the event loop until every device is listed, has its address and is identified (the
    // muted ones excepted), or the limit passes; the seconds from `start` at which each came, and
    // the GUI thread's longest stall meanwhile. Progress every 10 s.
    struct Times {
        double listed = -1, addresses = -1, identified = -1, stall_ms = 0;
    };
    Times waitForAll(Clock::time_point start) {
        Times times;
        m_stall.reset();
        m_drops.sample();
        m_drop_timer.start(1000);
        Clock::time_point next_progress = start + std::chrono::seconds(10);
        while (times.identified < 0 && secondsSince(start) < kWaitLimitS) {
            runFor(50);
            const int n = g_options.devices;
            const Counts now = counts();
            if (times.listed < 0 && m_program.listed() >= n) {
                times.listed = secondsSince(start);
            }
            if (times.addresses < 0 && now.with_address >= n) {
                times.addresses = secondsSince(start);
            }
            if (now.identified >= n - g_options.muted) {
                times.identified = secondsSince(start);
            }
            if (Clock::now() >= next_progress) {
                m_drops.sample();
                std::fprintf(stderr,
                             "whole-network: %.0f s: %d listed, %d with address, %d of %d "
                             "identified, %d removed, %llu drops, stall %.0f ms%s\n",
                             secondsSince(start), m_program.listed(), now.with_address,
                             now.identified, n, m_removed,
                             static_cast<unsigned long long>(m_drops.ours()), m_stall.longestMs(),
                             now.waiting.c_str());
                next_progress += std::chrono::seconds(10);
            }
        }
        times.stall_ms = m_stall.longestMs();
        m_stall.stop();
        m_drop_timer.stop();
        m_drops.sample();
        return times;
    }

    // The poll's ticks per second over the tick window.
    double ticksPerSecond() const {
        QSignalSpy ticks(m_program.controller()->findChild<QTimer*>(QStringLiteral("pollTimer")),
                         &QTimer::timeout);
        runFor(kTickWindowS * 1000);
        return double(ticks.count()) / kTickWindowS;
    }

    // Runs the event loop until the named record is one that `holds`, at most `limit_s`; the
    // seconds from `start`, or -1.
    double waitForRecord(const QString& name,
                         const std::function<bool(const BenchedProgram::Record&)>& holds,
                         Clock::time_point start, int limit_s) const {
        while (secondsSince(start) < limit_s) {
            for (const BenchedProgram::Record& record : m_program.records()) {
                if (record.name == name && holds(record)) {
                    return secondsSince(start);
                }
            }
            runFor(20);
        }
        return -1;
    }

    // The name of an identified record; empty when none is.
    QString anyIdentified() const {
        for (const BenchedProgram::Record& record : m_program.records()) {
            if (record.identified) {
                return record.name;
            }
        }
        return {};
    }

    int removed() const { return m_removed; }
    UdpDrops& drops() { return m_drops; }

private:
    struct Counts {
        int with_address = 0;
        int identified = 0;
        std::string waiting;  // up to five records still to be identified, with their states
    };

    Counts counts() const {
        Counts counts;
        int shown = 0;
        for (const BenchedProgram::Record& record : m_program.records()) {
            counts.with_address += record.has_address;
            counts.identified += record.identified;
            if (record.maker && !record.identified && shown++ < 5) {
                counts.waiting += (shown == 1 ? "; waiting: " : ", ") + record.name.toStdString() +
                                  " (state " + std::to_string(record.poll_state) + ")";
            }
        }
        return counts;
    }

    BenchedProgram& m_program;
    GuiStallMeter m_stall;
    UdpDrops m_drops;
    QTimer m_drop_timer;
    int m_removed = 0;
};

// Dialogs would wait for a user: each is answered at once and named on stderr; the texts of
// message boxes are kept with when they were shown.
class NoDialogs : public Prompts {
public:
    struct Shown {
        QString text;
        Clock::time_point when;
    };

    int runModal(QDialog& dialog) override {
        std::fprintf(stderr, "whole-network: dialog \"%s\" answered\n",
                     dialog.windowTitle().toLocal8Bit().constData());
        if (const auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            m_shown.push_back({box->text(), Clock::now()});
        }
        return 0;
    }
    const std::vector<Shown>& shown() const { return m_shown; }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }

private:
    std::vector<Shown> m_shown;
};

// zeb-sim's console: one command line.
bool tellSim(QFile& console, const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toLatin1();
    return console.write(bytes) == bytes.size() && console.flush();
}

// A device leaves, stays away for each absence in turn, and comes back: the seconds from its
// return until it is identified again, as counters "back_after_As_s". False on failure.
bool measureReturns(benchmark::State& state, const Network& network) {
    QFile console(QString::fromLocal8Bit(g_options.console));
    const QString name = network.anyIdentified();
    if (name.isEmpty() || !console.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        state.SkipWithError("zeb-sim's console or an identified device is missing");
        return false;
    }
    for (const int absence_s : g_options.absences_s) {
        const Clock::time_point left = Clock::now();
        if (!tellSim(console, QStringLiteral("leave ") + name) ||
            network.waitForRecord(
                name, [](const BenchedProgram::Record& record) { return record.gone; }, left, 60) <
                0) {
            state.SkipWithError("the device that left stayed listed");
            return false;
        }
        runFor(int(std::max(0.0, absence_s - secondsSince(left)) * 1000));
        const Clock::time_point back = Clock::now();
        const double identified =
            tellSim(console, QStringLiteral("join ") + name)
                ? network.waitForRecord(
                      name, [](const BenchedProgram::Record& record) { return record.identified; },
                      back, kWaitLimitS)
                : -1;
        if (identified < 0) {
            state.SkipWithError("the device that came back was not identified again");
            return false;
        }
        std::fprintf(stderr, "whole-network: %s back after %d s away: identified again in %.1f s\n",
                     name.toLocal8Bit().constData(), absence_s, identified);
        state.counters["back_after_" + std::to_string(absence_s) + "s_s"] = identified;
    }
    return true;
}

// The GUI thread's longest stall over the minute after the answering devices were
// identified, while the muted ones are still read: "after_stall_ms".
void measureMinuteAfter(benchmark::State& state) {
    GuiStallMeter stall;
    stall.reset();
    runFor(kMinuteAfterS * 1000);
    state.counters["after_stall_ms"] = stall.longestMs();
    std::fprintf(stderr, "whole-network: the minute after: longest stall %.0f ms\n",
                 stall.longestMs());
}

// Opens the device window of an identified device as a user would, lets it run for two
// seconds, mutes its device on zeb-sim's console and runs until the window's "no longer
// responding" box: the seconds until the box ("window_box_s") and the GUI thread's longest
// stall from the mute to a second after the box ("window_stall_ms"). The device is unmuted at
// the end.
void measureWindowMute(benchmark::State& state, BenchedProgram& program, const NoDialogs& prompts) {
    QFile console(QString::fromLocal8Bit(g_options.console));
    if (!g_options.console || !console.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        state.SkipWithError("zeb-sim's console is missing");
        return;
    }
    const Clock::time_point open = Clock::now();
    if (!program.openDeviceWindow()) {
        state.SkipWithError("no device window to open");
        return;
    }
    const QString name = program.openedDevice();
    while (!program.deviceWindowShown() && secondsSince(open) < kWindowOpenLimitS) {
        runFor(20);
    }
    if (!program.deviceWindowShown()) {
        state.SkipWithError("the device window did not open");
        return;
    }
    std::fprintf(stderr, "whole-network: device window of %s open in %.1f s\n",
                 name.toLocal8Bit().constData(), secondsSince(open));
    runFor(2000);

    const size_t before = prompts.shown().size();
    const auto boxShown = [&]() -> const NoDialogs::Shown* {
        for (size_t i = before; i < prompts.shown().size(); ++i) {
            if (prompts.shown()[i].text.contains(QStringLiteral("no longer responding"))) {
                return &prompts.shown()[i];
            }
        }
        return nullptr;
    };
    GuiStallMeter stall;
    stall.reset();
    const Clock::time_point muted = Clock::now();
    if (!tellSim(console, QStringLiteral("mute ") + name)) {
        state.SkipWithError("zeb-sim's console took no command");
        return;
    }
    while (!boxShown() && secondsSince(muted) < kBoxLimitS) {
        runFor(20);
    }
    const NoDialogs::Shown* box = boxShown();
    if (!box) {
        state.SkipWithError("no \"no longer responding\" box within two minutes of the mute");
        return;
    }
    const double box_s = std::chrono::duration<double>(box->when - muted).count();
    runFor(1000);
    state.counters["window_box_s"] = box_s;
    state.counters["window_stall_ms"] = stall.longestMs();
    std::fprintf(stderr,
                 "whole-network: %s muted with its window open: box after %.1f s, longest stall "
                 "%.0f ms\n",
                 name.toLocal8Bit().constData(), box_s, stall.longestMs());
    tellSim(console, QStringLiteral("unmute ") + name);
}

// The seconds a call takes.
double secondsOf(const std::function<void()>& call) {
    const Clock::time_point start = Clock::now();
    call();
    return secondsSince(start);
}

// The names of the maker's identified records.
std::set<QString> identifiedNames(const BenchedProgram& program) {
    std::set<QString> names;
    for (const BenchedProgram::Record& record : program.records()) {
        if (record.maker && record.identified) {
            names.insert(record.name);
        }
    }
    return names;
}

// zeb-storm on the program's interface while every device is identified: Refresh (and
// Continue) return times, the longest stall before and after that Refresh, VmRSS, the records
// held, devices removed or no longer identified during it (until its Refresh, three quarters
// through), then a Refresh after it until every device is identified again. False on failure.
bool measureStorm(benchmark::State& state, BenchedProgram& program, Network& network) {
    QProcess storm;
    storm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const std::set<QString> before = identifiedNames(program);
    const int removed_before = network.removed();
    const double rss_before = statusMb("VmRSS");
    GuiStallMeter stall;
    stall.reset();
    storm.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../sim/zeb-storm"),
                {QStringLiteral("--interface"), QString::fromLatin1(kInterface),
                 QStringLiteral("--rate"), QString::number(g_options.storm_rate),
                 QStringLiteral("--seconds"), QString::number(g_options.storm_s)});
    if (!storm.waitForStarted(5000)) {
        state.SkipWithError("zeb-storm did not start");
        return false;
    }
    const Clock::time_point start = Clock::now();
    const double refresh_at = g_options.storm_s * 0.75;
    double refresh_return = -1;
    double continue_return = -1;
    size_t lost = 0;
    int removed = 0;
    while (storm.state() != QProcess::NotRunning && secondsSince(start) < g_options.storm_s + 30) {
        runFor(50);
        if (refresh_return < 0) {
            const std::set<QString> now = identifiedNames(program);
            size_t missing = 0;
            for (const QString& name : before) {
                missing += now.count(name) == 0;
            }
            lost = std::max(lost, missing);
            removed = network.removed() - removed_before;
            if (secondsSince(start) >= refresh_at) {
                state.counters["storm_stall_ms"] = stall.longestMs();
                state.counters["storm_records"] = double(program.records().size());
                stall.reset();
                refresh_return = secondsOf([&] { program.refresh(); });
                if (g_options.updater) {
                    continue_return = secondsOf([&] {
                        QMetaObject::invokeMethod(program.controller(), "backToMainWindow",
                                                  Qt::DirectConnection);
                    });
                    // Continue turns "Override Device Matching" off: on again, so that the
                    // table lists every device.
                    QMetaObject::invokeMethod(program.controller(), "handleOverrideMatching",
                                              Qt::DirectConnection, Q_ARG(bool, true));
                }
            }
        }
    }
    state.counters["storm_rss_before_mb"] = rss_before;
    state.counters["storm_rss_end_mb"] = statusMb("VmRSS");
    state.counters["storm_stall_after_refresh_ms"] = stall.longestMs();
    stall.stop();
    state.counters["storm_records_end"] = double(program.records().size());
    state.counters["storm_refresh_return_ms"] = refresh_return * 1000;
    if (g_options.updater) {
        state.counters["storm_continue_return_ms"] = continue_return * 1000;
    }
    state.counters["storm_removed"] = removed;
    state.counters["storm_lost_identified"] = double(lost);
    storm.waitForFinished(5000);
    std::fprintf(stderr,
                 "whole-network: storm of %d names/s for %d s: stall %.0f ms, then refresh "
                 "returned in %.1f ms, stall %.0f ms after it, VmRSS %.0f -> %.0f MB, records "
                 "%.0f -> %.0f, %d removed, %zu no longer identified\n",
                 g_options.storm_rate, g_options.storm_s, state.counters["storm_stall_ms"].value,
                 refresh_return * 1000, state.counters["storm_stall_after_refresh_ms"].value,
                 rss_before, statusMb("VmRSS"), state.counters["storm_records"].value,
                 state.counters["storm_records_end"].value, removed, lost);

    const Clock::time_point refresh_start = Clock::now();
    program.refresh();
    const Network::Times again = network.waitForAll(refresh_start);
    state.counters["after_storm_listed_s"] = again.listed;
    state.counters["after_storm_identified_s"] = again.identified;
    state.counters["after_storm_stall_ms"] = again.stall_ms;
    std::fprintf(stderr,
                 "whole-network: refresh after the storm: listed in %.1f s, identified in %.1f s\n",
                 again.listed, again.identified);
    if (again.identified < 0) {
        state.SkipWithError("not every device was identified after the storm");
        return false;
    }
    return true;
}

// The program closed (its window deleted) while zeb-storm floods its interface: the seconds
// it takes, as counter "storm_exit_ms".
void measureExitDuringStorm(benchmark::State& state, std::unique_ptr<BenchedProgram>& program) {
    QProcess storm;
    storm.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/../sim/zeb-storm"),
        {QStringLiteral("--interface"), QString::fromLatin1(kInterface), QStringLiteral("--rate"),
         QString::number(g_options.storm_rate), QStringLiteral("--seconds"), QStringLiteral("30")});
    if (!storm.waitForStarted(5000)) {
        state.SkipWithError("zeb-storm did not start");
        return;
    }
    runFor(10000);
    const double exit_s = secondsOf([&] { program.reset(); });
    state.counters["storm_exit_ms"] = exit_s * 1000;
    std::fprintf(stderr, "whole-network: exit during a storm took %.1f ms\n", exit_s * 1000);
    storm.kill();
    storm.waitForFinished(5000);
}

void useInterface(const char* name) {
    const QString path = g_options.updater ? kolvo::settingsFilePath() : ZEB_Window::settingsPath();
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("network/interface"),
                      QNetworkInterface::interfaceIndexFromName(QString::fromLatin1(name)));
}

void BM_WholeNetwork(benchmark::State& state) {
    useInterface(kInterface);
    BenchWatchdog watchdog(kWatchdogLimit);
    for (auto _ : state) {
        watchdog.setPhase("identifying");
        const Clock::time_point start = Clock::now();
        NoDialogs prompts;
        // Counts while the devices are first identified only: it wakes for every packet.
        auto mdns = std::make_unique<MdnsTxCounter>(kInterface);
        std::unique_ptr<BenchedProgram> program =
            g_options.updater ? benchedUpdater(prompts) : benchedControl(prompts);
        Network network(*program);
        const Network::Times first = network.waitForAll(start);
        if (first.identified < 0) {
            state.SkipWithError("not every device was identified");
            return;
        }
        network.drops().sample();
        state.SetIterationTime(first.identified);
        state.counters["listed_s"] = first.listed;
        state.counters["addresses_s"] = first.addresses;
        state.counters["identified_s"] = first.identified;
        state.counters["stall_ms"] = first.stall_ms;
        state.counters["udp_drops"] = double(network.drops().ours());
        state.counters["sim_udp_drops"] = double(network.drops().others());
        if (mdns->counting()) {
            state.counters["mdns_tx_per_s"] = double(mdns->sent()) / first.identified;
        }
        mdns.reset();
        if (g_options.muted > 0 || g_options.window_mute) {
            if (g_options.muted > 0) {
                watchdog.setPhase("the minute after");
                measureMinuteAfter(state);
            }
            if (g_options.window_mute) {
                watchdog.setPhase("a device window's device muted");
                measureWindowMute(state, *program, prompts);
            }
            continue;
        }
        if (g_options.storm_rate > 0) {
            watchdog.setPhase("a storm of names");
            if (!measureStorm(state, *program, network)) {
                return;
            }
        }
        watchdog.setPhase("the rest of the run");
        runFor(1000);
        state.counters["ticks_per_s"] = network.ticksPerSecond();

        const double cpu0 = processCpuSeconds();
        const Clock::time_point idle_start = Clock::now();
        runFor(g_options.idle_s * 1000);
        state.counters["idle_cpu_pct"] =
            100.0 * (processCpuSeconds() - cpu0) / secondsSince(idle_start);
        state.counters["rss_mb"] = statusMb("VmRSS");

        if (g_options.console && !g_options.absences_s.empty() && !measureReturns(state, network)) {
            return;
        }

        double slowest = 0;
        double refresh_stall = 0;
        for (int r = 0; r < g_options.refreshes; ++r) {
            const Clock::time_point refresh_start = Clock::now();
            program->refresh();
            const Network::Times again = network.waitForAll(refresh_start);
            if (again.identified < 0) {
                state.SkipWithError("not every device was identified after a refresh");
                return;
            }
            std::fprintf(stderr, "whole-network: refresh %d: identified again in %.1f s\n", r + 1,
                         again.identified);
            slowest = std::max(slowest, again.identified);
            refresh_stall = std::max(refresh_stall, again.stall_ms);
        }
        if (g_options.refreshes > 0) {
            state.counters["refresh_max_s"] = slowest;
            state.counters["refresh_stall_ms"] = refresh_stall;
            runFor(1000);
            state.counters["ticks_per_s_after_refreshes"] = network.ticksPerSecond();
        }

        if (program->openDeviceWindow()) {
            runFor(1000);
            const Clock::time_point close_start = Clock::now();
            program->closeDeviceWindow();
            const Network::Times refill = network.waitForAll(close_start);
            state.counters["window_refill_s"] = refill.identified;
            state.counters["refill_stall_ms"] = refill.stall_ms;
        }
        network.drops().sample();
        state.counters["udp_drops_total"] = double(network.drops().ours());
        state.counters["removed"] = network.removed();
        state.counters["hwm_mb"] = statusMb("VmHWM");
        if (g_options.storm_rate > 0) {
            measureExitDuringStorm(state, program);
        }
    }
}

// "A,A,...": seconds, 0 to 3600 each; exits on anything else.
std::vector<int> absences(const char* list) {
    std::vector<int> seconds;
    const QStringList items = QString::fromLatin1(list).split(QLatin1Char(','));
    for (const QString& item : items) {
        bool number = false;
        const int value = item.toInt(&number);
        if (!number || value < 0 || value > 3600) {
            std::fprintf(stderr,
                         "whole_network_bench: --absences takes seconds (0 to 3600), "
                         "separated by commas\n");
            std::exit(2);
        }
        seconds.push_back(value);
    }
    return seconds;
}

// "RATE,SECONDS": new names a second (1 to 100000) and seconds (1 to 3600); exits on anything
// else.
void stormOption(const char* text) {
    const QStringList items = QString::fromLatin1(text).split(QLatin1Char(','));
    bool rate_ok = false;
    bool seconds_ok = false;
    const int rate = items.size() == 2 ? items[0].toInt(&rate_ok) : 0;
    const int seconds = items.size() == 2 ? items[1].toInt(&seconds_ok) : 0;
    if (!rate_ok || !seconds_ok || rate < 1 || rate > 100000 || seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "whole_network_bench: --storm takes RATE,SECONDS\n");
        std::exit(2);
    }
    g_options.storm_rate = rate;
    g_options.storm_s = seconds;
}

// Takes this bench's own options out of argv before the benchmark library reads it.
void takeOptions(int* argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const auto value = [&](int* out, int low, int high) {
            if (i + 1 >= *argc || std::atoi(argv[i + 1]) < low || std::atoi(argv[i + 1]) > high) {
                std::fprintf(stderr, "whole_network_bench: %s takes %d to %d\n", argv[i], low,
                             high);
                std::exit(2);
            }
            *out = std::atoi(argv[++i]);
        };
        if (std::strcmp(argv[i], "--devices") == 0) {
            value(&g_options.devices, 1, 2000);
        } else if (std::strcmp(argv[i], "--idle") == 0) {
            value(&g_options.idle_s, 1, 3600);
        } else if (std::strcmp(argv[i], "--refreshes") == 0) {
            value(&g_options.refreshes, 0, 100);
        } else if (std::strcmp(argv[i], "--updater") == 0) {
            g_options.updater = true;
        } else if (std::strcmp(argv[i], "--console") == 0 && i + 1 < *argc) {
            g_options.console = argv[++i];
        } else if (std::strcmp(argv[i], "--absences") == 0 && i + 1 < *argc) {
            g_options.absences_s = absences(argv[++i]);
        } else if (std::strcmp(argv[i], "--muted") == 0) {
            value(&g_options.muted, 0, 1999);
        } else if (std::strcmp(argv[i], "--window-mute") == 0) {
            g_options.window_mute = true;
        } else if (std::strcmp(argv[i], "--storm") == 0 && i + 1 < *argc) {
            stormOption(argv[++i]);
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    if (g_options.muted >= g_options.devices ||
        (g_options.window_mute && (g_options.updater || !g_options.console))) {
        std::fprintf(stderr,
                     "whole_network_bench: --muted takes fewer than the devices; --window-mute "
                     "needs --console and ZEB_Control\n");
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    takeOptions(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark(g_options.updater ? "WholeNetworkUpdater" : "WholeNetwork",
                                 BM_WholeNetwork)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
