/*
 * Tests sim::FakeNetwork, a set of fake amplifiers built from FakeNetwork::amplifier entries. The
 * tests check how start and stop behave, and how leave/join and mute/unmute change which addresses
 * answer. askDevice sends bytes to an address and returns the reply bytes, or empty bytes when
 * nothing came within the given wait. The state-changing calls report true only when the state
 * actually changed.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "FakeNetwork.h"
#include "UdpAsk.h"

namespace {

using namespace std::chrono_literals;

TEST(FakeNetwork, StartsOnceWithEachDevicesSettings) {
    sim::FakeNetwork network({sim::FakeNetwork::amplifier("amp-1", "192.0.2.10", 1),
                              sim::FakeNetwork::amplifier("amp-2", "192.0.2.11", 2)});
    EXPECT_EQ(network.size(), 2u);
    // indexOf gives the position in the order the devices were given, and -1 for an unknown name.
    EXPECT_EQ(network.indexOf("amp-2"), 1);
    EXPECT_EQ(network.indexOf("amp-3"), -1);
    // Device 1 was built with 2 as its last argument, and its system location reads "Rack 2".
    EXPECT_EQ(network.device(1).system().location(), "Rack 2");
    ASSERT_TRUE(network.start());
    // A second start while running fails, and the second stop below must be accepted as well.
    EXPECT_FALSE(network.start());
    EXPECT_TRUE(network.device(0).sendStatus("amp 1,0,0"));
    network.stop();
    network.stop();
}

TEST(FakeNetwork, ADeviceThatCannotBindStopsEverything) {
    sim::FakeNetwork network({sim::FakeNetwork::amplifier("amp-1", "192.0.2.10", 1),
                              sim::FakeNetwork::amplifier("amp-x", "198.51.100.7", 2)});
    // start fails because the second device cannot bind its address. A new network then binds the
    // first device's address again, which shows the failed start released what it had opened.
    EXPECT_FALSE(network.start());
    // Nothing holds the fixed ports any more.
    sim::FakeNetwork again({sim::FakeNetwork::amplifier("amp-1", "192.0.2.10", 1)});
    EXPECT_TRUE(again.start());
}

TEST(FakeNetwork, ADeviceThatLeftComesBackAnsweringAsBefore) {
    sim::FakeNetwork network({sim::FakeNetwork::amplifier("amp-1", "192.0.2.10", 1),
                              sim::FakeNetwork::amplifier("amp-2", "192.0.2.11", 2)});
    ASSERT_TRUE(network.start());
    const sim::Bytes version = textBytes("VERSION\r");
    EXPECT_EQ(askDevice("192.0.2.10", version), textBytes("ACK VERSION=1.5"));
    // join before any leave fails; the streamed text is the message shown on failure.
    EXPECT_FALSE(network.join(0)) << "it has not left";

    EXPECT_TRUE(network.leave(0));
    EXPECT_TRUE(network.hasLeft(0));
    EXPECT_FALSE(network.leave(0));
    // A 200 ms wait is enough to show the device that left is silent, while the other one still
    // answers.
    EXPECT_TRUE(askDevice("192.0.2.10", version, 200).empty());
    EXPECT_EQ(askDevice("192.0.2.11", version), textBytes("ACK VERSION=1.5"));

    EXPECT_TRUE(network.join(0));
    EXPECT_FALSE(network.hasLeft(0));
    EXPECT_FALSE(network.join(0));
    EXPECT_EQ(askDevice("192.0.2.10", version), textBytes("ACK VERSION=1.5"));
}

// Muted, a device answers nothing on its control port, not even after leaving and joining
// again, while the others answer; unmuted, it answers as before.
TEST(FakeNetwork, AMutedDeviceIsSilentOnItsControlPortUntilUnmuted) {
    // Mute and leave are separate states. A muted device stays silent after leave and join, and
    // once unmuted it still goes silent when it leaves.
    sim::FakeNetwork network({sim::FakeNetwork::amplifier("amp-1", "192.0.2.10", 1),
                              sim::FakeNetwork::amplifier("amp-2", "192.0.2.11", 2)});
    ASSERT_TRUE(network.start());
    const sim::Bytes version = textBytes("VERSION\r");
    EXPECT_FALSE(network.unmute(0)) << "it is not muted";

    EXPECT_TRUE(network.mute(0));
    EXPECT_TRUE(network.isMuted(0));
    EXPECT_FALSE(network.mute(0));
    EXPECT_TRUE(askDevice("192.0.2.10", version, 200).empty());
    EXPECT_EQ(askDevice("192.0.2.11", version), textBytes("ACK VERSION=1.5"));
    EXPECT_TRUE(network.leave(0));
    EXPECT_TRUE(network.join(0));
    EXPECT_TRUE(askDevice("192.0.2.10", version, 200).empty());

    EXPECT_TRUE(network.unmute(0));
    EXPECT_FALSE(network.isMuted(0));
    EXPECT_FALSE(network.unmute(0));
    EXPECT_EQ(askDevice("192.0.2.10", version), textBytes("ACK VERSION=1.5"));
    EXPECT_TRUE(network.leave(0));
    EXPECT_TRUE(askDevice("192.0.2.10", version, 200).empty()) << "unmuted, it left all the same";
}

}  // namespace
