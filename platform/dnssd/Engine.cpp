#include "Engine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vireo_dnssd {

namespace {

std::mutex g_lifecycle;  // guards the engine's existence, g_retired and g_timing
Engine* g_engine = nullptr;
// The engine stopped last, whose thread may still be freeing its cache: joined when the next
// one stops, or at exit.
std::unique_ptr<Engine> g_retired;
Timing g_timing;
// Datagrams the engine thread takes in one turn: a few milliseconds of work.
constexpr size_t kBatch = 32;

struct Received {
    DnsMessage message;
    uint32_t ifindex = 0;
};

}  // namespace

void setTiming(const Timing& timing) {
    std::lock_guard<std::mutex> lock(g_lifecycle);
    g_timing = timing;
}

Timing timing() {
    std::lock_guard<std::mutex> lock(g_lifecycle);
    return g_timing;
}

Engine::CallerLock::CallerLock(Engine& engine) : m_engine(engine) {
    ++m_engine.m_callers;
    m_engine.m_mutex.lock();
}

Engine::CallerLock::~CallerLock() {
    --m_engine.m_callers;  // under the lock, so that the engine thread cannot miss it
    m_engine.m_mutex.unlock();
    m_engine.m_callers_gone.notify_all();
}

Engine::Engine()
    : m_querier(std::make_unique<Querier>(
          g_timing,
          [this](uint32_t ifindex, const Bytes& datagram) { m_socket.send(ifindex, datagram); })) {}

Engine::~Engine() {
    if (m_thread.joinable()) {
        stop();
        m_thread.join();
    }
    closeWake();
}

void Engine::closeWake() {
    for (int& fd : m_wake) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void Engine::stop() {
    {
        CallerLock lock(*this);
        if (m_stopping) {
            return;
        }
        m_stopping = true;
        wake();  // under the lock: the thread closes nothing before
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed_now.wait(lock, [this] { return m_closed; });
    closeWake();  // the thread reads it no more
}

bool Engine::start() {
    if (!m_socket.open() || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    m_watch.open();  // without it interfaces are looked at again on every wake-up
    rescan(Clock::now());
    m_thread = std::thread([this] { run(); });
    return true;
}

DNSServiceErrorType Engine::add(Operation operation, uint64_t* id) {
    std::lock_guard<std::mutex> lifecycle(g_lifecycle);
    if (!g_engine) {
        auto engine = std::unique_ptr<Engine>(new Engine());
        if (!engine->start()) {
            return kDNSServiceErr_ServiceNotRunning;
        }
        g_engine = engine.release();
    }
    bool idle = false;
    try {
        CallerLock lock(*g_engine);
        idle = g_engine->m_querier->empty();
        *id = g_engine->m_querier->add(std::move(operation), Clock::now());
    } catch (...) {
        if (idle) {  // started for this operation alone
            delete g_engine;
            g_engine = nullptr;
        }
        throw;
    }
    g_engine->wake();
    return kDNSServiceErr_NoError;
}

void Engine::remove(uint64_t id) {
    std::lock_guard<std::mutex> lifecycle(g_lifecycle);
    if (!g_engine) {
        return;
    }
    bool last = false;
    {
        CallerLock lock(*g_engine);
        g_engine->m_querier->remove(id);
        last = g_engine->m_querier->empty();
    }
    if (last) {
        g_engine->stop();
        g_retired.reset(g_engine);
        g_engine = nullptr;
    }
}

void Engine::reconfirm(uint32_t ifindex, const Labels& name, uint16_t type, uint16_t rrclass,
                       const Bytes& rdata) {
    std::lock_guard<std::mutex> lifecycle(g_lifecycle);
    if (!g_engine) {
        return;  // no cache: nothing to reconfirm
    }
    bool started = false;
    {
        CallerLock lock(*g_engine);
        started = g_engine->m_querier->reconfirm(ifindex, name, type, rrclass, rdata, Clock::now());
    }
    if (started) {  // a record held back by its hold-off, or not cached, changes nothing
        g_engine->wake();
    }
}

void Engine::wake() {
    const char byte = 0;
    (void)!::write(m_wake[1], &byte, 1);
}

void Engine::rescan(Clock::time_point now) {
    m_querier->setInterfaces(m_socket.join(multicastInterfaces()), now);
}

void Engine::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<Received> batch;
    Bytes datagram;
    for (;;) {
        // Callers go first; then the stop flag is looked at, once per batch.
        m_callers_gone.wait(lock, [this] { return m_callers.load() == 0; });
        if (m_stopping) {
            // The one stopping the engine goes on once the descriptors are closed; the cache,
            // which may hold thousands of records, is freed here.
            m_socket.close();
            m_watch.close();
            m_closed = true;
            m_closed_now.notify_all();
            lock.unlock();
            m_querier.reset();
            return;
        }
        const Clock::time_point now = Clock::now();
        const Clock::time_point next = m_querier->run(now);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
        const int timeout =
            int(std::min<long long>(std::max<long long>(wait.count() + 1, 0), 60 * 1000));
        pollfd fds[3] = {
            {m_socket.fd(), POLLIN, 0}, {m_wake[0], POLLIN, 0}, {m_watch.fd(), POLLIN, 0}};
        lock.unlock();
        const int ready = ::poll(fds, m_watch.fd() >= 0 ? 3 : 2, timeout);
        if (ready > 0 && fds[1].revents) {
            char bytes[64];
            while (::read(m_wake[0], bytes, sizeof bytes) > 0) {
            }
        }
        // A batch is read and parsed without the lock.
        batch.clear();
        uint32_t ifindex = 0;
        uint16_t port = 0;
        while (ready > 0 && fds[0].revents && batch.size() < kBatch &&
               m_socket.receive(datagram, ifindex, port)) {
            auto message = parseDnsMessage(datagram.data(), datagram.size());
            // Multicast DNS responses come from port 5353; anything else is not ours.
            if (message && port == kMdnsPort) {
                batch.push_back({std::move(*message), ifindex});
            }
        }
        lock.lock();
        if (ready < 0) {
            continue;
        }
        if ((m_watch.fd() >= 0 && fds[2].revents && m_watch.changed()) ||
            (m_watch.fd() < 0 && fds[1].revents)) {
            rescan(Clock::now());
        }
        for (const Received& received : batch) {
            m_querier->receive(received.message, received.ifindex, Clock::now());
        }
    }
}

}  // namespace vireo_dnssd
