// A PC without a camera interface: a USB webcam and the virtual capture driver. The virtual
// driver's node is not a UVC node, so it becomes a MIPI record without product information.
#include "harness/BoardBuilder.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

void build(Testbed& bed)
{
    BoardBuilder board(bed);
    board.video("/dev/video0", 0, {"uvcvideo", "HD Webcam", "usb-0000:00:14.0-2"});
    board.video("/dev/video1", 1, {"vivid", "vivid", "platform:vivid-000"});
}

}  // namespace

std::vector<MipiBoardCase> plainPcBoards()
{
    return {
        {"plain_pc_k6_5", Board::PlainPc, boardFixture(Board::PlainPc).kernelRelease, build, 0,
         {{1, "/dev/video1", "vivid", "vivid", KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, 0, "", 0, "", "", 6, 0, 0}}},
    };
}

}  // namespace kvtest
