#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTimer>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FakeDevice.h"
#include "QtZEB_Device.h"
#include "VireoDevice.h"

// Captures std::clog for the life of the object.
class ClogCapture {
public:
    ClogCapture() : m_old(std::clog.rdbuf(m_buffer.rdbuf())) {}
    ~ClogCapture() { std::clog.rdbuf(m_old); }
    std::string text() const { return m_buffer.str(); }
    int count(const std::string& line) const {
        int n = 0;
        for (size_t pos = text().find(line); pos != std::string::npos;
             pos = text().find(line, pos + 1)) {
            ++n;
        }
        return n;
    }

private:
    std::ostringstream m_buffer;
    std::streambuf* m_old;
};

// Runs the event loop until `done` holds or `limit_ms` passed; whether it holds.
template <class Done>
bool runUntil(Done done, int limit_ms = 30000) {
    QDeadlineTimer deadline(limit_ms);
    QTimer wake;  // so that the condition is looked at while nothing else happens
    wake.start(10);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

// Sends a request and runs the event loop until its handler ran: the result, and the reply.
template <class Reply, class Request>
int exchange(zeb::ZEB_Device& transport, qz_msgs::header_t::MSG_TYPES msg_type,
             const Request& request, Reply& reply) {
    int result = -1;
    transport.SendRequest<Reply>(msg_type, request, [&](int r, const Reply& got) {
        result = r;
        reply = got;
    });
    runUntil([&] { return result >= 0; });
    return result;
}

inline int exchange(zeb::ZEB_Device& transport, const QString& text, QString& reply) {
    int result = -1;
    transport.SendRequest(qz_msgs::header_t::MSG_SET_REQ, text, [&](int r, const QString& got) {
        result = r;
        reply = got;
    });
    runUntil([&] { return result >= 0; });
    return result;
}

// The transport's reply wait where the device answers: room for a loaded machine, at no cost
// while replies come.
constexpr int kReplyWaitMs = 1000;
// A short wait, where the test waits out a silence that is meant.
constexpr int kSilenceWaitMs = 100;

// A fake device on a loopback address and a transport attached to it.
class DeviceFixture : public ::testing::Test {
protected:
    explicit DeviceFixture(const char* address = "127.0.0.1", int wait_ms = kReplyWaitMs)
        : m_fake(address), m_transport(wait_ms) {
        m_record.setIpAddress(QHostAddress(QString::fromLatin1(address)));
    }

    void SetUp() override {
        ASSERT_TRUE(m_fake.start());
        m_transport.SetDevice(&m_record);
    }

    // Datagrams the fake saw, once `expected` arrived (or a moment passed) and no more came.
    size_t sends(size_t expected = 0) const {
        m_fake.waitForDatagrams(expected, std::chrono::milliseconds(500));
        m_fake.waitForDatagrams(expected + 1, std::chrono::milliseconds(30));
        return m_fake.log().size();
    }

    sim::FakeDevice m_fake;
    VireoDevice m_record;
    QtZEB_Device m_transport;
};
