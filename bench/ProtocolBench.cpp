// Framed request round trip against the fake device, beside a raw UDP ping-pong of the same
// sizes, and the CPU cost of waiting for a silent device. Run inside tests/netns-run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHostAddress>

#include "FakeDevice.h"
#include "QtZEB_Device.h"
#include "RawLoopback.h"
#include "VireoDevice.h"

namespace {

using Header = qz_msgs::header_t;

// Sends one get request and runs the event loop until its handler ran; the result.
int getAmp(QtZEB_Device& transport) {
    int result = -1;
    transport.SendRequest<amp_t>(Header::MSG_GET_REQ, amp_t(),
                                 [&](int r, const amp_t&) { result = r; });
    while (result < 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return result;
}

VireoDevice* deviceAt(const char* address) {
    static VireoDevice device;
    device.setIpAddress(QHostAddress(QString::fromLatin1(address)));
    return &device;
}

void BM_FramedGetRoundTrip(benchmark::State& state) {
    sim::FakeDevice fake("127.0.0.1");
    if (!fake.start()) {
        state.SkipWithError("cannot bind the fake device");
        return;
    }
    QtZEB_Device transport;
    transport.SetDevice(deviceAt("127.0.0.1"));
    for (auto _ : state) {
        if (getAmp(transport) != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
}
BENCHMARK(BM_FramedGetRoundTrip)->UseRealTime();

// The same datagram sizes as the framed exchange: 12 bytes out, 14 back.
void BM_RawUdpPingPong(benchmark::State& state) {
    runRawLoopbackExchange(state, 12, {14}, 40001);
}
BENCHMARK(BM_RawUdpPingPong)->UseRealTime();

// Real time is ten rounds of a 100 ms wait; CPU time is what waiting costs.
void BM_SilentDeviceRequest(benchmark::State& state) {
    sim::FakeDevice fake("127.0.0.1");
    if (!fake.start()) {
        state.SkipWithError("cannot bind the fake device");
        return;
    }
    fake.setSilent(true);
    QtZEB_Device transport(100);
    transport.SetDevice(deviceAt("127.0.0.1"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(getAmp(transport));
    }
}
BENCHMARK(BM_SilentDeviceRequest)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
