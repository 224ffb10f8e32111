// A DRA camera on the simulated QAPO board: the USB bridge's extension unit with the AP1302 on
// selector 5 and at 0x3D behind the tunnel (one object), the boot-data EEPROM at 0x54/0x55, and an
// AR0234 at sensor address 0x20 behind the AP1302.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "harness/LogCapture.h"
#include "harness/SleepLog.h"
#include "models/KvDRACamera.h"
#include "models/ModelBoards.h"

namespace dratest {

using kvtest::Bytes;

constexpr uint16_t kAR0234 = 0x0A56;

inline cameraInfo DraRecord(uint16_t productId = 0x1234)
{
    cameraInfo info = modeltest::UsbRecord(KVCAM_PRODUCT_TYPE_QAPO, "DRA-AR0234");
    info.productId = productId;
    return info;
}

class DraBoard : public modeltest::BoardsTest {
protected:
    void SetUp() override
    {
        modeltest::BoardsTest::SetUp();
        if (IsSkipped())
            return;
        ap1302->addSensor(0x20, kAR0234);
    }

    // A new open camera, with every log and the recorded waits emptied.
    std::unique_ptr<KvDRACamera> OpenCamera(uint16_t productId = 0x1234)
    {
        auto camera = std::make_unique<KvDRACamera>(DraRecord(productId));
        if (camera->Open() != 0)
            ADD_FAILURE() << "the camera does not open";
        ClearLogs();
        kvtest::clearSleeps();
        log.clear();
        return camera;
    }

    // Messages with their source line taken out.
    std::vector<std::string> Messages() const { return modeltest::WithoutLines(log.messages()); }

    // The register writes the AP1302 took, as (register, value).
    std::vector<std::pair<uint16_t, uint16_t>> IspWrites() const
    {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        for (const auto& access : ap1302->accesses())
            if (access.write)
                out.emplace_back(access.reg, access.value);
        return out;
    }

    kvtest::LogCapture log;
};

}  // namespace dratest
