// i.MX 6 (the fallback board): the capture driver registers no media device; the camera's I2C
// client is found among the sub-device names in sysfs, after the MIPI receiver's sub-device.
#include "harness/BoardBuilder.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

void build(Testbed& bed)
{
    BoardBuilder board(bed);
    board.video("/dev/video0", 0, {"mx6s-csi", "i.MX6S_CSI", "platform:21c4000.csi"});
    board.subdev(0, "mxc_mipi-csi.1");
    board.subdev(1, "qapo-ap1302 3-003c");
    board.bus(3);
}

}  // namespace

std::vector<MipiBoardCase> imx6Boards()
{
    return {
        {"imx6_k6_1", Board::Imx6, boardFixture(Board::Imx6).kernelRelease, build, 0,
         {{0, "/dev/video0", "i.MX6S_CSI", "i.MX6S_CSI", KVCAM_PRODUCT_TYPE_QAPO, 3, "/dev/i2c-3", 0x3c,
           "/dev/v4l-subdev0", "", 6, 0, 0}}},
    };
}

}  // namespace kvtest
