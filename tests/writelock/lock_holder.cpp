// Takes one write lock the way another program would and keeps it until its standard input
// closes (or it is killed). Prints "locked" or "refused <holder>" on a line of its own.
//   lockholder usb-camera /dev/videoN
//   lockholder i2c-board BUS
//   lockholder bridges fx3|fx20
// A third argument renames the process (its /proc/<pid>/comm) before it takes the lock.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "KvFirmwareApi.h"
#include "firmware/KvWriteLock.h"

namespace {

std::shared_ptr<void> Take(const std::string& kind, const std::string& what, std::string& holder)
{
    if (kind == "usb-camera") {
        cameraInfo info;
        info.interfaceType = INTERFACE_USB;
        info.videoNode = what;
        return KvWriteLock::ForCamera(info, "lockholder", holder);
    }
    if (kind == "i2c-board")
        return KvLockI2CBoardForWrite(static_cast<uint8_t>(std::atoi(what.c_str())), "", holder);
    if (kind == "bridges")
        return KvLockBridgesForWrite(what == "fx20" ? KvBridgeKind::FX20 : KvBridgeKind::FX3, holder);
    holder = "bad arguments";
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: lockholder usb-camera|i2c-board|bridges WHAT [NAME]\n");
        return 2;
    }
    if (argc == 4)
        ::prctl(PR_SET_NAME, argv[3], 0, 0, 0);
    std::string holder;
    const auto lock = Take(argv[1], argv[2], holder);
    if (lock)
        std::printf("locked\n");
    else
        std::printf("refused %s\n", holder.c_str());
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return lock ? 0 : 1;
}
