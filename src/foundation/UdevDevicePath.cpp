/*
 * Maps a character device node to its sysfs path by device number through libudev, giving empty at
 * any failed step.
 */
#include "foundation/UdevDevicePath.h"

#include <sys/stat.h>

#include "foundation/UdevPtr.h"

std::string UdevDevicePath(const std::string& node)
{
    struct stat status {};
    if (node.empty() || stat(node.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
        return {};
    UdevPtr context(udev_new());
    if (!context)
        return {};
    UdevDevicePtr device(udev_device_new_from_devnum(context.get(), 'c', status.st_rdev));
    if (!device)
        return {};
    const char* path = udev_device_get_devpath(device.get());
    return path != nullptr ? std::string(path) : std::string();
}
