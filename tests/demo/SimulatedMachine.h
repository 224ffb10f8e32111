// The simulated machine of ./dev run and ./dev tool, and of the tests of programs run on it: a
// UVC camera "Simulated UVC Camera" (/dev/video0: YUYV 640 x 480 at 30 and 15 fps, 320 x 240 at
// 30 fps, MJPG 1280 x 720 and 1920 x 1080 at 30 fps) and, with the maker's camera, "DRO Simulated" (/dev/video1,
// USB port 1-2, serial SIM0000001: YUYV 640 x 480 at 30 fps), a DRO whose MCU answers every image
// property, the throughput, the frame rate, the on-sensor profile, timestamp and frame counter
// (frame counter at 7, bridge firmware 24.07.03.01, MCU firmware 24.07.01.01). Both answer the
// UVC image controls of UvcImageControls, white balance and exposure automatic.
#pragma once

#include <linux/videodev2.h>

#include <string>
#include <vector>

#include "discovery/CameraWorld.h"
#include "discovery/MakerUsbCamera.h"
#include "harness/Testbed.h"
#include "harness/V4L2NodeModel.h"

namespace kvtest {

class SimulatedMachine {
public:
    SimulatedMachine(Testbed& bed, bool withMaker) : world_(bed)
    {
        addUvcCamera();
        if (withMaker)
            addMakerCamera(bed);
    }

    // "NAME=value" texts a program on this machine needs in its environment (the maker camera's
    // settings folder).
    const std::vector<std::string>& environment() const { return environment_; }
    const MakerUsbCamera& maker() const { return maker_; }
    // The UVC camera's capture node (/dev/video0 on port 1-1).
    const std::shared_ptr<V4L2NodeModel>& uvcNode() const { return uvcNode_; }
    // For more cameras on the same USB bus.
    CameraWorld& world() { return world_; }

private:
    static V4L2NodeModel::Format NodeFormat(uint32_t fourcc, const char* description, std::vector<V4L2NodeModel::Size> sizes)
    {
        V4L2NodeModel::Format format;
        format.pixelformat = fourcc;
        format.description = description;
        format.sizes = std::move(sizes);
        return format;
    }

    // The UVC processing-unit and camera-terminal controls both cameras answer, as a webcam's
    // driver lists them: white balance and exposure under their automatic modes.
    static void addUvcImageControls(V4L2NodeModel& node)
    {
        struct Row {
            std::uint32_t id;
            std::int32_t min, max, def, value;
        };
        const Row rows[] = {
            {V4L2_CID_BRIGHTNESS, -64, 64, 0, 0},
            {V4L2_CID_CONTRAST, 0, 64, 32, 32},
            {V4L2_CID_SATURATION, 0, 128, 64, 64},
            {V4L2_CID_GAMMA, 72, 500, 100, 100},
            {V4L2_CID_SHARPNESS, 0, 6, 2, 2},
            {V4L2_CID_AUTO_WHITE_BALANCE, 0, 1, 1, 1},
            {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800, 6500, 4600, 4600},
            {V4L2_CID_GAIN, 0, 255, 0, 0},
            {V4L2_CID_EXPOSURE_AUTO, 0, 3, 0, 0},  // 0: automatic
            {V4L2_CID_EXPOSURE_ABSOLUTE, 3, 2047, 250, 250},
        };
        for (const Row& row : rows) {
            V4L2NodeModel::Control control;
            control.id = row.id;
            control.min = row.min;
            control.max = row.max;
            control.def = row.def;
            control.value = row.value;
            node.addControl(control);
        }
    }

    void addUvcCamera()
    {
        UvcCamera camera;
        camera.card = "Simulated UVC Camera";
        camera.interfaceName = camera.card + "\n";
        uvcNode_ = world_.addUvc(camera);
        uvcNode_->addFormat(NodeFormat(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{640, 480, {{1, 30}, {1, 15}}}, {320, 240, {{1, 30}}}}));
        uvcNode_->addFormat(NodeFormat(V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{1280, 720, {{1, 30}}}, {1920, 1080, {{1, 30}}}}));
        addUvcImageControls(*uvcNode_);
    }

    void addMakerCamera(Testbed& bed)
    {
        UvcCamera camera;
        camera.port = "1-2";
        camera.node = 1;
        camera.card = "DRO Simulated";
        camera.interfaceName = camera.card + "\n";
        camera.serial = std::string("SIM0000001\n");
        maker_ = addMakerUsbCamera(bed, world_, camera);
        maker_.node->addFormat(NodeFormat(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{640, 480, {{1, 30}}}}));
        addUvcImageControls(*maker_.node);
        maker_.mcu->setFrameCount(7);
        maker_.bridge->setFirmwareVersion({24, 7, 3, 1});
        maker_.mcu->setFirmwareVersion({24, 7, 1, 1});
        environment_.push_back("KAVELOSDK_CONFIG_PATH=" + maker_.configFolder);
    }

    CameraWorld world_;
    std::shared_ptr<V4L2NodeModel> uvcNode_;
    MakerUsbCamera maker_;  // its models live as long as the test bed
    std::vector<std::string> environment_;
};

}  // namespace kvtest
