// The test bed's device announcements reach the udev monitors still listening when another
// monitor goes away in the middle of one: the program that announces goes on, the event reaches
// the others, and the one that went is counted.
#include "harness/TestbedTest.h"
#include "harness/UeventDelivery.h"
#include "harness/UeventSender.h"
#include "foundation/UdevPtr.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {
namespace {

using Udev = UdevPtr;
using Monitor = UdevMonitorPtr;
using Device = UdevDevicePtr;

const char* const kDevice = "/sys/devices/platform/kvtest-toy";

class UeventDeliveryTest : public TestbedTest {
protected:
    void TearDown() override
    {
        UeventDelivery::setBeforeStep(nullptr);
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

// A listener closes its socket after the test bed found it, before it connects or before it sends;
// the event comes both ways the test bed announces one: a device added, an event sent on its own.
TEST_F(UeventDeliveryTest, AListenerThatGoesWhileAnEventIsDeliveredMissesItAndTheOthersGetIt)
{
    struct Announcement {
        const char* name;
        std::function<void(Testbed&)> announce;
        std::string event;
    };
    const std::vector<Announcement> announcements = {
        {"a device added",
         [](Testbed& bed) { bed.addFromString(std::string("P: ") + (kDevice + 4) + "\nE: SUBSYSTEM=platform\n"); },
         std::string("add ") + (kDevice + 4)},
        {"an event sent", [](Testbed& bed) { UeventSender(bed).send(kDevice, "change"); },
         std::string("change ") + (kDevice + 4)},
        {"a second event sent", [](Testbed& bed) { UeventSender(bed).send(kDevice, "change"); },
         std::string("change ") + (kDevice + 4)},
    };
    const struct {
        const char* name;
        UeventDelivery::Step step;
        bool fileRemoved;  // by another program announcing, which found the socket closed
        unsigned gone;     // deliveries the harness dropped (umockdev itself skips a closed socket it finds)
        size_t sends;
    } windows[] = {
        {"closed before the connect", UeventDelivery::Step::kConnect, false, 0, 2},
        {"closed and its file removed before the connect", UeventDelivery::Step::kConnect, true, 1, 2},
        {"closed before the send", UeventDelivery::Step::kSend, false, 1, 3},
    };
    for (const auto& window : windows) {
        for (const Announcement& announcement : announcements) {
            SCOPED_TRACE(std::string(announcement.name) + ", " + window.name);
            Monitor first = listen();
            Monitor going = listen();
            Monitor last = listen();
            const std::string goingSocket = socketOf(going);
            std::vector<std::string> sentTo;
            UeventDelivery::setBeforeStep([&](UeventDelivery::Step step, const std::string& listener) {
                if (step == window.step && listener == goingSocket) {
                    going.reset();
                    if (window.fileRemoved)
                        ::unlink(goingSocket.c_str());
                }
                if (step == UeventDelivery::Step::kSend)
                    sentTo.push_back(listener);
            });
            const unsigned goneBefore = UeventDelivery::listenersGone();

            announcement.announce(bed);

            UeventDelivery::setBeforeStep(nullptr);
            EXPECT_FALSE(going) << "the test bed never reached " << goingSocket;
            EXPECT_EQ(UeventDelivery::listenersGone(), goneBefore + window.gone);
            EXPECT_EQ(sentTo.size(), window.sends);
            EXPECT_EQ(received(first), announcement.event);
            EXPECT_EQ(received(last), announcement.event);
        }
        UeventSender(bed).removed({kDevice});
    }
}

}  // namespace
}  // namespace kvtest
