// i.MX 8M Mini EVK with the mainline capture pipeline (media device "imx-media", which discovery
// does not know). Before kernel 6.6 the capture node becomes a record without product
// information; from 6.6 on the board's own reader finds the QAPE board by the media entities and
// its sub-device below the I2C client in sysfs. A variant without a camera entity ends the
// enumeration with a file-system error.
#include "harness/BoardBuilder.h"
#include "harness/BoardGraphs.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

using T = MediaTopology;

void buildWith(Testbed& bed, const std::string& sensorName)
{
    BoardBuilder board(bed);
    imx8mMiniMedia(board, sensorName);
    board.mcu(1, 0x48, bootDataHeaderV3("QAPE-AR0144", 'M'));
}

void buildImx8mMini(Testbed& bed)
{
    buildWith(bed, "qapu 1-0048");
}

// The sensor has a driver of another maker: no entity names a camera board of ours.
void buildWithoutBoard(Testbed& bed)
{
    buildWith(bed, "imx219 1-0010");
}

}  // namespace

MediaGraph imx8mMiniMedia(BoardBuilder& board, const std::string& sensorName)
{
    T t;
    auto sensor = t.entity(sensorName, MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csis = t.entity("imx-mipi-csis.0", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto csi = t.entity("csi", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(2).pads({T::SINK, T::SOURCE});
    auto capture = t.entity("csi capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), csis.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csis.pad(1), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), capture.pad(0), T::ENABLED | T::IMMUTABLE);
    return board.media(0, t, "imx-media", {{"csi capture", {"imx7-csi", "imx7-csi", "platform:32e20000.csi"}}});
}

std::vector<MipiBoardCase> imx8mMiniBoards()
{
    const std::string k66 = "6.6.3-lts+g4d2f0a5b2c1e";
    return {
        {"imx8mm_k5_15", Board::Imx8mMini, boardFixture(Board::Imx8mMini).kernelRelease, buildImx8mMini, 0,
         {{0, "/dev/video0", "imx7-csi", "imx7-csi", KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, 0, "", 0, "", "", 6, 0, 0}}},
        {"imx8mm_k6_6", Board::Imx8mMini, k66, buildImx8mMini, 0,
         {{0, "/dev/video0", "imx7-csi", "QAPE-AR0144-M", KVCAM_PRODUCT_TYPE_QAPE, 1, "/dev/i2c-1", 0x48,
           "/dev/v4l-subdev0", "/dev/media0", 6, 0, 0}}},
        {"imx8mm_k6_6_without_camera_entity", Board::Imx8mMini, k66, buildWithoutBoard, -1, {}},
    };
}

}  // namespace kvtest
