// A character node through which a board's boot-loader hook switches the MCU into its boot loader
// the way a board-specific script would (a GPIO, a reset line): writing text starting with "1"
// asks for the boot loader, "0" for the application; anything else is refused (EINVAL). Every
// write is recorded. `install(bed, name, switcher)` creates "/dev/<name>".
#pragma once

#include "harness/DeviceModel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

class Testbed;

class BootModeSwitchModel : public DeviceModel {
public:
    using Switch = std::function<void(std::uint8_t mode)>;

    explicit BootModeSwitchModel(Switch switcher);
    static std::shared_ptr<BootModeSwitchModel> install(Testbed& bed, const std::string& name, Switch switcher);

    std::vector<std::string> writes() const;

protected:
    void handleWrite(WriteCall& call) override;

private:
    Switch switcher_;
    std::vector<std::string> writes_;
};

}  // namespace kvtest
