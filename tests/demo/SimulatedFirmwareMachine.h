// The simulated machine of ./dev kavelo and of the firmware tests: the machine of ./dev tool
// (SimulatedMachine with the maker's camera) and every device the maker's firmware reaches.
//
//   /dev/video0  "Simulated UVC Camera"  USB 1-1  a plain UVC camera
//   /dev/video1  "DRO Simulated"         USB 1-2  serial SIM0000001, a DRO: bridge firmware
//                24.07.03.01, a TI MCU (product QAPU-AR0234, colour C) running firmware
//                24.07.01.01 from the flash of its TI boot loader
//   /dev/video2  "DRU Simulated"         USB 1-3  serial SIM0000002, a DRU: bridge firmware
//                24.07.03.01, an NXP MCU (product QAPE-AR0144, colour M, with its IMU at 0x6A)
//                running firmware 24.07.01.01 from the flash of its NXP boot loader
//   /dev/video3  "DRA Simulated"         USB 1-4  serial SIM0000003, a DRA (QAPO board): bridge
//                firmware 24.07.03.01, an AP1302 with an AR0234, boot data 24.07.01.00 for
//                QAPO-AR0234 in its boot-data EEPROM; its image registers as that boot data leaves
//                them, every reading inside the camera's range (zoom 1, gamma 2.2, 5000 K, gain 1,
//                exposure 10 ms within 0.1 ms to 33.3 ms)
//   /dev/bus/usb/001/006  04b4:00f3  USB 1-5  an FX3 in its USB boot loader (program mode); it
//                comes back as the FX3 flash programmer (04b4:4720) when the programmer image
//                ($CYUSB_ROOT/fx3_images/cyfxflashprog.img, which the machine provides) starts on it
//   /dev/bus/usb/001/007  04b4:00e1  USB 1-6  an FX20 in program mode, its bitstream flash blank
//   /dev/i2c-4   a MIPI board's bus with a TI MCU (product QAPU-AR0234) at 0x48 running
//                firmware 24.07.01.01, its sensor sub-device /dev/v4l-subdev0 ("qapu 4-0048")
//                switching the MCU's boot loader by control 0x982900; not a listed camera (the
//                machine has no MIPI receiver), the board of the headless upgrade over I2C
//
// Program mode: "DRO Simulated" switched into its bridge's boot loader (extension-unit selector 2)
// leaves, and an FX3 boot loader (04b4:00f3) comes up at its port 1-2 a moment later; when that
// boot loader starts the maker's bridge firmware from RAM, the camera comes back at 1-2 as
// /dev/video1 with the same board, its bridge answering the version the firmware carries, once
// the bridges have been quiet for 200 ms (the upgrade has ended; settle() waits for it). (An
// EEPROM or SPI download there brings the flash programmer, and the camera stays away.)
// Any other image an FX3 boot loader starts from RAM (the sample's at 1-5) runs as a real FX3's
// does: the boot loader leaves, and the device comes back at its port with the IDs the image's USB
// device descriptor names (the sample: 2b03:1234), no longer a boot loader (fx3BootLoader() is then
// the chip running it, its RAM what the boot loader held).
//
// Each MCU runs the application its boot loader's flash holds (MakerMcuModel::runFromFlash): the
// flash holds an image of the version above, the product record (product name and serial number)
// and lens intrinsics (1280 x 720, focal lengths 900, principal point 640, 360, no distortion),
// so after an upgrade the board answers the version of what was written. The boards enter their
// boot loaders by the bridge's selector 12, as the real ones do.
//
// Faults for the tests: vanishMidWrite(device, bytes) makes a device leave after that many more
// bytes of write data (the camera's node, the USB device or the MIPI board's I2C bus then fails
// every request with ENODEV); reconnect(device) brings a camera back. powerCycle(device) takes
// a device's power away and gives it back: a board with an MCU comes back with its boot-loader
// switch at 0, its MCU running the application when its flash holds one (its vector table
// programmed), else still in its boot loader, which holds the MCU's address; a pulled camera or
// a gone I2C bus is back.
//
// powerCycle() of the bridges and of the QAPO camera (what such parts do at power-up):
//   Fx3         the FX3 at 1-5 loses its RAM (a boot loader's download, the flash programmer) and
//               its boot ROM looks at the board's EEPROM, then its SPI flash (Fx3BootMemory): a
//               whole image is started, and the device comes up with the IDs its USB descriptor
//               names (the maker's bridge firmware: 2b03:1234, a camera the machine gives no
//               capture node); anything else (erased, a write cut part way) leaves it in its USB
//               boot loader (04b4:00f3) at 1-5. A vanish armed on it is over: the pulled device is
//               plugged in again.
//   Fx20        the FX20 at 1-6 loses its firmware RAM and comes up in program mode (04b4:00e1)
//               again, whatever its bitstream flash holds, which it keeps (a blank or cut flash
//               needs the write run again).
//   QapoCamera  the bridge's own firmware is in the bridge's flash: "DRA Simulated" comes back at
//               1-4 as the same camera whatever its boot-data EEPROM holds, and that EEPROM stays
//               reachable through the bridge's I2C tunnel. The AP1302 starts anew: with an erased
//               header (offsets 0-124 all 0xFF) it finds no boot data and waits bare
//               (AP1302Model::bootBare); otherwise it runs (the simulated ISP does not judge the
//               boot data it loads).
//
// Build it after the test bed, in the test's process (tests) or in a program's (the machine
// program runs a command on it); give programs environment().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceEvents.h"
#include "FirmwareImages.h"
#include "SimulatedMachine.h"
#include "harness/AP1302Model.h"
#include "harness/BootDataEepromModel.h"
#include "harness/Fx20Model.h"
#include "harness/Fx3BootLoaderModel.h"
#include "harness/Fx3BootMemory.h"
#include "harness/Fx3ProgrammerModel.h"
#include "harness/I2cBusModel.h"
#include "harness/NxpBootLoaderModel.h"
#include "harness/RegisterChip.h"
#include "harness/TiBootLoaderModel.h"

