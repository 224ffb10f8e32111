// The test bed's device announcements reach the udev monitors still listening when another
// monitor goes away in the middle of one: the program that announces goes on, the event reaches
// the others, and the one that went is counted.
#include "harness/TestbedTest.h"
#include "harness/UeventDelivery.h"
#include "harness/UeventSender.h"

#include <gtest/gtest.h>

#include <libudev.h>
#include <poll.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {
namespace {

struct UdevUnref {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
using Udev = std::unique_ptr<udev, UdevUnref>;
using Monitor = std::unique_ptr<udev_monitor, UdevUnref>;
using Device = std::unique_ptr<udev_device, UdevUnref>;

const char* const kDevice = "/sys/devices/platform/kvtest-toy";

class UeventDeliveryTest : public TestbedTest {
protected:
    void TearDown() override
    {
        UeventDelivery::setBeforeSend(nullptr);
        TestbedTest::TearDown();
    }

    // A monitor of every subsystem, listening (its socket in the test bed) until it is reset.
    Monitor listen()
    {
        Monitor monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
        EXPECT_TRUE(monitor);
        EXPECT_GE(udev_monitor_enable_receiving(monitor.get()), 0);
        return monitor;
    }

    std::string socketOf(const Monitor& monitor) const
    {
        return bed.rootDir() + "/event" + std::to_string(udev_monitor_get_fd(monitor.get()));
    }

    // The next event the monitor holds ("action devpath"), or "" once 5 s have passed without one.
    static std::string received(const Monitor& monitor)
    {
        pollfd ready{udev_monitor_get_fd(monitor.get()), POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1)
            return {};
        const Device device(udev_monitor_receive_device(monitor.get()));
        if (!device)
            return {};
        return std::string(udev_device_get_action(device.get())) + " " + udev_device_get_devpath(device.get());
    }

    Udev context{udev_new()};
};

// The event is announced twice: once as the device is added, once sent on its own.
TEST_F(UeventDeliveryTest, AListenerThatGoesWhileAnEventIsSentMissesItAndTheOthersGetIt)
{
    struct Road {
        const char* name;
        std::function<void(Testbed&)> announce;
        std::string event;
    };
    const std::vector<Road> roads = {
        {"a device added",
         [](Testbed& bed) { bed.addFromString(std::string("P: ") + (kDevice + 4) + "\nE: SUBSYSTEM=platform\n"); },
         std::string("add ") + (kDevice + 4)},
        {"an event sent", [](Testbed& bed) { UeventSender(bed).send(kDevice, "change"); },
         std::string("change ") + (kDevice + 4)},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Monitor first = listen();
        Monitor going = listen();
        Monitor last = listen();
        const std::string goingSocket = socketOf(going);
        // It closes its socket after the test bed connected to it, before the event is sent.
        std::vector<std::string> reached;
        UeventDelivery::setBeforeSend([&](const std::string& listener) {
            reached.push_back(listener);
            if (listener == goingSocket)
                going.reset();
        });
        const unsigned goneBefore = UeventDelivery::listenersGone();

        road.announce(bed);

        UeventDelivery::setBeforeSend(nullptr);
        EXPECT_FALSE(going) << "the test bed never sent to " << goingSocket;
        EXPECT_EQ(reached.size(), 3u);
        EXPECT_EQ(UeventDelivery::listenersGone(), goneBefore + 1);
        EXPECT_EQ(received(first), road.event);
        EXPECT_EQ(received(last), road.event);
    }
}

}  // namespace
}  // namespace kvtest
