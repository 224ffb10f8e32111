// The simulated machine of the write-lock tests: a USB bridge at 1-1, the video nodes of two
// cameras of the maker (video0, video1) and the I2C buses 4 and 5 of MIPI boards.
#pragma once

#include <memory>

#include "harness/I2cBusModel.h"
#include "harness/TestbedTest.h"
#include "harness/UsbDeviceTree.h"
#include "harness/V4L2NodeModel.h"

namespace locktest {

class LockBed : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        usb = std::make_unique<kvtest::UsbDeviceTree>(bed);
        usb->add("1-1", 0x04b4, 0x00f3, "480");
        video0 = kvtest::V4L2NodeModel::install(bed, 0, "Maker Camera");
        video1 = kvtest::V4L2NodeModel::install(bed, 1, "Maker Camera");
        bus4 = kvtest::I2cBusModel::install(bed, 4);
        bus5 = kvtest::I2cBusModel::install(bed, 5);
    }

    std::unique_ptr<kvtest::UsbDeviceTree> usb;
    std::shared_ptr<kvtest::V4L2NodeModel> video0, video1;
    std::shared_ptr<kvtest::I2cBusModel> bus4, bus5;
};

}  // namespace locktest
