// The maker's USB camera of the simulated machines (the Python tests' "maker" world, the demo's
// --maker): a DRO on a UVC node, with the settings file that names it a DRO in `configFolder`
// (the program finds it through KAVELOSDK_CONFIG_PATH), the bridge's extension unit and, behind its
// I2C tunnel at 0x48, the MCU with an AP1302, a version-3 boot-data header, firmware 24.7.1.0
// (recent enough for the on-sensor profile) and a timestamp of 3 s plus a quarter. Formats and
// further registers are the caller's.
//
// Like a camera that has just powered up, the MCU holds its image settings at the values its
// firmware starts with (automatic exposure and white balance, the sensor streaming UYVY at
// 640 x 480, 30 frames a second), so every control reads inside its range; the configuration
// folder holds, beside "KvConfig.conf", the exposure-range file "KvExposure.yaml" with the
// camera's entry.
//
// The board is wired as a real one: the bridge hands the on-sensor-profile flag it gets
// (extension-unit selector 7) to the MCU, which keeps it in the profile image where the flag is
// read; the MCU is in standby until the node streams and works while it does (the fake capture
// source tells the node when it has "stream-on" set).
#pragma once

#include <cstdint>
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

// The MCU's image registers as its firmware sets them at power-up, each word as the camera
// stores it: fractions in fixed point (s4.12 or s8.8, some with an offset added, pan, tilt and
// zoom unsigned 8.8), modes as the firmware's mode words, exposure times in microseconds over two
// words.
inline void setPowerUpImageRegisters(MakerMcuModel& mcu)
{
    struct Register {
        std::uint32_t address;
        std::uint16_t word;
    };
    const Register registers[] = {
        {0x313E, 0x1000},  // brightness 0.0 (stored + 1)
        {0x3144, 0x5000},  // contrast 0.0 (stored + 5)
        {0x314A, 0x1000},  // saturation 1.0
        {0x3150, 0x2333},  // gamma 2.2
        {0x315C, 0x2000},  // sharpness 0.0 (stored + 2)
        {0x3130, 0x1000},  // backlight compensation 1.0 (s8.8, stored + 15)
        {0x3156, 0x2000},  // denoise 0.0 (stored + 2)
        {0x3136, 0x000F},  // white balance: automatic
        {0x3138, 0x1388},  // white-balance temperature 5000 K
        {0x3180, 0x00E9},  // JPEG quality 233
        {0x3116, 0x000C},  // exposure: automatic
        {0x3118, 0x0000},  // exposure time 33333 us
        {0x311A, 0x8235},
        {0x310C, 0x0000},  // shortest exposure 10 us
        {0x310E, 0x000A},
        {0x3110, 0x0000},  // longest exposure 33333 us
        {0x3112, 0x8235},
        {0x3124, 0x0001},  // gain 1
        {0x317C, 0x0000},  // flicker avoidance off
        {0x3164, 0x0000},  // no special effect
        {0x3162, 0x0000},  // no flip
        {0x316E, 0x0080},  // pan 0.5
        {0x3170, 0x0080},  // tilt 0.5
        {0x3168, 0x0100},  // zoom 1.0
        {0x3108, 0x0190},  // throughput 400
        {0x310A, 0x001E},  // frame rate 30
        {0x3100, 0x0280},  // sensor format: 640 x 480 UYVY
        {0x3102, 0x01E0},
        {0x3104, 0x0050},
        {0x312A, 0x0000},  // exposure in use 33333 us, gain in use 1
        {0x312C, 0x8235},
        {0x312E, 0x0001},
    };
    for (const Register& reg : registers)
        mcu.setWord(reg.address, reg.word);
}

// The exposure-range file: exposure limits in microseconds by product, sensor, the sensor's
// current format and frame size, keyed by texts the camera's name holds. The simulated DRO's name
// ("DRO Simulated") has "Simulated" where a real camera's name names its sensor.
inline void writeExposureRangeFile(const std::string& folder)
{
    std::ofstream(folder + "/KvExposure.yaml") << "DRO:\n"
                                                  "  sensors:\n"
                                                  "    Simulated:\n"
                                                  "      formats:\n"
                                                  "        UYVY:\n"
                                                  "          ranges:\n"
                                                  "            - {width: 640, height: 480, min: 10, max: 33333}\n";
}

inline MakerUsbCamera addMakerUsbCamera(Testbed& bed, CameraWorld& world, UvcCamera camera)
{
    MakerUsbCamera maker;
    maker.configFolder = bed.rootDir() + "/kvconfig";
    std::filesystem::create_directories(maker.configFolder);
    std::ofstream(maker.configFolder + "/KvConfig.conf") << "[DRO]\nproducts = " << camera.card << "\n";
    writeExposureRangeFile(maker.configFolder);

    camera.vendorId = 0x2b03;
    camera.productId = 0x1234;
    maker.node = world.addUvc(camera);
    maker.bridge = MakerXuModel::install(*maker.node);
    maker.mcu = std::make_shared<MakerMcuModel>(std::make_shared<AP1302Model>());
    maker.mcu->set(0x4000, bootDataHeaderV3("DRO-AR0234", 'C'));
    maker.mcu->setFirmwareVersion({24, 7, 1, 0});
    maker.mcu->setTimestamp(3, 0x40000000u);
    setPowerUpImageRegisters(*maker.mcu);
    maker.bridge->plug(0x48, maker.mcu);
    const std::shared_ptr<MakerMcuModel> mcu = maker.mcu;
    maker.bridge->setOspFlagListener([mcu](std::uint8_t flag) { mcu->takeOspFlag(flag); });
    maker.node->setStreamListener([mcu](bool streaming) { mcu->setWorkMode(streaming); });
    return maker;
}

}  // namespace kvtest