namespace kvtest {

class SimulatedFirmwareMachine {
public:
    enum class Device { TiCamera, NxpCamera, QapoCamera, Fx3, Fx20, MipiBoard };

    // A maker camera with an MCU board.
    struct McuCamera {
        MakerUsbCamera camera;
        std::shared_ptr<BootLoaderChip> loader;
        std::string node;  // "/dev/video1"
    };
    // The QAPO camera: its bridge, its ISP and its boot-data EEPROM.
    struct QapoCamera {
        std::shared_ptr<V4L2NodeModel> node;
        std::shared_ptr<MakerXuModel> bridge;
        std::shared_ptr<AP1302Model> ap1302;
        std::shared_ptr<BootDataEepromModel> eeprom;
    };

    // What the machine's devices hold when it starts.
    static constexpr const char* kUvcName = "Simulated UVC Camera";
    static constexpr const char* kTiName = "DRO Simulated";
    static constexpr const char* kNxpName = "DRU Simulated";
    static constexpr const char* kQapoName = "DRA Simulated";
    static constexpr const char* kQapoSerial = "SIM0000003";
    static constexpr const char* kDroPort = "1-2";
    static constexpr const char* kFx3Port = "1-5";
    static constexpr const char* kFx20Port = "1-6";
    static constexpr int kMipiBus = 4;
    static constexpr const char* kMipiSubdev = "/dev/v4l-subdev0";
    static FirmwareVersion bridgeVersion() { return {24, 7, 3, 1}; }
    static FirmwareVersion mcuVersion() { return {24, 7, 1, 1}; }
    static FirmwareVersion bootDataVersion() { return {24, 7, 1, 0}; }

    explicit SimulatedFirmwareMachine(Testbed& bed);
    ~SimulatedFirmwareMachine();
    SimulatedFirmwareMachine(const SimulatedFirmwareMachine&) = delete;
    SimulatedFirmwareMachine& operator=(const SimulatedFirmwareMachine&) = delete;

    // "NAME=value" texts a program on this machine needs (the settings folder, the FX3 programmer).
    const std::vector<std::string>& environment() const { return environment_; }

    const McuCamera& tiCamera() const { return ti_; }
    const McuCamera& nxpCamera() const { return nxp_; }
    std::shared_ptr<TiBootLoaderModel> tiLoader() const { return tiLoader_; }
    std::shared_ptr<NxpBootLoaderModel> nxpLoader() const { return nxpLoader_; }
    const QapoCamera& qapoCamera() const { return qapo_; }
    // The FX3 at 1-5: its boot loader, or the chip running the firmware it started (from RAM, or
    // from its EEPROM or SPI flash at power-up).
    std::shared_ptr<Fx3BootLoaderModel> fx3BootLoader() const;
    // The flash programmer once it came up at the FX3's port (null before, and after a power cycle).
    std::shared_ptr<Fx3ProgrammerModel> fx3Programmer() const;
    // The EEPROMs and SPI flash of the FX3 board at `port` (kFx3Port, or kDroPort for the bridge of
    // "DRO Simulated"), kept across what runs on the FX3.
    std::shared_ptr<Fx3BootMemory> fx3Memory(const std::string& port = kFx3Port) const;
    // The boot loader "DRO Simulated" left behind at its port in program mode (null before).
    std::shared_ptr<Fx3BootLoaderModel> droBootLoader() const;
    // Whether "DRO Simulated" is on the bus as a camera now.
    bool droPresent() const;
    std::shared_ptr<Fx20Model> fx20() const { return fx20_; }
    // The MIPI board: its MCU, its boot loader and the bus they are on.
    std::shared_ptr<MakerMcuModel> mipiMcu() const { return mipiMcu_; }
    std::shared_ptr<TiBootLoaderModel> mipiLoader() const { return mipiLoader_; }
    std::shared_ptr<I2cBusModel> mipiBus() const { return mipiBus_; }
    // The usbfs node of the device at a port ("/dev/bus/usb/001/006"), as it is now.
    std::string usbNode(const std::string& port) const;

