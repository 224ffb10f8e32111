// A PC without a camera interface: a USB webcam and the virtual capture driver vivid, whose media
// device is there as Linux gives it (model "vivid", no camera front end). The virtual driver's
// node is not a UVC node, so it becomes a MIPI record without product information, and its media
// device, read like any other, is none the library knows: no media device path or type. In the
// second case the webcam's driver only holds "uvc" inside its name, which is still UVC. In the
// third, vivid has every kind of node it makes by default: only its video capture node is a camera
// (not its video output, metadata, VBI, software-radio, radio or touch nodes).
#include "harness/BoardBuilder.h"
#include "harness/BoardMipiCase.h"
#include "harness/VividMedia.h"

#include <string>

namespace kvtest {

namespace {

void buildWithWebcamDriver(Testbed& bed, const std::string& driver)
{
    BoardBuilder board(bed);
    board.video("/dev/video0", 0, {driver, "HD Webcam", "usb-0000:00:14.0-2"});
    VividMedia::install(board, 0, VividMedia::captureOnly(1));
}

void buildPlainPc(Testbed& bed)
{
    buildWithWebcamDriver(bed, "uvcvideo");
}

void buildUvcInsideTheDriverName(Testbed& bed)
{
    buildWithWebcamDriver(bed, "legacy-uvcvideo");
}

void buildVividWithEveryNodeType(Testbed& bed)
{
    BoardBuilder board(bed);
    VividMedia::install(board, 0, VividMedia::everyNodeType());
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
        {"plain_pc_k6_12_vivid_with_every_node_type", Board::PlainPc, "6.12.118+deb12-amd64",
         buildVividWithEveryNodeType, 0,
         {{0, "/dev/video0", "vivid", "vivid", KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, 0, "", 0, "", "", 6, 0, 0}}},
    };
}

}  // namespace kvtest
