/*
 * Registers a misc character device on the test bed and answers writes to it, passing the
 * requested mode to the switch callback.
 */
#include "harness/BootModeSwitchModel.h"

#include "harness/DeviceSpec.h"
#include "harness/Testbed.h"
#include "harness/WriteCall.h"

#include <cerrno>

namespace kvtest {

namespace {
constexpr unsigned kMiscMajor = 10;
constexpr unsigned kMinor = 240;
}  // namespace

BootModeSwitchModel::BootModeSwitchModel(Switch switcher) : switcher_(std::move(switcher)) {}

std::shared_ptr<BootModeSwitchModel> BootModeSwitchModel::install(Testbed& bed, const std::string& name,
                                                                  Switch switcher)
{
    auto model = std::make_shared<BootModeSwitchModel>(std::move(switcher));
    DeviceSpec spec;
    spec.sysfsPath = "/sys/devices/virtual/misc/" + name;
    spec.subsystem = "misc";
    spec.devnode = "/dev/" + name;
    spec.major = kMiscMajor;
    spec.minor = kMinor;
    bed.addDevice(spec);
    bed.attach(spec.devnode, model);
    return model;
}

std::vector<std::string> BootModeSwitchModel::writes() const
{
    auto lock = lockState();
    return writes_;
}

void BootModeSwitchModel::handleWrite(WriteCall& call)
{
    const Bytes& data = call.data();
    // Recorded before the check, so refused writes appear in writes() too.
    writes_.emplace_back(data.begin(), data.end());
    // Only the first byte counts: "1\n" and "10" both ask for the boot loader, and an empty write
    // is refused.
    if (data.empty() || (data[0] != '0' && data[0] != '1'))
        return call.fail(EINVAL);
    // Without a switcher the write is still accepted and only recorded.
    if (switcher_)
        switcher_(static_cast<std::uint8_t>(data[0] - '0'));
    call.accept();
}

}  // namespace kvtest
