// A storm of unsolicited mDNS answers (FakeMdnsStorm, 1500 a second, each a new instance of the
// browsed type with its SRV, TXT and A records) while 250 devices of the fake responder are
// browsed and resolved. Run inside tests/netns-run --veth storm0=192.0.2.1/24.
// BM_Storm reports:
// - dealloc_ms: DNSServiceRefDeallocate of a second browse 25 s into the storm (the engine
//   goes on);
// - names_per_s_full: new names the browse reports per second once the cache is full (after
//   the first 4096 names of the storm), beside sent_per_s, the storm's rate;
// - devices_removed: the devices the browse reports removed during the storm;
// - answered_after / answered_at_once: the devices a new resolve answers within 10 s after
//   the storm, and within 100 ms;
// - stop_ms: DNSServiceRefDeallocate of the last reference (the engine thread stops) during a
//   second storm.
// The storm lasts 60 s (ZEB_DNSSD_STORM_SECONDS shortens it; the deallocation then comes at
// its middle).
#include <benchmark/benchmark.h>

#include <net/if.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FakeMdnsResponder.h"
#include "FakeMdnsStorm.h"
#include "vireo_dns_sd.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 250;
constexpr size_t kNamesToFill = 16384 / 4;  // the cache's records, four per name
const char kType[] = "_vireo-arc._udp.";
const char kDevicePrefix[] = "Corvanti AMP-";

sim::FakeMdnsDevice device(int number) {
    char instance[32];
    std::snprintf(instance, sizeof instance, "%s%04d", kDevicePrefix, number);
    sim::FakeMdnsDevice amp;
    amp.host = "amp-" + std::to_string(number);
    amp.address = "192.0.2." + std::to_string(10 + number % 200);
    amp.services.push_back(
        {instance, "_vireo-arc._udp", 4440, {"arcp_vers=3.2.1", "mf=Corvanti", "model=_0a1b2c"}});
    return amp;
}

bool isDevice(const std::string& name) {
    return name.compare(0, sizeof kDevicePrefix - 1, kDevicePrefix) == 0;
}

struct Run {
    std::set<std::string> devices;                         // listed
    std::set<std::string> resolved;                        // answered by a resolve
    std::map<DNSServiceRef, Clock::time_point> resolving;  // started then
    size_t answered_at_once = 0;                           // within 100 ms
    bool resolve_devices = true;
    bool storming = false;
    size_t devices_removed = 0;
    std::vector<Clock::time_point> storm_adds;
};

Run* g_run = nullptr;

void onResolve(DNSServiceRef ref, DNSServiceFlags, uint32_t, DNSServiceErrorType error,
               const char* fullname, const char*, uint16_t, uint16_t, const unsigned char*, void*) {
    if (error == 0) {
        std::string name = fullname;
        name = name.substr(0, name.find('.'));
        g_run->resolved.insert(name);
        if (Clock::now() - g_run->resolving[ref] <= 100ms) {
            ++g_run->answered_at_once;
        }
    }
    g_run->resolving.erase(ref);
    DNSServiceRefDeallocate(ref);
}

void resolve(const std::string& name, uint32_t ifindex) {
    DNSServiceRef ref = nullptr;
    if (DNSServiceResolve(&ref, 0, ifindex, name.c_str(), kType, "local", onResolve, nullptr) ==
        0) {
        g_run->resolving[ref] = Clock::now();
    }
}

void onBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t ifindex, DNSServiceErrorType error,
              const char* name, const char*, const char*, void*) {
    if (error != 0) {
        return;
    }
    const bool add = (flags & kDNSServiceFlagsAdd) != 0;
    if (!isDevice(name)) {
        if (add) {
            g_run->storm_adds.push_back(Clock::now());
        }
        return;
    }
    if (!add) {
        g_run->devices.erase(name);
        g_run->devices_removed += g_run->storming;
        return;
    }
    if (g_run->devices.insert(name).second && g_run->resolve_devices) {
        resolve(name, ifindex);
    }
}

