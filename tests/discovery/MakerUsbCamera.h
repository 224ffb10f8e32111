// The maker's USB camera of the simulated machines (the Python tests' "maker" world, the demo's
// --maker): a DRO on a UVC node, with the settings file that names it a DRO in `configFolder`
// (the program finds it through KAVELOSDK_CONFIG_PATH), the bridge's extension unit and, behind its
// I2C tunnel at 0x48, the MCU with an AP1302, a version-3 boot-data header, firmware 24.7.1.0
// (recent enough for the on-sensor profile) and a timestamp of 3 s plus a quarter. Formats and
// further registers are the caller's.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "discovery/CameraWorld.h"
#include "harness/AP1302Model.h"
#include "harness/BoardBuilder.h"
#include "harness/MakerMcuModel.h"
#include "harness/MakerXuModel.h"
#include "harness/Testbed.h"

namespace kvtest {

struct MakerUsbCamera {
    std::shared_ptr<V4L2NodeModel> node;
    std::shared_ptr<MakerXuModel> bridge;
    std::shared_ptr<MakerMcuModel> mcu;
    std::string configFolder;
};

inline MakerUsbCamera addMakerUsbCamera(Testbed& bed, CameraWorld& world, UvcCamera camera)
{
    MakerUsbCamera maker;
    maker.configFolder = bed.rootDir() + "/kvconfig";
    std::filesystem::create_directories(maker.configFolder);
    std::ofstream(maker.configFolder + "/KvConfig.conf") << "[DRO]\nproducts = " << camera.card << "\n";

    camera.vendorId = 0x2b03;
    camera.productId = 0x1234;
    maker.node = world.addUvc(camera);
    maker.bridge = MakerXuModel::install(*maker.node);
    maker.mcu = std::make_shared<MakerMcuModel>(std::make_shared<AP1302Model>());
    maker.mcu->set(0x4000, bootDataHeaderV3("DRO-AR0234", 'C'));
    maker.mcu->setFirmwareVersion({24, 7, 1, 0});
    maker.mcu->setTimestamp(3, 0x40000000u);
    maker.bridge->plug(0x48, maker.mcu);
    return maker;
}

}  // namespace kvtest
