// i.MX 6 (the fallback board): the capture driver registers no media device; the camera's I2C
// client is found among the sub-device names in sysfs, after the MIPI receiver's sub-device.
// Only a card named for the i.MX 6S (i.MX6S) is looked up so: an i.MX 6Q card on the same
// hardware gives a record without product information.
#include "harness/BoardBuilder.h"
#include "harness/BoardMipiCase.h"

#include <string>

namespace kvtest {

namespace {

void buildWithCard(Testbed& bed, const std::string& card)
{
    BoardBuilder board(bed);
    board.video("/dev/video0", 0, {"mx6s-csi", card, "platform:21c4000.csi"});
    board.subdev(0, "mxc_mipi-csi.1");
    board.subdev(1, "qapo-ap1302 3-003c");
    board.bus(3);
}

void buildImx6(Testbed& bed)
{
    buildWithCard(bed, "i.MX6S_CSI");
}

void buildImx6q(Testbed& bed)
{
    buildWithCard(bed, "i.MX6Q_CSI");
}

}  // namespace

std::vector<MipiBoardCase> imx6Boards()
{
    return {
        {"imx6_k6_1", Board::Imx6, boardFixture(Board::Imx6).kernelRelease, buildImx6, 0,
         {{0, "/dev/video0", "i.MX6S_CSI", "i.MX6S_CSI", KVCAM_PRODUCT_TYPE_QAPO, 3, "/dev/i2c-3", 0x3c,
           "/dev/v4l-subdev0", "", 6, 0, 0}}},
        {"imx6q_k6_1_without_product_information", Board::Imx6, boardFixture(Board::Imx6).kernelRelease, buildImx6q, 0,
         {{0, "/dev/video0", "i.MX6Q_CSI", "i.MX6Q_CSI", KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, 0, "", 0, "", "", 6, 0, 0}}},
    };
}

}  // namespace kvtest