// Runs the replies of the browses and resolves until `until` or until `done` holds.
template <typename Done>
void pump(const std::vector<DNSServiceRef>& browses, Clock::time_point until, Done done) {
    while (!done() && Clock::now() < until) {
        std::vector<DNSServiceRef> refs = browses;
        for (const auto& item : g_run->resolving) {
            refs.push_back(item.first);
        }
        std::vector<pollfd> fds;
        for (DNSServiceRef ref : refs) {
            fds.push_back({DNSServiceRefSockFD(ref), POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), 20);
        for (size_t i = 0; i < refs.size(); ++i) {
            if ((fds[i].revents & POLLIN) &&
                (i < browses.size() || g_run->resolving.count(refs[i]))) {
                DNSServiceProcessResult(refs[i]);
            }
        }
    }
}

void pump(const std::vector<DNSServiceRef>& browses, Clock::time_point until) {
    pump(browses, until, [] { return false; });
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

void BM_Storm(benchmark::State& state) {
    const char* shorter = std::getenv("ZEB_DNSSD_STORM_SECONDS");
    const auto length = std::chrono::seconds(shorter ? std::atoi(shorter) : 60);
    const auto dealloc_at = std::min<Clock::duration>(25s, length / 2);
    sim::FakeMdnsResponder::Options options;
    options.announcements = 0;  // the devices have been up a while
    sim::FakeMdnsResponder fake("192.0.2.1", options);
    if (!fake.start()) {
        state.SkipWithError("cannot start the fake responder (run inside tests/netns-run)");
        return;
    }
    for (int number = 0; number < kDevices; ++number) {
        fake.addDevice(device(number));
    }
    sim::FakeMdnsStorm::Options storm_options;
    storm_options.interface = "storm0";
    storm_options.rate = 1500;
    for (auto _ : state) {
        Run run;
        g_run = &run;
        DNSServiceRef browse = nullptr;
        DNSServiceRef other = nullptr;
        DNSServiceBrowse(&browse, 0, 0, kType, "local", onBrowse, nullptr);
        DNSServiceBrowse(&other, 0, 0, "_vireo-cmc._udp.", "local", onBrowse, nullptr);
        const std::vector<DNSServiceRef> both = {browse, other};
        const std::vector<DNSServiceRef> one = {browse};
        pump(both, Clock::now() + 30s, [&] { return run.resolved.size() == kDevices; });
        state.counters["devices_resolved"] = double(run.resolved.size());
        run.resolve_devices = false;

        storm_options.duration = length + 1s;
        sim::FakeMdnsStorm storm(storm_options);
        if (!storm.start()) {
            state.SkipWithError("cannot start the storm on storm0");
            return;
        }
        const Clock::time_point start = Clock::now();
        run.storming = true;
        pump(both, start + dealloc_at);
        const Clock::time_point before = Clock::now();
        DNSServiceRefDeallocate(other);
        state.counters["dealloc_ms"] = milliseconds(Clock::now() - before);
        pump(one, start + length);
        const Clock::time_point end = Clock::now();
        run.storming = false;
        storm.stop();
        state.counters["sent_per_s"] = double(storm.sent()) / seconds(end - start);
        state.counters["names"] = double(run.storm_adds.size());
        if (run.storm_adds.size() > kNamesToFill) {
            const Clock::time_point full = run.storm_adds[kNamesToFill];
            state.counters["names_per_s_full"] =
                double(run.storm_adds.size() - kNamesToFill) / seconds(end - full);
            state.counters["full_after_s"] = seconds(full - start);
        } else {
            state.counters["names_per_s_full"] = 0;
            state.counters["names_per_s"] = double(run.storm_adds.size()) / seconds(end - start);
        }
        state.counters["devices_removed"] = double(run.devices_removed);
        state.counters["devices_listed"] = double(run.devices.size());

        // Each device resolved anew once the storm is over.
        pump(one, Clock::now() + 2s);  // what the engine still holds
        run.resolved.clear();
        run.answered_at_once = 0;
        const uint32_t ifindex = ::if_nametoindex("storm0");
        for (int number = 0; number < kDevices; ++number) {
            char instance[32];
            std::snprintf(instance, sizeof instance, "%s%04d", kDevicePrefix, number);
            resolve(instance, ifindex);
        }
        pump(one, Clock::now() + 10s, [&] { return run.resolving.empty(); });
        state.counters["answered_after"] = double(run.resolved.size());
        state.counters["answered_at_once"] = double(run.answered_at_once);
        for (const auto& item : run.resolving) {
            DNSServiceRefDeallocate(item.first);
        }
        run.resolving.clear();

        // The last reference ends during a storm: the engine thread stops.
        storm_options.duration = 10s;
        sim::FakeMdnsStorm second(storm_options);
        second.start();
        pump(one, Clock::now() + 3s);
        const Clock::time_point stopping = Clock::now();
        DNSServiceRefDeallocate(browse);
        state.counters["stop_ms"] = milliseconds(Clock::now() - stopping);
        second.stop();
        g_run = nullptr;
    }
}
BENCHMARK(BM_Storm)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
