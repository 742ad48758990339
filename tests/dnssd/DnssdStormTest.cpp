// The engine under a flood of answers, inside the test's own network namespace with the veth
// interface mdns0 (192.0.2.1/24).
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <set>
#include <string>

#include "FakeMdnsStorm.h"
#include "vireo_dns_sd.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void onBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
              const char* name, const char*, const char*, void* context) {
    if (error == 0 && (flags & kDNSServiceFlagsAdd)) {
        static_cast<std::set<std::string>*>(context)->insert(name);
    }
}

TEST(DnssdStormTest, TheLastReferenceEndsAtOnceWhileAFloodArrives) {
    // Far more answers than the engine takes in a second, for a bounded time: its socket
    // does not run dry while the reference ends.
    sim::FakeMdnsStorm::Options options;
    options.interface = "mdns0";
    options.rate = 20000;
    options.duration = 4s;
    sim::FakeMdnsStorm storm(options);
    std::set<std::string> names;
    DNSServiceRef browse = nullptr;
    ASSERT_EQ(DNSServiceBrowse(&browse, 0, 0, "_vireo-arc._udp.", "local", onBrowse, &names), 0);
    ASSERT_TRUE(storm.start());
    const Clock::time_point until = Clock::now() + 1500ms;
    while (Clock::now() < until) {
        pollfd fd{DNSServiceRefSockFD(browse), POLLIN, 0};
        if (::poll(&fd, 1, 20) == 1) {
            DNSServiceProcessResult(browse);
        }
    }
    ASSERT_GT(names.size(), 100u) << "the flood arrives";

    const Clock::time_point before = Clock::now();
    DNSServiceRefDeallocate(browse);  // the last reference: the engine stops
    const auto took = Clock::now() - before;
    EXPECT_LT(took, 1s) << "the engine looks at its stop flag between batches";
}

}  // namespace
