/*
 * Builds the firmware test machine on top of SimulatedMachine's maker world. The maker camera
 * becomes a board with a TI MCU, and the machine adds a camera with an NXP MCU and an IMU, a
 * camera with an AP1302 model and a boot-data EEPROM, an FX3 boot loader and an FX20 on USB, and
 * an MCU board on its own I2C bus, then writes the configuration files and environment a program
 * reads. Callbacks from the device models (a boot loader starting code, the TI camera's bridge
 * switching to its boot loader) do not act in place: they post actions through post(), which
 * queues them on events_ and calls the hook set by onDeviceEvent. Those actions wait until the USB
 * models' request logs stop growing, then, under programmerMutex_, replace models in usbModels_ by
 * re-plugging ports, and hand each new model the request listener stored for its port. The
 * accessors read usbModels_, fx3_, fx3Memories_, programmer_, droBootLoader_ and droPresent_ under
 * programmerMutex_.
 */
#include "SimulatedFirmwareMachine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "FirmwareSamples.h"
#include "harness/HarnessFault.h"

namespace kvtest {

namespace {

// Address on the MIPI board's bus where the MCU model is plugged.
constexpr std::uint8_t kMcuAddress = 0x48;
constexpr std::uint8_t kImuAddress = 0x6A;
// Register the IMU chip answers with kImuId, plugged at kImuAddress on the NXP camera's bridge.
constexpr std::uint8_t kImuWhoAmI = 0x0F;
constexpr std::uint8_t kImuId = 0x22;
constexpr std::uint8_t kIspAddress = 0x3D;
constexpr std::uint8_t kSensorAddress = 0x20;
// Sensor chip ids the MCU models report: kAR0234 for the TI camera, the MIPI board and the
// AP1302's sensor, kAR0144 for the NXP camera.
constexpr std::uint16_t kAR0234 = 0x0A56;
constexpr std::uint16_t kAR0144 = 0x0356;
// Custom ids set with the chip ids: the colour one goes with kAR0234, the mono one with kAR0144.
constexpr std::uint16_t kColourCustomer = 0x0412;
constexpr std::uint16_t kMonoCustomer = 0x0432;
// Head of an MCU image as InstallImage reads it: 32-bit little-endian words at offsets 4, 8, 12
// and 16, with the section data following the head.
constexpr std::size_t kHeadSize = 20;
// Id of the MIPI subdev's "Boot Loader Mode" control, whose value is passed on to the MCU.
constexpr std::uint32_t kBootLoaderControl = 0x982900;
// Bytes read from EEPROM address 0 when the AP1302 camera is power-cycled; if every one is 0xFF
// the boot data counts as erased.
constexpr std::size_t kBootDataHeaderSize = 125;
// Length of a USB device descriptor; its bytes 8-9 and 10-11 hold the vendor and product ids, low
// byte first.
constexpr std::size_t kDeviceDescriptorSize = 18;

// Little-endian 32-bit read: bytes 10 00 00 00 give 16. The caller must keep offset + 4 within
// bytes.
std::uint32_t Le32(const Bytes& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Copy of bytes [offset, offset + length); the range must lie within bytes.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t length)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// Puts a QAPU firmware image into a boot loader's flash as an upgrade leaves it: the control and
// boot-data sections at their addresses, then the product record.
void InstallImage(BootLoaderChip& loader, const Bytes& image)
{
    // Word 4 is the control section's flash address, word 8 its length, word 12 the boot-data
    // address and word 16 its length. With a control length of 256, the boot data starts at 20 +
    // 256 = 276 in the image.
    const std::uint32_t controlLength = Le32(image, 8);
    const std::uint32_t bootDataLength = Le32(image, 16);
    loader.setFlash(Le32(image, 4), Slice(image, kHeadSize, controlLength));
    loader.setFlash(Le32(image, 12), Slice(image, kHeadSize + controlLength, bootDataLength));
    // The product record is optional: it is installed only when at least its two words (flash
    // address, then length) follow the boot data, and its data starts right after them.
    const std::size_t product = kHeadSize + controlLength + bootDataLength;
    if (image.size() >= product + 8)
        loader.setFlash(Le32(image, product), Slice(image, product + 8, Le32(image, product + 4)));
}

// Writes the float's IEEE bits most significant byte first: 1.0f (0x3F800000) becomes 3F 80 00 00.
void PutBigEndianFloat(Bytes& out, float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// The calibration a module leaves the factory with: 1280 x 720, focal lengths 900, principal point
// in the middle, no distortion; the 40 bytes the MCU serves at 0x4800.
Bytes FactoryIntrinsics()
{
    // Width and height as big-endian 16-bit values (0x0500 = 1280, 0x02D0 = 720), then nine floats
    // of 4 bytes: 4 + 36 = 40 bytes.
    Bytes out{0x05, 0x00, 0x02, 0xD0};
    for (float value : {900.0f, 900.0f, 640.0f, 360.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f})
        PutBigEndianFloat(out, value);
    return out;
}

// One YUYV format with a single size, 640 x 480, and one frame interval entry {1, 30}; the NXP and
// AP1302 cameras both get it.
V4L2NodeModel::Format Yuyv640()
{
    V4L2NodeModel::Format format;
    format.pixelformat = V4L2_PIX_FMT_YUYV;
    format.description = "YUYV 4:2:2";
    format.sizes = {{640, 480, {{1, 30}}}};
    return format;
}

// `length` bytes of RAM from `address` (0 where nothing was loaded).
Bytes RamBytes(const Fx3BootLoaderModel::Memory& ram, std::uint32_t address, std::size_t length)
{
    // Addresses nothing was loaded to stay 0, so a descriptor read where no code was loaded yields
    // vendor 0 and product 0, which startFirmware treats as an unplug.
    Bytes bytes(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
        const auto found = ram.find(address + static_cast<std::uint32_t>(i));
        if (found != ram.end())
            bytes[i] = found->second;
    }
    return bytes;
}

// Whether the FX3 started code at `entry` that begins with `mark`.
bool StartsMarked(const Fx3BootLoaderModel::Memory& ram, std::uint32_t entry, const Bytes& mark)
{
    // Every byte of mark must be loaded and equal; an empty mark always matches.
    for (std::size_t i = 0; i < mark.size(); ++i) {
        const auto found = ram.find(entry + static_cast<std::uint32_t>(i));
        if (found == ram.end() || found->second != mark[i])
            return false;
    }
    return true;
}

// The version of the maker's bridge firmware started at `entry`: the "KVFW " marker after its
// 18-byte USB device descriptor, then the version text.
bool BridgeFirmwareVersion(const Fx3BootLoaderModel::Memory& ram, std::uint32_t entry, FirmwareVersion& version)
{
    constexpr std::uint32_t kMarkerOffset = 18;
    const std::string marker = "KVFW ";
    if (!StartsMarked(ram, entry + kMarkerOffset, Bytes(marker.begin(), marker.end())))
        return false;
    std::string text;
    for (std::uint32_t i = 0; i < 11; ++i) {
        const auto found = ram.find(entry + kMarkerOffset + static_cast<std::uint32_t>(marker.size()) + i);
        if (found == ram.end())
            return false;
        text.push_back(static_cast<char>(found->second));
    }
    unsigned parts[4] = {};
    if (std::sscanf(text.c_str(), "%2u.%2u.%2u.%2u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4)
        return false;
    for (int i = 0; i < 4; ++i)
        version[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(parts[i]);
    return true;
}

// "DRO Simulated" as it enumerates (SimulatedMachine's maker camera).
UvcCamera DroCamera()
{
    // Port 1-2 and node 1 match ti_.node "/dev/video1" and the sysfs entries droToProgramMode
    // removes; text attributes end in a newline, as the other cameras' do.
    UvcCamera camera;
    camera.port = "1-2";
    camera.node = 1;
    camera.card = "DRO Simulated";
    camera.interfaceName = camera.card + "\n";
    camera.serial = std::string("SIM0000001\n");
    camera.vendorId = 0x2b03;
    camera.productId = 0x1234;
    return camera;
}

// The exposure-range file of the maker's cameras (keyed by series and by "Simulated" in their names).
std::string ExposureRanges()
{
    // One identical YAML block per series, each giving the 640 x 480 UYVY range from 10 to 33333.
    std::string text;
    for (const char* series : {"DRO", "DRU"})
        text += std::string(series) + ":\n"
                "  sensors:\n"
                "    Simulated:\n"
                "      formats:\n"
                "        UYVY:\n"
                "          ranges:\n"
                "            - {width: 640, height: 480, min: 10, max: 33333}\n";
    return text;
}

// What the ISP's boot data leaves in its image registers once it runs: every reading inside the
// range the camera takes (a zoom factor of 1, gamma 2.2, 5000 K, gain 1, 10 ms within limits of
// 0.1 ms and 33.3 ms), as a booted ISP never reads a zoom or gain of 0.
void BootedImageRegisters(AP1302Model& isp)
{
    // Worked values: gamma 0x2333 / 4096 = 9011 / 4096, about 2.2; gain 0x0100 / 256 = 1; zoom
    // 0x0100 in 8.8 = 1.0.
    isp.setRegister(0x700A, 0x2333);  // gamma, s4.12
    isp.setRegister(0x510A, 5000);    // white-balance temperature, K
    isp.setRegister(0x5006, 0x0100);  // gain x 256
    isp.setRegister(0x1010, 0x0100);  // digital zoom, unsigned 8.8
    // Each 32-bit microsecond value is split over two registers, high half first: 0 and 10000 make
    // 10 ms, and the limits 0/100 and 0/33333 make 0.1 ms and 33.3 ms.
    isp.setRegister(0x500C, 0);       // exposure time, us: high and low halves
    isp.setRegister(0x500E, 10000);
    isp.setRegister(0x2024, 0);       // exposure limits, us
    isp.setRegister(0x2026, 100);
    isp.setRegister(0x2028, 0);
    isp.setRegister(0x202A, 33333);
}

}  // namespace

// machine_ is built with its maker camera, which ti_ takes over. Every MCU here follows the same
// order: ids, boot-loader listener, attached loader, flash contents, then runFromFlash, so the MCU
// starts from filled flash.
SimulatedFirmwareMachine::SimulatedFirmwareMachine(Testbed& bed) : bed_(bed), machine_(bed, true)
{
    ti_.camera = machine_.maker();
    ti_.loader = tiLoader_;
    ti_.node = "/dev/video1";
    ti_.camera.mcu->setSensorChipId(kAR0234);
    ti_.camera.mcu->setSensorCustomId(kColourCustomer);
    ti_.camera.mcu->setMcuType(0);
    const std::shared_ptr<MakerMcuModel> tiMcu = ti_.camera.mcu;
    // The lambda holds its own shared_ptr to the MCU, so mode writes to the bridge's switch reach
    // the MCU for as long as the bridge keeps the listener.
    ti_.camera.bridge->setBootLoaderListener([tiMcu](std::uint8_t mode) { tiMcu->setBootLoaderMode(mode); });
    tiMcu->attachBootLoader(tiLoader_);
    InstallImage(*tiLoader_, FirmwareImages::mcuImage(McuKind::Ti, mcuVersion(), FirmwareSamples::kTiProduct));
    tiLoader_->setFlash(FirmwareImages::productAddress(McuKind::Ti),
                        FirmwareImages::productRecord(FirmwareSamples::kTiProduct, FirmwareSamples::kTiSerial,
                                                      mcuVersion()));
    tiLoader_->setFlash(tiLoader_->calibrationAddress(), FactoryIntrinsics());
    tiMcu->runFromFlash();
    // Posted rather than run in place, since droToProgramMode re-plugs the camera's USB port and
    // removes its sysfs entries; the callback captures this, so the machine must outlive the
    // bridge's use of it.
    ti_.camera.bridge->onBootloader([this] { post([this] { droToProgramMode(); }); });

    UvcCamera dru;
    dru.port = "1-3";
    dru.node = 2;
    dru.card = kNxpName;
    dru.interfaceName = dru.card + "\n";
    dru.serial = std::string(FirmwareSamples::kNxpSerial) + "\n";
    // The NXP camera sits on port 1-3 as /dev/video2.
    nxp_ = addNxpCamera(bed, dru);

    // The remaining devices, then the settings; writeSettings copies machine_'s environment, so it
    // runs last.
    addQapoCamera();
    addBridges(bed);
    addMipiBoard(bed);
    writeSettings();
}

SimulatedFirmwareMachine::~SimulatedFirmwareMachine() = default;

SimulatedFirmwareMachine::McuCamera SimulatedFirmwareMachine::addNxpCamera(Testbed& bed, const UvcCamera& camera)
{
    // The camera is built by addMakerUsbCamera in machine_'s world; its node path follows from
    // camera.node, and its bridge reports bridgeVersion().
    McuCamera out;
    out.camera = addMakerUsbCamera(bed, machine_.world(), camera);
    out.loader = nxpLoader_;
    out.node = "/dev/video" + std::to_string(camera.node);
    out.camera.node->addFormat(Yuyv640());
    out.camera.bridge->setFirmwareVersion(bridgeVersion());
    const std::shared_ptr<MakerMcuModel> mcu = out.camera.mcu;
    mcu->setSensorChipId(kAR0144);
    mcu->setSensorCustomId(kMonoCustomer);
    mcu->setMcuType(1);
    mcu->setFrameCount(7);
    out.camera.bridge->setBootLoaderListener([mcu](std::uint8_t mode) { mcu->setBootLoaderMode(mode); });
    mcu->attachBootLoader(nxpLoader_);
    InstallImage(*nxpLoader_, FirmwareImages::mcuImage(McuKind::Nxp, mcuVersion(), FirmwareSamples::kNxpProduct));
    nxpLoader_->setFlash(FirmwareImages::productAddress(McuKind::Nxp),
                         FirmwareImages::productRecord(FirmwareSamples::kNxpProduct, FirmwareSamples::kNxpSerial,
                                                       mcuVersion()));
    nxpLoader_->setFlash(nxpLoader_->calibrationAddress(), FactoryIntrinsics());
    mcu->runFromFlash();
    // The board's IMU answers its identity register, which tells a QAPE board from a QAPU one.
    imu_ = std::make_shared<RegisterChip>(1);
    imu_->set(kImuWhoAmI, kImuId);
    out.camera.bridge->plug(kImuAddress, imu_);
    return out;
}

// Built by hand rather than through addMakerUsbCamera: this camera has no MCU model; its AP1302
// answers on the bridge at kIspAddress and through plugIsp, and its EEPROM holds the boot data
// from address 0, which powerCycleBridge reads back.
void SimulatedFirmwareMachine::addQapoCamera()
{
    UvcCamera dra;
    dra.port = "1-4";
    dra.node = 3;
    dra.card = kQapoName;
    dra.interfaceName = dra.card + "\n";
    dra.serial = std::string(kQapoSerial) + "\n";
    dra.vendorId = 0x2b03;
    dra.productId = 0x1235;
    qapo_.node = machine_.world().addUvc(dra);
    qapo_.node->addFormat(Yuyv640());
    qapo_.bridge = MakerXuModel::install(*qapo_.node);
    qapo_.bridge->setFirmwareVersion(bridgeVersion());
    qapo_.ap1302 = std::make_shared<AP1302Model>();
    qapo_.ap1302->addSensor(kSensorAddress, kAR0234);
    // Set before the AP1302 is plugged, so its first readings already lie inside the camera's
    // ranges.
    BootedImageRegisters(*qapo_.ap1302);
    qapo_.bridge->plug(kIspAddress, qapo_.ap1302);
    qapo_.bridge->plugIsp(qapo_.ap1302);
    qapo_.eeprom = std::make_shared<BootDataEepromModel>();
    qapo_.eeprom->plugInto(*qapo_.bridge);
    qapo_.eeprom->fill(0, FirmwareImages::qapoBootData(bootDataVersion(), FirmwareSamples::kQapoProduct));
}

void SimulatedFirmwareMachine::addBridges(Testbed& bed)
{
    UsbDeviceTree& usb = machine_.world().usb();
    usb.add(kFx3Port, 0x04B4, 0x00F3, "480");
    fx3_ = std::make_shared<Fx3BootLoaderModel>();
    watchStarts(*fx3_, kFx3Port, false);
    bed.attach(usb.node(kFx3Port), fx3_);
    usbModels_[kFx3Port] = fx3_;
    // The port's boot memory is created here, so becomeProgrammer and fx3Memory share the same
    // object for kFx3Port.
    fx3Memories_[kFx3Port] = std::make_shared<Fx3BootMemory>();

    // The FX20 is not entered in usbModels_: waitForQuietUsb does not count its requests, and
    // setUsbRequestListener reaches it on its own.
    usb.add(kFx20Port, 0x04B4, 0x00E1, "5000");
    fx20_ = std::make_shared<Fx20Model>();
    bed.attach(usb.node(kFx20Port), fx20_);
}

void SimulatedFirmwareMachine::addMipiBoard(Testbed& bed)
{
    // The MIPI board's MCU gets its own AP1302 model and flash, like the TI camera's, with serial
    // SIM0000004.
    mipiBus_ = I2cBusModel::install(bed, kMipiBus);
    mipiMcu_ = std::make_shared<MakerMcuModel>(std::make_shared<AP1302Model>());
    mipiMcu_->setSensorChipId(kAR0234);
    mipiMcu_->setSensorCustomId(kColourCustomer);
    mipiMcu_->setMcuType(0);
    mipiBus_->plug(kMcuAddress, mipiMcu_);
    mipiMcu_->attachBootLoader(mipiLoader_);
    InstallImage(*mipiLoader_, FirmwareImages::mcuImage(McuKind::Ti, mcuVersion(), FirmwareSamples::kTiProduct));
    mipiLoader_->setFlash(FirmwareImages::productAddress(McuKind::Ti),
                          FirmwareImages::productRecord(FirmwareSamples::kTiProduct, "SIM0000004", mcuVersion()));
    mipiLoader_->setFlash(mipiLoader_->calibrationAddress(), FactoryIntrinsics());
    mipiMcu_->runFromFlash();

    DeviceSpec spec;
    // "4-0048" names bus 4 and the MCU's address (kMcuAddress); minor 128 is given both to the
    // device record and to the node model.
    spec.sysfsPath = mipiBus_->adapterPath() + "/4-0048/video4linux/v4l-subdev0";
    spec.subsystem = "video4linux";
    spec.devnode = kMipiSubdev;
    spec.major = V4L2NodeModel::kV4l2Major;
    spec.minor = 128;
    spec.attributes = {{"name", "qapu 4-0048\n"}};
    bed.addDevice(spec);
    mipiSubdev_ = std::make_shared<V4L2NodeModel>(128);
    V4L2NodeModel::Control control;
    control.id = kBootLoaderControl;
    control.max = 1;
    control.name = "Boot Loader Mode";
    mipiSubdev_->addControl(control);
    const std::shared_ptr<MakerMcuModel> mcu = mipiMcu_;
    // Only the boot-loader control reaches the MCU, with its value cast to 8 bits; writes to any
    // other control id are ignored.
    mipiSubdev_->setControlListener([mcu](std::uint32_t id, std::int32_t value) {
        if (id == kBootLoaderControl)
            mcu->setBootLoaderMode(static_cast<std::uint8_t>(value));
    });
    bed.attach(kMipiSubdev, mipiSubdev_);
}

void SimulatedFirmwareMachine::powerCycleMcuBoard(Device device)
{
    // The board goes and comes back: the camera's bridge (or the MIPI board's bus) answers again,
    // its boot-loader switch reads 0, and the MCU starts what its flash holds (MakerMcuModel).
    auto camera = [](const McuCamera& board) {
        board.camera.bridge->reappear();
        board.camera.bridge->setBootLoaderMode(0);
        board.camera.node->clearFaults();
        board.camera.mcu->powerCycle();
    };
    // powerCycle routes only the three MCU boards here; any other device raises a HarnessFault.
    switch (device) {
    case Device::TiCamera: return camera(ti_);
    case Device::NxpCamera: return camera(nxp_);
    case Device::MipiBoard:
        // Unlike the cameras, the board has no capture node to clear: its bus reappears and its
        // subdev control goes back to 0.
        mipiBus_->reappear();
        mipiSubdev_->setControlValue(kBootLoaderControl, 0);
        return mipiMcu_->powerCycle();
    default:
        HarnessFault() << "device " << static_cast<int>(device) << " has no board MCU";
    }
}

void SimulatedFirmwareMachine::writeSettings()
{
    // Only the cyusb folder is created; the kvconfig folder must already exist under the test
    // bed's root for these files to be written.
    configFolder_ = bed_.rootDir() + "/kvconfig";
    std::ofstream(configFolder_ + "/KvConfig.conf") << "[DRA]\nproducts = " << kQapoName << "\n[DRO]\nproducts = "
                                                    << kTiName << "\n[DRU]\nproducts = " << kNxpName << "\n";
    const std::string cyusb = bed_.rootDir() + "/cyusb";
    std::filesystem::create_directories(cyusb + "/fx3_images");
    const Bytes programmer = FirmwareImages::fx3Programmer();
    std::ofstream(cyusb + "/fx3_images/cyfxflashprog.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(programmer.data()), static_cast<std::streamsize>(programmer.size()));
    std::ofstream(configFolder_ + "/KvExposure.yaml") << ExposureRanges();
    // CYUSB_ROOT is added to this machine's own environment list on top of machine_'s entries.
    environment_ = machine_.environment();
    environment_.push_back("CYUSB_ROOT=" + cyusb);
}

void SimulatedFirmwareMachine::watchStarts(Fx3BootLoaderModel& loader, const std::string& port, bool camera)
{
    // The RAM at the start decides what the device becomes, checked in this order: the
    // programmer's mark first, then, on a camera's loader only, the maker's bridge firmware
    // marker, and otherwise generic firmware. The lambda copies ram, since the posted action runs
    // after the callback returns.
    loader.onStart([this, port, camera](std::uint32_t entry, const Fx3BootLoaderModel::Memory& ram) {
        if (StartsMarked(ram, entry, FirmwareImages::programmerMark())) {
            post([this, port] { becomeProgrammer(port); });
            return;
        }
        FirmwareVersion version{};
        if (camera && BridgeFirmwareVersion(ram, entry, version)) {
            post([this, version] { droBack(version); });
            return;
        }
        post([this, port, entry, ram] { startFirmware(port, entry, ram); });
    });
}

// waitForQuietUsb takes programmerMutex_ itself, so it must run before the lock below: std::mutex
// is not recursive.
void SimulatedFirmwareMachine::startFirmware(const std::string& port, std::uint32_t entry,
                                             const Fx3BootLoaderModel::Memory& ram)
{
    // The firmware answers what the host still sends it (the library's reboot request, 100 ms after
    // the start) before it re-enumerates: a device that leaves between a request and its collection
    // would leave the program waiting for an answer the test bed never gives.
    waitForQuietUsb(8);
    std::lock_guard<std::mutex> lock(programmerMutex_);
    UsbDeviceTree& usb = machine_.world().usb();
    leave(usbModels_[port]);
    usbModels_.erase(port);
    const Bytes descriptor = RamBytes(ram, entry, kDeviceDescriptorSize);
    // Descriptor bytes 8..11 of B4 04 F3 00 give vendor 0x04B4 and product 0x00F3.
    const auto vendor = static_cast<std::uint16_t>(descriptor[8] | descriptor[9] << 8);
    const auto product = static_cast<std::uint16_t>(descriptor[10] | descriptor[11] << 8);
    // Code without a loaded descriptor reads as 0:0, and the port is left empty.
    if (vendor == 0 && product == 0) {
        usb.unplug(port);
        return;
    }
    auto chip = std::make_shared<Fx3BootLoaderModel>();
    chip->bootedFrom(ram, entry);
    // The stored listener is handed to the new chip, so a listener set before the restart keeps
    // seeing requests.
    bed_.attach(usb.replug(port, vendor, product, "480"), chip);
    if (usbListeners_.count(port) != 0)
        chip->setRequestListener(usbListeners_[port]);
    usbModels_[port] = chip;
    if (port == kFx3Port)
        fx3_ = chip;
}

// fx3_ is replaced whenever the FX3 port restarts (startFirmware, powerCycleBridge), so a caller
// fetches it again after a restart.
std::shared_ptr<Fx3BootLoaderModel> SimulatedFirmwareMachine::fx3BootLoader() const
{
    std::lock_guard<std::mutex> lock(programmerMutex_);
    return fx3_;
}

// FX20: its own power cycle. AP1302 camera: a fresh ISP model, booted from the EEPROM's boot data
// unless its header is erased. FX3: a fresh chip on the port. Any other device is ignored here.
void SimulatedFirmwareMachine::powerCycleBridge(Device device)
{
    if (device == Device::Fx20) {
        fx20_->powerCycled();
        return;
    }
    if (device == Device::QapoCamera) {
        qapo_.bridge->reappear();
        qapo_.node->clearFaults();
        auto isp = std::make_shared<AP1302Model>();
        isp->addSensor(kSensorAddress, kAR0234);
        const Bytes header = qapo_.eeprom->memory(0, kBootDataHeaderSize);
        // An erased header (all 125 bytes 0xFF) makes the new AP1302 boot bare with no boot data;
        // otherwise it shows the booted image registers.
        if (std::all_of(header.begin(), header.end(), [](std::uint8_t b) { return b == 0xFF; }))
            isp->bootBare({});
        else
            BootedImageRegisters(*isp);
        qapo_.ap1302 = isp;
        qapo_.bridge->plug(kIspAddress, isp);
        qapo_.bridge->plugIsp(isp);
        return;
    }
    if (device != Device::Fx3)
        return;
    std::lock_guard<std::mutex> lock(programmerMutex_);
    // A vanish armed through vanishMidWrite is dropped, so the next programmer does not inherit
    // it.
    programmerVanishes_ = false;
    programmer_.reset();
    std::shared_ptr<Fx3BootMemory>& memory = fx3Memories_[kFx3Port];
    if (!memory)
        memory = std::make_shared<Fx3BootMemory>();
    auto chip = std::make_shared<Fx3BootLoaderModel>();
    leave(usbModels_[kFx3Port]);
    usbModels_.erase(kFx3Port);
    UsbDeviceTree& usb = machine_.world().usb();
    // With a boot image in the port's memory, the FX3 comes back already running it; without one
    // it comes back as a boot loader whose starts are watched again.
    const std::optional<Fx3BootMemory::BootImage> image = memory->bootImage();
    std::uint16_t vendor = 0x04B4;
    std::uint16_t product = 0x00F3;
    if (image) {
        // The started firmware enumerates with its own USB device descriptor, at its entry point.
        const Bytes descriptor = RamBytes(image->ram, image->entry, kDeviceDescriptorSize);
        vendor = static_cast<std::uint16_t>(descriptor[8] | descriptor[9] << 8);
        product = static_cast<std::uint16_t>(descriptor[10] | descriptor[11] << 8);
        chip->bootedFrom(image->ram, image->entry);
    } else {
        watchStarts(*chip, kFx3Port, false);
    }
    bed_.attach(usb.replug(kFx3Port, vendor, product, "480"), chip);
    if (usbListeners_.count(kFx3Port) != 0)
        chip->setRequestListener(usbListeners_[kFx3Port]);
    usbModels_[kFx3Port] = chip;
    fx3_ = chip;
}

void SimulatedFirmwareMachine::setUsbRequestListener(const std::string& port,
                                                     std::function<void(const UsbFsModel::Setup&)> listener)
{
    // The FX20 is reached directly, any other port through its current model; storing the listener
    // lets models created later on the port receive it.
    std::lock_guard<std::mutex> lock(programmerMutex_);
    if (port == kFx20Port)
        fx20_->setRequestListener(listener);
    else if (usbModels_.count(port) != 0)
        usbModels_[port]->setRequestListener(listener);
    // An empty listener is still passed to the current model, and it clears the stored one.
    if (listener)
        usbListeners_[port] = std::move(listener);
    else
        usbListeners_.erase(port);
}

std::shared_ptr<Fx3BootMemory> SimulatedFirmwareMachine::fx3Memory(const std::string& port) const
{
    std::lock_guard<std::mutex> lock(programmerMutex_);
    auto found = fx3Memories_.find(port);
    // An unknown port gets a new empty memory that is not stored, so changes made to it are lost.
    return found == fx3Memories_.end() ? std::make_shared<Fx3BootMemory>() : found->second;
}

// Touches usbModels_ without locking: its callers (becomeProgrammer, droToProgramMode, droBack)
// hold programmerMutex_. The vendor is always 0x04B4.
void SimulatedFirmwareMachine::replugUsb(const std::string& port, std::uint16_t productId,
                                         std::shared_ptr<UsbFsModel> model)
{
    UsbDeviceTree& usb = machine_.world().usb();
    leave(usbModels_[port]);
    usbModels_.erase(port);
    // Product 0 only unplugs the port; model is then not used, and droBack passes nullptr.
    if (productId == 0) {
        usb.unplug(port);
        return;
    }
    bed_.attach(usb.replug(port, 0x04B4, productId, "480"), model);
    if (usbListeners_.count(port) != 0)
        model->setRequestListener(usbListeners_[port]);
    usbModels_[port] = std::move(model);
}

void SimulatedFirmwareMachine::onDeviceEvent(std::function<void()> hook)
{
    // Replaces the hook; post calls it after each action it queues.
    std::lock_guard<std::mutex> lock(eventHookMutex_);
    eventHook_ = std::move(hook);
}

void SimulatedFirmwareMachine::post(std::function<void()> action)
{
    events_.post(std::move(action));
    // The hook is copied under the lock and called outside it, on the thread that posted, so a
    // hook may call onDeviceEvent itself without a deadlock.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(eventHookMutex_);
        hook = eventHook_;
    }
    if (hook)
        hook();
}

void SimulatedFirmwareMachine::leave(const std::shared_ptr<DeviceModel>& model)
{
    // A device that left answers what its node still gets with ENODEV, as the kernel does (a USB
    // device hands out the URBs it completed before, as usbfs does). Its model stays attached: a
    // request under way when it left still gets its answer.
    if (const auto usb = std::dynamic_pointer_cast<UsbFsModel>(model))
        usb->leave();
    else if (model)
        model->failNext(INT_MAX, ENODEV);
}

void SimulatedFirmwareMachine::becomeProgrammer(const std::string& port)
{
    // The boot loader's last answers (the start and its collection) go out before it leaves.
    waitForQuietUsb(2);
    std::lock_guard<std::mutex> lock(programmerMutex_);
    std::shared_ptr<Fx3BootMemory>& memory = fx3Memories_[port];
    if (!memory)
        memory = std::make_shared<Fx3BootMemory>();
    auto model = std::make_shared<Fx3ProgrammerModel>(memory);
    // A vanish armed for the FX3 before the programmer existed is applied to the programmer as it
    // appears.
    if (programmerVanishes_)
        model->vanishAfter(programmerVanish_);
    // The programmer enumerates at 0x04B4:0x4720 and takes over the port's boot memory.
    replugUsb(port, 0x4720, model);
    programmer_ = model;
}

void SimulatedFirmwareMachine::droToProgramMode()
{
    std::lock_guard<std::mutex> lock(programmerMutex_);
    // A second switch to the boot loader while the camera is already gone is ignored.
    if (!droPresent_)
        return;
    droPresent_ = false;
    leave(ti_.camera.node);
    // The capture node's class link and the interface's bus link go with the device's directory;
    // the node (the test bed's link to its emulated terminal) is kept for the camera's return.
    const std::string nodeFile = bed_.rootDir() + ti_.camera.node->devnode();
    // Read before the sysfs entries go, so droBack can restore the node file if it is missing.
    droNodeLink_ = std::filesystem::read_symlink(nodeFile).string();
    std::error_code ignored;
    std::filesystem::remove(bed_.rootDir() + "/sys/class/video4linux/video1", ignored);
    std::filesystem::remove(bed_.rootDir() + "/sys/bus/usb/devices/" + kDroPort + ":1.0", ignored);
    droBootLoader_ = std::make_shared<Fx3BootLoaderModel>();
    watchStarts(*droBootLoader_, kDroPort, true);
    // Erasing first leaves replugUsb's leave() a null model, which it ignores.
    usbModels_.erase(kDroPort);  // the camera's USB device has no usbfs model of its own
    replugUsb(kDroPort, 0x00F3, droBootLoader_);
}

void SimulatedFirmwareMachine::waitForQuietUsb(int quietSteps)
{
    constexpr auto kStep = std::chrono::milliseconds(25);
    constexpr int kMostSteps = 200;
    std::size_t seen = 0;
    int quiet = 0;
    // Polls the total of all request logs every 25 ms until it has stayed unchanged for quietSteps
    // polls in a row, giving up after 200 polls (5 s). seen starts at 0, so when requests are
    // already logged the first poll counts as a change.
    for (int step = 0; step < kMostSteps && quiet < quietSteps; ++step) {
        std::size_t requests = 0;
        {
            // Taken per poll, so a caller must not hold programmerMutex_ when it calls this.
            std::lock_guard<std::mutex> lock(programmerMutex_);
            for (const auto& [port, model] : usbModels_)
                requests += model->log().requests().size();
        }
        quiet = requests == seen ? quiet + 1 : 0;
        seen = requests;
        std::this_thread::sleep_for(kStep);
    }
}

void SimulatedFirmwareMachine::droBack(const FirmwareVersion& version)
{
    // A device that comes up while a program still talks to the bridges would cut the test bed's
    // answers to it short: the camera comes back once they have been quiet for a while.
    waitForQuietUsb(8);
    std::lock_guard<std::mutex> lock(programmerMutex_);
    // A duplicate return of the camera is ignored.
    if (droPresent_)
        return;
    // Unplugs the boot loader from the camera's port; the camera then appears again through
    // addUvcDevice.
    replugUsb(kDroPort, 0, nullptr);
    // The camera's records as it enumerates again; its node file and model stayed.
    std::error_code ignored;
    machine_.world().addUvcDevice(DroCamera());
    std::istringstream lines(ti_.camera.node->records(CameraWorld::interfaceDir(kDroPort)));
    std::string records;
    // "N:" lines are dropped: the node file was kept, and its link is restored from droNodeLink_
    // instead.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("N:", 0) != 0)
            records += line + "\n";
    // The test bed's note of the node's device numbers is written anew with the records.
    std::filesystem::remove(bed_.rootDir() + "/dev/.node/video1", ignored);
    bed_.addFromString(records);
    const std::string nodeFile = bed_.rootDir() + ti_.camera.node->devnode();
    if (!std::filesystem::is_symlink(nodeFile))
        std::filesystem::create_symlink(droNodeLink_, nodeFile, ignored);
    // The camera reports the version read from the started firmware's marker text.
    ti_.camera.bridge->setFirmwareVersion(version);
    ti_.camera.node->clearFaults();
    droPresent_ = true;
}

std::shared_ptr<Fx3BootLoaderModel> SimulatedFirmwareMachine::droBootLoader() const
{
    std::lock_guard<std::mutex> lock(programmerMutex_);
    return droBootLoader_;
}

bool SimulatedFirmwareMachine::droPresent() const
{
    std::lock_guard<std::mutex> lock(programmerMutex_);
    return droPresent_;
}

// Null until a started image carries the programmer's mark, and reset by
// powerCycleBridge(Device::Fx3).
std::shared_ptr<Fx3ProgrammerModel> SimulatedFirmwareMachine::fx3Programmer() const
{
    std::lock_guard<std::mutex> lock(programmerMutex_);
    return programmer_;
}

std::string SimulatedFirmwareMachine::usbNode(const std::string& port) const
{
    std::lock_guard<std::mutex> lock(programmerMutex_);
    // world() is only used to read the port's node path here.
    return const_cast<SimulatedMachine&>(machine_).world().usb().node(port);
}

void SimulatedFirmwareMachine::whenWritten(Device device, std::size_t bytes, std::function<void()> hook)
{
    switch (device) {
    case Device::TiCamera: return ti_.camera.bridge->whenWritten(bytes, std::move(hook));
    case Device::NxpCamera: return nxp_.camera.bridge->whenWritten(bytes, std::move(hook));
    case Device::QapoCamera: return qapo_.bridge->whenWritten(bytes, std::move(hook));
    // The FX3, FX20 and MIPI board do not count written data here.
    default: throw std::invalid_argument("whenWritten: only the TI, NXP and QAPO cameras count their write data");
    }
}

void SimulatedFirmwareMachine::vanishMidWrite(Device device, std::size_t bytes)
{
    auto camera = [bytes](const std::shared_ptr<MakerXuModel>& bridge, const std::shared_ptr<V4L2NodeModel>& node) {
        // A weak_ptr lets the callback skip a node that has already been destroyed instead of
        // keeping it alive; when the bridge vanishes, every further request on the node fails with
        // ENODEV.
        std::weak_ptr<V4L2NodeModel> gone = node;
        bridge->vanishAfter(bytes, [gone] {
            if (auto model = gone.lock())
                model->failNext(INT_MAX, ENODEV);
        });
    };
    switch (device) {
    case Device::TiCamera: return camera(ti_.camera.bridge, ti_.camera.node);
    case Device::NxpCamera: return camera(nxp_.camera.bridge, nxp_.camera.node);
    case Device::QapoCamera: return camera(qapo_.bridge, qapo_.node);
    case Device::Fx3: {
        // The vanish applies to the current FX3 model, is remembered for a programmer that starts
        // later, and is applied to a programmer already running.
        std::lock_guard<std::mutex> lock(programmerMutex_);
        fx3_->vanishAfter(bytes);
        programmerVanishes_ = true;
        programmerVanish_ = bytes;
        if (programmer_)
            programmer_->vanishAfter(bytes);
        return;
    }
    case Device::Fx20: return fx20_->vanishAfter(bytes);
    case Device::MipiBoard: return mipiBus_->vanishAfter(bytes);
    }
}

void SimulatedFirmwareMachine::reconnect(Device device)
{
    // Undoes vanishMidWrite for the cameras and the MIPI board; the FX3 and FX20 come back only
    // through powerCycle.
    auto camera = [](const std::shared_ptr<MakerXuModel>& bridge, const std::shared_ptr<V4L2NodeModel>& node) {
        bridge->reappear();
        node->clearFaults();
    };
    switch (device) {
    case Device::TiCamera: return camera(ti_.camera.bridge, ti_.camera.node);
    case Device::NxpCamera: return camera(nxp_.camera.bridge, nxp_.camera.node);
    case Device::QapoCamera: return camera(qapo_.bridge, qapo_.node);
    case Device::MipiBoard: return mipiBus_->reappear();  // the board's cable plugged in again
    default: return;
    }
}

void SimulatedFirmwareMachine::powerCycle(Device device)
{
    // Any Device value outside these six cases does nothing.
    switch (device) {
    case Device::TiCamera:
    case Device::NxpCamera:
    case Device::MipiBoard: return powerCycleMcuBoard(device);
    case Device::QapoCamera:
    case Device::Fx3:
    case Device::Fx20: return powerCycleBridge(device);
    }
}

}  // namespace kvtest
