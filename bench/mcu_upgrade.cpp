// MCU upgrade benchmark: full emulated upgrades (96 KiB control section, 64 KiB boot data on the
// NXP MCU; the TI MCU's flash holds 126 KiB below its calibration section, so its image carries
// 96 KiB of control and 24 KiB of boot data) through the TI and the NXP boot loader models, over
// the USB tunnel (256-byte payloads), the MIPI board's I2C bus and the headless upgrade. The
// protocol's waits run in real time. Printed per case: the waits the library asked for (the
// pacing), the wall time, the process CPU time (all threads, the emulated devices included) and
// the wall time beyond the pacing, and the CPU time of the calling thread (the library's own work,
// the system calls into the emulated devices included) against the target of at most 5 % of the
// pacing. The emulated devices answer through umockdev's socket on another thread; their time
// shows in the process CPU time and in the wall time beyond the pacing. The timer slack of the
// process is set to 1 ns so that the real pauses stay close to what was asked. To tell the
// library's own work from the emulation's, the calling thread's CPU time of one emulated request
// (an I2C transfer of the MCU's registers, an extension-unit query of the tunnel) is measured
// first; "library %" is the caller's CPU time less that cost times the requests the case made.
// Run under the umockdev preload:
//   tests/umockdev-run <build>/bench/bench_mcu_upgrade [sleep divisor, 1 = real time] [case filter]
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KvFirmwareApi.h"
#include "camera/KvKaveloMIPICamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "firmware/KvQAPUFirmwareUpgrade.h"
#include "foundation/KvLogger.h"
#include "harness/FakeCommand.h"
#include "harness/I2cBusModel.h"
#include "harness/MakerMcuModel.h"
#include "harness/MakerXuModel.h"
#include "harness/NxpBootLoaderModel.h"
#include "harness/QapuImageBuilder.h"
#include "harness/SleepLog.h"
#include "harness/Testbed.h"
#include "harness/TiBootLoaderModel.h"
#include "harness/V4L2NodeModel.h"
#include "io/MIPICameraControl.h"