    // The device leaves once `bytes` more bytes of write data reached it.
    void vanishMidWrite(Device device, std::size_t bytes);
    // Runs `hook` once `bytes` more bytes of write data reached the camera (the TI, NXP or QAPO
    // camera), before the camera answers: the writing program waits for it meanwhile. On the
    // worker thread: the hook must not call the camera's models.
    void whenWritten(Device device, std::size_t bytes, std::function<void()> hook);
    // A camera that left is plugged in again; a MIPI board whose bus went, its cable plugged in
    // again (the board keeps its power: its MCU runs what it ran).
    void reconnect(Device device);
    // The device loses its power and gets it back: it leaves, and comes back in the state its
    // memory holds (what it runs then is what its flash or EEPROM lets it start).
    void powerCycle(Device device);
    // Called with each vendor request that reaches the USB device at `port` (the device there now
    // and those that come up there later: an FX3's boot loader, its flash programmer; the FX20),
    // before the device acts on it; null removes it. On the worker thread: only quick work, such
    // as a signal that cuts the program off at that request.
    void setUsbRequestListener(const std::string& port, std::function<void(const UsbFsModel::Setup&)> listener);
    // Waits until the USB devices that leave and come back by themselves have done so.
    void settle() { events_.drain(); }
    // Called, on the thread of the request that set it off, each time a device is about to leave
    // or come back by itself; null removes it. A test whose library runs in this process lets the
    // change end within the library's next pause (settle() there), so that the library's waits
    // never race the machine's thread however slow the machine is.
    void onDeviceEvent(std::function<void()> hook);

private:
    McuCamera addNxpCamera(Testbed& bed, const UvcCamera& camera);
    void addQapoCamera();
    void addBridges(Testbed& bed);
    void addMipiBoard(Testbed& bed);
    // powerCycle() of the boards with an MCU (TiCamera, NxpCamera, MipiBoard).
    void powerCycleMcuBoard(Device device);
    // powerCycle() of the USB bridges and of the QAPO camera (QapoCamera, Fx3, Fx20).
    void powerCycleBridge(Device device);
    void writeSettings();
    // The USB device at `port` leaves and, with a product ID, another comes up there served by
    // `model`. Under programmerMutex_.
    void replugUsb(const std::string& port, std::uint16_t productId, std::shared_ptr<UsbFsModel> model);
    // Queues what a device does by itself, and tells the hook of onDeviceEvent().
    void post(std::function<void()> action);
    static void leave(const std::shared_ptr<DeviceModel>& model);
    void becomeProgrammer(const std::string& port);
    // The FX3 at `port` started firmware from RAM that is neither the programmer nor the maker's
    // camera: it leaves its boot loader and comes back with the IDs the firmware's USB device
    // descriptor names (none: it stays off the bus).
    void startFirmware(const std::string& port, std::uint32_t entry, const Fx3BootLoaderModel::Memory& ram);
    // The FX3 boot loader at `port` comes back as the programmer when it starts the programmer
    // image; with `camera`, as that camera when it starts the maker's bridge firmware.
    void watchStarts(Fx3BootLoaderModel& loader, const std::string& port, bool camera);
    void droToProgramMode();
    void droBack(const FirmwareVersion& version);
    // Returns once the USB bridges have had no request for `quietSteps` times 25 ms (5 s at most).
    void waitForQuietUsb(int quietSteps);

    Testbed& bed_;
    SimulatedMachine machine_;
    std::shared_ptr<TiBootLoaderModel> tiLoader_ = std::make_shared<TiBootLoaderModel>();
    std::shared_ptr<NxpBootLoaderModel> nxpLoader_ = std::make_shared<NxpBootLoaderModel>();
    McuCamera ti_;
    McuCamera nxp_;
    std::shared_ptr<RegisterChip> imu_;
    QapoCamera qapo_;
    std::shared_ptr<Fx3BootLoaderModel> fx3_;
    std::shared_ptr<Fx20Model> fx20_;
    std::shared_ptr<I2cBusModel> mipiBus_;
    std::shared_ptr<MakerMcuModel> mipiMcu_;
    std::shared_ptr<TiBootLoaderModel> mipiLoader_ = std::make_shared<TiBootLoaderModel>();
    std::shared_ptr<V4L2NodeModel> mipiSubdev_;
    mutable std::mutex programmerMutex_;
    std::shared_ptr<Fx3ProgrammerModel> programmer_;
    std::shared_ptr<Fx3BootLoaderModel> droBootLoader_;
    std::map<std::string, std::shared_ptr<UsbFsModel>> usbModels_;  // by port, while attached
    std::map<std::string, std::shared_ptr<Fx3BootMemory>> fx3Memories_;  // by port, for ever
    std::map<std::string, std::function<void(const UsbFsModel::Setup&)>> usbListeners_;  // by port
    bool droPresent_ = true;
    std::string droNodeLink_;  // what the camera's node file linked to
    std::size_t programmerVanish_ = 0;
    bool programmerVanishes_ = false;
    std::string configFolder_;
    std::vector<std::string> environment_;
    std::mutex eventHookMutex_;
    std::function<void()> eventHook_;
    DeviceEvents events_;  // last: its thread ends before the models go
};

}  // namespace kvtest
