// A PC without a camera interface: a USB webcam and the virtual capture driver. The virtual
// driver's node is not a UVC node, so it becomes a MIPI record without product information. In
// the second case the webcam's driver only holds "uvc" inside its name, which is still UVC.
#include "harness/BoardBuilder.h"
#include "harness/BoardMipiCase.h"

#include <string>

namespace kvtest {

namespace {

void buildWithWebcamDriver(Testbed& bed, const std::string& driver)
{
    BoardBuilder board(bed);
    board.video("/dev/video0", 0, {driver, "HD Webcam", "usb-0000:00:14.0-2"});
    board.video("/dev/video1", 1, {"vivid", "vivid", "platform:vivid-000"});
}

void buildPlainPc(Testbed& bed)
{
    buildWithWebcamDriver(bed, "uvcvideo");
}

void buildUvcInsideTheDriverName(Testbed& bed)
{
    buildWithWebcamDriver(bed, "legacy-uvcvideo");
}

}  // namespace

std::vector<MipiBoardCase> plainPcBoards()
{
    return {
        {"plain_pc_k6_5", Board::PlainPc, boardFixture(Board::PlainPc).kernelRelease, buildPlainPc, 0,
         {{1, "/dev/video1", "vivid", "vivid", KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, 0, "", 0, "", "", 6, 0, 0}}},
        {"plain_pc_k6_5_uvc_inside_the_driver_name", Board::PlainPc, boardFixture(Board::PlainPc).kernelRelease,
         buildUvcInsideTheDriverName, 0,
         {{1, "/dev/video1", "vivid", "vivid", KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, 0, "", 0, "", "", 6, 0, 0}}},
    };
}

}  // namespace kvtest