namespace {

constexpr uint8_t kMcu = 0x48;
constexpr int kBus = 4;
constexpr uint32_t kBslControl = 0x982900;
const char* kSubdev = "/dev/v4l-subdev0";

class UsbBoard : public KvKaveloUVCCamera {
public:
    UsbBoard() : KvKaveloUVCCamera(Record(), kMcu, kMcu) {}
    static cameraInfo Record()
    {
        cameraInfo info;
        info.interfaceType = INTERFACE_USB;
        info.productType = KVCAM_PRODUCT_TYPE_QAPU;
        info.productName = "DRO-BENCH";
        info.cardName = "Maker Camera";
        info.videoNode = "/dev/video0";
        return info;
    }
    int GetBSLMode(uint8_t& mode) override { return GetExtensionUnit(12, 1, &mode); }
    int SetBSLMode(uint8_t mode) override { return SetUnitByte(12, mode, "UVC: Set BSL Mode Fail"); }
};

class MipiBoard : public KvKaveloMIPICamera {
public:
    MipiBoard() : KvKaveloMIPICamera(Record(), kMcu, kMcu) { SetControl(std::make_shared<MIPICameraControl>(m_info)); }
    static cameraInfo Record()
    {
        cameraInfo info;
        info.interfaceType = INTERFACE_MIPI_CSI2;
        info.productType = KVCAM_PRODUCT_TYPE_QAPU;
        info.productName = "QAPU-BENCH";
        info.i2cBus = kBus;
        info.i2cNode = "/dev/i2c-4";
        info.i2cAddress = kMcu;
        info.subdevNode = kSubdev;
        return info;
    }
    int GetBSLMode(uint8_t& mode) override
    {
        v4l2_control control{kBslControl, 0};
        if (m_control->GetV4L2Control(&control) != 0)
            return -1;
        mode = static_cast<uint8_t>(control.value);
        return 0;
    }
    int SetBSLMode(uint8_t mode) override
    {
        v4l2_control control{kBslControl, mode};
        return m_control->SetV4L2Control(&control) == 0 ? 0 : -1;
    }
};

kvtest::Bytes Pattern(size_t size, uint8_t seed)
{
    kvtest::Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
    return bytes;
}

std::string WriteImage(const kvtest::Bytes& bytes, const std::string& name)
{
    const std::string path = "/tmp/kvbench-" + std::to_string(::getpid()) + "-" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

double CpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct World {
    kvtest::Testbed bed;
    std::unique_ptr<kvtest::FakeCommand> udevadm = std::make_unique<kvtest::FakeCommand>("udevadm", "");
    std::shared_ptr<kvtest::MakerMcuModel> mcu = std::make_shared<kvtest::MakerMcuModel>();
    std::shared_ptr<kvtest::I2cBusModel> bus;
    std::shared_ptr<kvtest::V4L2NodeModel> node;
    std::shared_ptr<kvtest::MakerXuModel> xu;
    std::shared_ptr<kvtest::V4L2NodeModel> subdev = std::make_shared<kvtest::V4L2NodeModel>(128);

    World()
    {
        mcu->setFirmwareVersion({24, 7, 1, 0});
        bus = kvtest::I2cBusModel::install(bed, kBus);
        bus->plug(kMcu, mcu);
        node = kvtest::V4L2NodeModel::install(bed, 0, "Maker Camera");
        xu = kvtest::MakerXuModel::install(*node);
        xu->plug(kMcu, mcu);
        auto board = mcu;
        xu->setBootLoaderListener([board](uint8_t mode) { board->setBootLoaderMode(mode); });
        kvtest::DeviceSpec spec;
        spec.sysfsPath = bus->adapterPath() + "/4-0048/video4linux/v4l-subdev0";
        spec.subsystem = "video4linux";
        spec.devnode = kSubdev;
        spec.major = kvtest::V4L2NodeModel::kV4l2Major;
        spec.minor = 128;
        spec.attributes = {{"name", "qapu 4-0048\n"}};
        bed.addDevice(spec);
        kvtest::V4L2NodeModel::Control control;
        control.id = kBslControl;
        control.max = 1;
        subdev->addControl(control);
        subdev->setControlListener([board](uint32_t id, int32_t value) {
            if (id == kBslControl)
                board->setBootLoaderMode(static_cast<uint8_t>(value));
        });
        bed.attach(kSubdev, subdev);
    }
};

size_t Requests(World& world)
{
    return world.bus->log().requests().size() + world.node->log().requests().size() +
           world.subdev->log().requests().size();
}

// Caller CPU seconds of one emulated request: the mean of an I2C register read and a tunnel
// query of the same size the upgrades send.
double RequestCost(World& world)
{
    constexpr int kRounds = 2000;
    const int i2c = ::open("/dev/i2c-4", O_RDWR);
    const int video = ::open("/dev/video0", O_RDWR);
    uint8_t reg[2] = {0x30, 0x00};
    uint8_t data[4] = {};
    std::vector<uint8_t> payload(256, 0);
    payload[0] = kMcu << 1 | 1;
    payload[1] = 2;
    payload[2] = 0x30;
    payload[5] = 4;
    world.xu->setTunnelSize(256);
    const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < kRounds; ++i) {
        i2c_msg messages[2] = {{kMcu, 0, 2, reg}, {kMcu, I2C_M_RD, 4, data}};
        i2c_rdwr_ioctl_data transfer{messages, 2};
        ::ioctl(i2c, I2C_RDWR, &transfer);
        uvc_xu_control_query query{3, 6, UVC_SET_CUR, 256, payload.data()};
        ::ioctl(video, UVCIOC_CTRL_QUERY, &query);
    }
    const double cost = (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start) / (2 * kRounds);
    ::close(i2c);
    ::close(video);
    return cost;
}

struct Case {
    const char* name;
    bool nxp;
    const char* path;  // usb, mipi, headless
};

int RunCase(World& world, const Case& c, const std::string& image)
{
    if (std::string(c.path) == "headless")
        return KvUpgradeSensorFWByI2C(kBus, kSubdev, image, nullptr, "", 0);
    std::unique_ptr<KvKaveloCamera> camera;
    if (std::string(c.path) == "usb") {
        auto usb = std::make_unique<UsbBoard>();
        usb->Open();
        world.xu->setTunnelSize(256);
        camera = std::move(usb);
    } else {
        camera = std::make_unique<MipiBoard>();
    }
    kvtest::clearSleeps();
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    return upgrader.UpgradeSensorFW(image, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    const uint32_t divisor = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1;
    const std::string filter = argc > 2 ? argv[2] : "";
    kvtest::setSleepDivisor(divisor == 0 ? 1 : divisor);
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    KvLogger::SetLogLevel(KV_LOG_LEVEL_WARN);
    if (!kvtest::Testbed().mocked()) {
        std::fprintf(stderr,
                     "bench_mcu_upgrade: the simulated machine is missing (its MCU lives in umockdev's test bed): "
                     "start it through tests/umockdev-run, as\n"
                     "  tests/umockdev-run %s [sleep divisor] [case filter]\n",
                     argv[0]);
        return 2;
    }

    kvtest::QapuImageBuilder ti;
    ti.controlAddress = 0;
    ti.control = Pattern(96 * 1024, 1);
    ti.bootDataAddress = 0x18000;
    ti.bootData = Pattern(24 * 1024, 2);
    ti.bootData[0] = 3;  // boot data begin with a version-3 header
    ti.product = kvtest::QapuImageBuilder::Record{0x1FC00, Pattern(0x400, 3), std::nullopt};
    kvtest::QapuImageBuilder nxp;
    nxp.controlAddress = 0;
    nxp.control = Pattern(96 * 1024, 4);
    nxp.bootDataAddress = 0x18000;
    nxp.bootData = Pattern(64 * 1024, 5);
    nxp.bootData[0] = 3;
    nxp.product = kvtest::QapuImageBuilder::Record{0x3FC00, Pattern(0x400, 6), std::nullopt};
    const std::string tiPath = WriteImage(ti.build(), "ti.bin");
    const std::string nxpPath = WriteImage(nxp.build(), "nxp.bin");

    const Case cases[] = {{"TI usb", false, "usb"},        {"TI mipi", false, "mipi"}, {"TI headless", false, "headless"},
                          {"NXP usb", true, "usb"},        {"NXP mipi", true, "mipi"}, {"NXP headless", true, "headless"}};
    std::printf("sleep divisor %u (1 = real time)\n", divisor);
    {
        World calibration;
        std::printf("caller CPU per emulated request: %.1f us\n", 1e6 * RequestCost(calibration));
    }
    std::printf("%-13s %6s %9s %9s %9s %9s %10s %10s %9s %10s %s\n", "case", "result", "pacing s", "wall s", "beyond %",
                "cpu s", "caller s", "caller %", "requests", "library %", "target: library <= 5 %");
    int failures = 0;
    for (const Case& c : cases) {
        if (!filter.empty() && std::string(c.name).find(filter) == std::string::npos)
            continue;
        World world;
        const double requestCost = RequestCost(world);
        world.bus->log().clear();
        world.node->log().clear();
        world.subdev->log().clear();
        std::shared_ptr<kvtest::BootLoaderChip> loader;
        if (c.nxp)
            loader = std::make_shared<kvtest::NxpBootLoaderModel>();
        else
            loader = std::make_shared<kvtest::TiBootLoaderModel>();
        world.mcu->setMcuType(c.nxp ? 1 : 0);
        world.mcu->attachBootLoader(loader);

        kvtest::clearSleeps();
        const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double caller0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        const int result = RunCase(world, c, c.nxp ? nxpPath : tiPath);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double caller = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - caller0;
        const double pacing = kvtest::recordedSleepTotal() / 1e6 / (divisor == 0 ? 1 : divisor);
        const double beyond = pacing > 0 ? 100.0 * (wall - pacing) / pacing : 0;
        const double callerShare = pacing > 0 ? 100.0 * caller / pacing : 0;
        const size_t requests = Requests(world);
        const double library = caller - requestCost * static_cast<double>(requests);
        const double over = pacing > 0 ? 100.0 * library / pacing : 0;
        const kvtest::QapuImageBuilder& image = c.nxp ? nxp : ti;
        const bool flashed = loader->flash(0, image.control.size()) == image.control &&
                             loader->flash(image.bootDataAddress, image.bootData.size()) == image.bootData;
        const bool ok = result == 0 && flashed;
        failures += ok ? 0 : 1;
        std::printf("%-13s %6d %9.3f %9.3f %9.2f %9.3f %10.3f %10.2f %9zu %10.2f %s%s\n", c.name, result, pacing,
                    wall, beyond, cpu, caller, callerShare, requests, over, over <= 5.0 ? "met" : "MISSED",
                    flashed ? "" : " (flash differs)");
        std::fflush(stdout);
    }
    std::remove(tiPath.c_str());
    std::remove(nxpPath.c_str());
    return failures == 0 ? 0 : 1;
}
