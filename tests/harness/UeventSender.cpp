/*
 * Announces uevents for test bed devices through umockdev, each inside a UeventDelivery::Scope,
 * and takes devices out of the test bed after their "remove" events.
 */
#include "harness/UeventSender.h"

#include <umockdev.h>

#include "harness/Testbed.h"
#include "harness/UeventDelivery.h"

namespace kvtest {

namespace {

// "/devices/x" becomes "/sys/devices/x", while a path that already starts with "/sys/" stays as it
// is.
std::string WithSys(const std::string& path)
{
    return path.compare(0, 5, "/sys/") == 0 ? path : "/sys" + path;
}

}  // namespace

void UeventSender::send(const std::string& sysfsPath, const std::string& action) const
{
    // Covers every connect and send umockdev makes for this one event.
    const UeventDelivery::Scope delivery;
    umockdev_testbed_uevent(bed_.native(), WithSys(sysfsPath).c_str(), action.c_str());
}

void UeventSender::removed(const std::vector<std::string>& sysfsPaths) const
{
    // Every event goes out before any record is removed.
    for (auto path = sysfsPaths.rbegin(); path != sysfsPaths.rend(); ++path)
        send(*path, "remove");
    for (auto path = sysfsPaths.rbegin(); path != sysfsPaths.rend(); ++path)
        umockdev_testbed_remove_device(bed_.native(), WithSys(*path).c_str());
}

}  // namespace kvtest
