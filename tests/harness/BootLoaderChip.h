// What the board MCU (MakerMcuModel) needs of the boot loader it hands the bus to: the loader is
// active while the MCU is in boot-loader mode, keeps the flash, and leaves by itself when it starts
// the application. Implemented by TiBootLoaderModel and NxpBootLoaderModel.
#pragma once

#include "harness/I2cChip.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kvtest {

class BootLoaderChip : public I2cChip {
public:
    // The MCU entered (true) or left (false) boot-loader mode.
    virtual void setActive(bool active) = 0;
    virtual bool active() const = 0;
    // Flash content, test side and for the MCU's application (calibration registers).
    virtual Bytes flash(std::uint32_t address, std::size_t length) const = 0;
    virtual void setFlash(std::uint32_t address, const Bytes& bytes) = 0;
    // Where this MCU keeps its lens calibration.
    virtual std::uint32_t calibrationAddress() const = 0;
    // Whether the MCU, coming out of reset, starts an application from this flash: its vector
    // table at the start of the flash is programmed. With it erased the loader keeps running.
    virtual bool holdsApplication() const = 0;
};

}  // namespace kvtest
