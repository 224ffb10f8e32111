// The two camera classes of the QAPU boards over one simulated board (ModelBoards.h): the DRO
// camera behind the USB bridge's tunnel and the QAPU camera on the I2C bus, both reaching the
// same MCU and AP1302, the QAPU camera also the sensor driver's controls on /dev/v4l-subdev0.
#pragma once

#include <fmt/format.h>
#include <linux/media.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ModelBoards.h"
#include "harness/LogCapture.h"
#include "harness/MediaTopology.h"
#include "harness/SleepLog.h"
#include "harness/SubdevModel.h"
#include "models/KvDROCamera.h"
#include "models/KvQAPUCamera.h"

namespace modeltest {

// The waits the camera operations ask for themselves, without the millisecond pauses of the I2C
// transport between its transfers.
inline std::vector<uint32_t> OperationSleeps()
{
    std::vector<uint32_t> waits;
    for (uint32_t wait : kvtest::recordedSleeps()) {
        if (wait >= 10000)
            waits.push_back(wait);
    }
    return waits;
}

enum class Family { DRO, QAPU };

inline std::string FamilyName(const ::testing::TestParamInfo<Family>& info)
{
    return info.param == Family::DRO ? "DRO" : "QAPU";
}

// A fractional property: the value set, what the board then holds where the row says (a register
// or a control), and the value read back.
struct RealRow {
    const char* name;
    int (KvKaveloCamera::*set)(double);
    int (KvKaveloCamera::*get)(double&, int&);
    uint32_t where;
    double value;
    int32_t stored;
    double readBack;
};

// Sets every row, checks what held() finds where the row says, and reads the row back with flag 0.
inline void CheckRealRows(KvKaveloCamera& camera, const std::vector<RealRow>& rows,
                          const std::function<int32_t(uint32_t)>& held)
{
    for (const RealRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ((camera.*row.set)(row.value), 0);
        EXPECT_EQ(held(row.where), row.stored);
        double value = -99;
        int flag = -99;
        ASSERT_EQ((camera.*row.get)(value, flag), 0);
        EXPECT_DOUBLE_EQ(value, row.readBack);
        EXPECT_EQ(flag, 0);
    }
}

// The flags of the exposure family in exposure modes 0, 1 and 2, each mode put in place by
// setMode(): the exposure time is flagged automatic in mode 1 only, its limits in force outside
// mode 1, the gain automatic outside mode 0.
inline void CheckExposureFlags(KvKaveloCamera& camera, const std::function<void(int mode)>& setMode)
{
    struct FlagCase {
        int mode;
        int exposure, limits, gain;
    };
    for (const FlagCase& c : {FlagCase{0, 0, 1, 0}, FlagCase{1, 1, 0, 1}, FlagCase{2, 0, 1, 1}}) {
        SCOPED_TRACE(c.mode);
        setMode(c.mode);
        int value = 0, flag = -1;
        ASSERT_EQ(camera.GetExposure(value, flag), 0);
        EXPECT_EQ(flag, c.exposure);
        ASSERT_EQ(camera.GetExposureMinimum(value, flag), 0);
        EXPECT_EQ(flag, c.limits);
        ASSERT_EQ(camera.GetExposureMaximum(value, flag), 0);
        EXPECT_EQ(flag, c.limits);
        ASSERT_EQ(camera.GetGain(value, flag), 0);
        EXPECT_EQ(flag, c.gain);
    }
}

// Sensor-driver controls of the QAPU boards (IDs of the sensor driver).
constexpr uint32_t kTriggerControl = 0x982905;

class McuBoardsTest : public BoardsTest {
protected:
    void SetUp() override
    {
        BoardsTest::SetUp();
        if (IsSkipped())
            return;
        subdev = kvtest::SubdevModel::install(bed, "/dev/v4l-subdev0", kvtest::MediaTopology::kV4l2Major,
                                              kvtest::MediaTopology::kSubdevMinorBase, "sensor",
                                              {MEDIA_PAD_FL_SOURCE});
        for (uint32_t id : {0x980900u, 0x980901u, 0x980902u, 0x98090Cu, 0x980910u, 0x980911u, 0x980913u, 0x980914u,
                            0x980915u, 0x980918u, 0x98091Au, 0x98091Bu, 0x98091Cu, 0x98091Fu, 0x982900u, 0x982901u,
                            0x982902u, 0x982903u, 0x982904u, kTriggerControl, 0x9A0901u, 0x9A0908u, 0x9A0909u,
                            0x9A090Du})
            subdev->addControl(id);
        mcu->setFirmwareVersion({26, 3, 0, 1});
        mcu->setWorkMode(true);
    }

    // A DRO camera (USB product 0x0821, an eHDR product) or a QAPU board named after the AR0821,
    // opened, with the logs emptied.
    std::unique_ptr<KvKaveloCamera> OpenCamera(Family family, KV_CAMERA_PRODUCT_TYPE product = KVCAM_PRODUCT_TYPE_QAPE,
                                               bool ehdrProduct = true)
    {
        std::unique_ptr<KvKaveloCamera> camera;
        if (family == Family::DRO) {
            cameraInfo info = UsbRecord(product, "DRO-AR0821");
            info.productId = ehdrProduct ? 0x0821 : 0x1234;
            camera = std::make_unique<KvDROCamera>(info);
        } else {
            cameraInfo info = MipiRecord(kMcu, product);
            info.productName = ehdrProduct ? "QAPE-AR0821-C" : "QAPE-AR0234-C";
            info.subdevNode = "/dev/v4l-subdev0";
            camera = std::make_unique<KvQAPUCamera>(info);
        }
        EXPECT_EQ(camera->Open(), 0);
        ClearLogs();
        mcu->clearAccesses();
        subdev->log().clear();
        kvtest::clearSleeps();
        return camera;
    }

    // Reads of the MCU firmware version (register 0x3000) since the camera was opened.
    int VersionReads() const
    {
        int reads = 0;
        for (const kvtest::RegisterChip::Access& access : mcu->accesses()) {
            if (!access.write && access.address == 0x3000)
                ++reads;
        }
        return reads;
    }

    // Every request that reached the board since the logs were emptied.
    std::size_t Traffic() const
    {
        return xu->requests().size() + bus->messages().size() + subdev->log().requests().size();
    }

    std::shared_ptr<kvtest::SubdevModel> subdev;
};

}  // namespace modeltest
