// zeb-storm: a storm of unsolicited mDNS answers, each a new instance of the devices' service
// type with its SRV, TXT and A records, for benchmarks inside a network namespace.
//   zeb-storm [--interface NAME] [--rate N] [--seconds S]
// Sends N datagrams a second (default 1500) on NAME (default zeb0, whose address must be in
// 127.0.0.0/8, 192.0.2.0/24 or 198.18.0.0/15) for S seconds (default 60; 0: until a signal),
// then prints how many it sent.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FakeMdnsStorm.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int) {
    g_stop = 1;
}

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "zeb-storm: %s\nusage: zeb-storm [--interface NAME] [--rate N] [--seconds S]\n",
                 problem.c_str());
    std::exit(2);
}

int number(const char* text, int min, int max, const std::string& what) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < min || value > max) {
        usage(what);
    }
    return int(value);
}

}  // namespace

int main(int argc, char** argv) {
    sim::FakeMdnsStorm::Options options;
    options.interface = "zeb0";
    int seconds = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            usage("no value for " + option);
        }
        const char* value = argv[++i];
        if (option == "--interface") {
            options.interface = value;
        } else if (option == "--rate") {
            options.rate = number(value, 1, 100000, "--rate takes 1 to 100000");
        } else if (option == "--seconds") {
            seconds = number(value, 0, 86400, "--seconds takes 0 to 86400");
        } else {
            usage("unknown option " + option);
        }
    }
    options.duration = std::chrono::seconds(seconds);
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    sim::FakeMdnsStorm storm(options);
    if (!storm.start()) {
        usage("cannot send on " + options.interface +
              " (it needs an address in 127.0.0.0/8, 192.0.2.0/24 or 198.18.0.0/15)");
    }
    std::printf("zeb-storm: %d datagrams a second on %s\n", options.rate,
                options.interface.c_str());
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + options.duration;
    while (!g_stop && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
        ::usleep(50 * 1000);
    }
    storm.stop();
    std::printf("zeb-storm: sent %llu\n", static_cast<unsigned long long>(storm.sent()));
    return 0;
}
