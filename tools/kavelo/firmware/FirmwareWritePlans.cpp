#include "firmware/FirmwareWritePlans.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "firmware/BootDataEeprom.h"
#include "camera/CameraChoice.h"
#include "common/CommandError.h"
#include "firmware/FirmwareVersion.h"
#include "firmware/McuState.h"
#include "program/NumberText.h"
#include "firmware/ProgramModeGuard.h"
#include "firmware/StableSelector.h"
#include "firmware/WaitingBridge.h"
#include "PrintableText.h"
#include "kavelo-base/KvBaseCameraFamily.h"

namespace kavelo {

namespace {

using namespace std::chrono_literals;

constexpr int kBridgeLooks = 20;           // looks for a bridge or a camera coming back ...
constexpr auto kBridgeLookPause = 500ms;   // ... this far apart
constexpr uint64_t kQapoEepromBytes = 131072;

// "in use by v4l2-ctl (pid 5), holding /dev/v4l-subdev0 open", "being written by kavelo (pid 9)".
std::string HeldBy(const KvWriteLockRefusal& refusal)
{
    const std::string holder = refusal.holder.empty() ? "another process" : refusal.holder;
    if (!refusal.inUse)
        return "being written by " + holder;
    return "in use by " + holder + (refusal.node.empty() ? "" : ", holding " + refusal.node + " open");
}

// A lock, or the refusal naming the processes that write or use what it locks; `what` names one
// thing, or several when `plural`.
std::shared_ptr<void> Require(std::shared_ptr<void> lock, const KvWriteLockRefusal& refusal, const std::string& what,
                              bool plural = false)
{
    return FirmwareWritePlans::RequireLock(std::move(lock), refusal, what, "for the write", "written", plural);
}

std::shared_ptr<void> LockCamera(const CameraEntry& camera)
{
    KvWriteLockRefusal refusal;
    return Require(KvLockCameraForWrite(camera.camera, refusal), refusal, "camera " + CameraCatalog::Describe(camera));
}

// The camera of -c, locked before it is opened: opening reads the camera, and while another
// program writes it such a read could reach its boot loader in the middle of that write.
std::shared_ptr<void> OpenLocked(const Context& context, std::unique_ptr<CameraSession>& session)
{
    ProgramModeGuard::CheckSelector(context.options().camera);
    const std::vector<CameraEntry> cameras = CameraCatalog::Read();
    const CameraEntry& chosen = CameraChoice::Choose(cameras, context.options().camera);
    std::shared_ptr<void> lock = LockCamera(chosen);
    session = std::make_unique<CameraSession>(chosen);
    return lock;
}

std::shared_ptr<void> LockBridges(KvBridgeKind kind)
{
    KvWriteLockRefusal refusal;
    return Require(KvLockBridgesForWrite(kind, refusal), refusal,
                   std::string("the ") + (kind == KvBridgeKind::FX3 ? "FX3" : "FX20") + " bridges of this machine", true);
}

KvBridgeKind KindOf(KvFirmwareImageKind kind)
{
    return kind == KvFirmwareImageKind::FX20 ? KvBridgeKind::FX20 : KvBridgeKind::FX3;
}

// One handle that keeps both locks until it goes.
std::shared_ptr<void> HeldTogether(std::shared_ptr<void> first, std::shared_ptr<void> second)
{
    return std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(std::move(first), std::move(second));
}

// The maker's boards with an MCU in front of the ISP (QAPU, and QAPE with its IMU).
bool HasMcu(const CameraEntry& camera)
{
    return kvbase::CameraFamily::HasMcuFirmware(camera.productType);
}

// What a write's result means.
std::string ResultText(int result)
{
    switch (result) {
    case KV_UPGRADE_INVALID_FIRMWARE: return "the image was refused";
    case KV_UPGRADE_MCU_READ_FAIL: return "the MCU could not be read";
    case KV_UPGRADE_MCU_MISMATCH: return "the image is for another MCU";
    case KV_UPGRADE_BSL_SWITCH_FAIL: return "the device did not enter its boot loader";
    case KV_UPGRADE_INIT_FAIL: return "the boot loader did not answer";
    case KV_UPGRADE_ERASE_FAIL: return "the erase failed";
    case KV_UPGRADE_PROGRAM_FAIL: return "programming failed";
    case KV_UPGRADE_VERIFY_FAIL: return "the check after the write failed";
    case KV_UPGRADE_RESET_FAIL: return "the device did not restart";
    case KV_UPGRADE_START_APP_FAIL: return "the new firmware did not start";
    case KV_UPGRADE_WRITE_LOCKED: return "another process is writing it";
    case -19: return "the device is gone, or did not come up in program mode";
    default: return "the write failed";
    }
}

// What a bridge write's result means: the FX3 downloads' own numbers (-1 to -4 by routine), -13
// (the USB library), -19 (no device), -22 (the target), or the library's refusals before it.
std::string BridgeResultText(int result)
{
    switch (result) {
    case -13: return "the USB library could not be started";
    case -19: return "the bridge is gone, or did not come up in program mode";
    case -22: return "the bridge does not take this target";
    default: return "the bridge did not take the download";
    }
}

// "the write of WHAT to DEVICE failed: REASON (N). " and the advice the road gives.
std::function<std::string(int)> Failure(const WritePlan& plan, const std::string& advice)
{
    const std::string head = "the write of " + plan.what + " to " + plan.device + " failed: ";
    return [head, advice](int result) {
        return head + ResultText(result) + " (" + std::to_string(result) + "). " + advice;
    };
}

std::optional<std::string> Text(int result, const std::string& text)
{
    if (result != 0 || text.empty())
        return std::nullopt;
    return text;
}

// A version of all 0 or all 255 is what an MCU without firmware (or one that does not answer)
// reads: no version.
std::optional<std::string> NoBlank(const std::optional<std::string>& version)
{
    if (version && (*version == "00.00.00.00" || *version == "255.255.255.255"))
        return std::nullopt;
    return version;
}

std::optional<std::string> McuVersion(const std::shared_ptr<KvCamera>& camera)
{
    std::string version;
    return NoBlank(Text(KvGetQAPUFirmwareVersion(camera, version), version));
}

// The product the board's MCU names ("QAPU-AR0234"); none when it cannot be read.
std::optional<std::string> Product(const std::shared_ptr<KvCamera>& camera)
{
    std::string product, colour;
    return Text(KvCheckProduct(camera, product, colour), product);
}

// A product as the board names it: an image's may end with its colour ("QAPU-AR0234-C"), the
// board's does not ("QAPU-AR0234").
std::string WithoutColour(const std::string& product)
{
    const auto first = product.find('-');
    const auto second = first == std::string::npos ? std::string::npos : product.find('-', first + 1);
    return second == std::string::npos ? product : product.substr(0, second);
}

std::string Shown(const std::optional<std::string>& text)
{
    return text ? *text : "not known";
}

std::optional<std::string> BootDataVersion(const std::shared_ptr<KvCamera>& camera)
{
    std::string version;
    return Text(KvGetSensorFirmwareVersion(camera, version), version);
}

// The layout of the boot-data header the EEPROM holds (2 or 3); none when it holds no header the
// library knows (erased, or cut by a write), which leaves nothing to compare.
std::optional<int> BootDataLayout(const std::shared_ptr<KvCamera>& camera)
{
    const int layout = KvGetHeaderVersion(camera);
    if (layout == 2 || layout == 3)
        return layout;
    return std::nullopt;
}

std::optional<std::string> BridgeVersion(const std::shared_ptr<KvCamera>& camera)
{
    std::string version;
    return Text(KvGetUSBFirmwareVersion(camera, version), version);
}

std::optional<std::string> I2cMcuVersion(uint8_t bus, const std::string& subdev)
{
    std::string version;
    return NoBlank(Text(KvGetQAPUFirmwareVersionByI2C(bus, subdev, -1, version), version));
}

bool FitsBridge(KvCypressDeviceType type, KvFirmwareImageKind kind)
{
    if (kind == KvFirmwareImageKind::FX20)
        return type == KvCypressDeviceType::FX20Programmer;
    return type == KvCypressDeviceType::SD3Boot || type == KvCypressDeviceType::FX3BootLoader ||
           type == KvCypressDeviceType::FX3Programmer;
}

KvCypressDeviceType TypeOf(const cameraInfo& device)
{
    KvCypressDeviceType type = KvCypressDeviceType::None;
    KvClassifyCypressDevice(device.productId, device.productName, "", type);
    return type;
}

std::string LastComponent(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The Cypress devices in a boot or programming state; none when they cannot be listed.
std::vector<cameraInfo> Bridges()
{
    std::vector<cameraInfo> devices;
    if (KvEnumerateCypressDevices(devices) < 0)
        devices.clear();
    return devices;
}

// The Cypress device that `wanted` names: its location path, the last part of it ("1-5"), or
// its USB node. False when there is none.
bool BridgeNamed(const std::string& wanted, cameraInfo& found)
{
    for (const cameraInfo& device : Bridges()) {
        if (device.locationPath.empty())
            continue;
        if (device.locationPath == wanted || LastComponent(device.locationPath) == wanted || device.videoNode == wanted) {
            found = device;
            return true;
        }
    }
    return false;
}

// The location of the bridge of `kind` that a camera at `cameraLocation` left as (the camera's
// location is the bridge's, or a path inside it); empty when there is none.
std::string BridgeBelow(const std::string& cameraLocation, KvFirmwareImageKind kind)
{
    for (const cameraInfo& device : Bridges()) {
        const std::string& location = device.locationPath;
        if (location.empty() || !FitsBridge(TypeOf(device), kind))
            continue;
        if (cameraLocation == location || cameraLocation.rfind(location + "/", 0) == 0)
            return location;
    }
    return "";
}

std::string SysfsText(const std::string& path)
{
    std::string text;
    std::getline(std::ifstream(path), text);
    return text;
}

// The USB device at `bridge` (a location path or a port) as its firmware names it:
// "2b03:1234 (DRO Simulated)"; empty when there is none.
std::string UsbDeviceAt(const std::string& bridge)
{
    const std::string folder = bridge.rfind('/', 0) == 0 ? bridge : "/sys/bus/usb/devices/" + bridge;
    // The device descriptor as the device gave it: idVendor and idProduct at bytes 8 to 11.
    char descriptor[18] = {};
    std::ifstream file(folder + "/descriptors", std::ios::binary);
    if (!file.read(descriptor, sizeof descriptor))
        return "";
    auto word = [&descriptor](int at) {
        return static_cast<unsigned>(static_cast<unsigned char>(descriptor[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(descriptor[at + 1])) << 8;
    };
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", word(8), word(10));
    const std::string name = SysfsText(folder + "/product");
    return ids + (name.empty() ? std::string() : " (" + Printable(name) + ")");
}

// Why no bridge waits at `bridge`: what runs there instead, and the last write recorded there.
std::string NoBridgeAt(const std::string& bridge)
{
    std::string text = "no bridge in program mode at " + bridge + " (kavelo firmware bridges lists them)";
    const std::string device = UsbDeviceAt(bridge);
    if (device.empty())
        return text + ": no USB device is there";
    text += ": the USB device there is " + device + ", which runs its own firmware";
    std::optional<HistoryWrite> last;
    for (const HistoryWrite& write : FirmwareHistory::Read())
        if (WaitingBridge::SamePlace(write.device.location, bridge))
            last = write;
    if (last && last->target && *last->target == "ram" && (last->road == "bridge" || last->road == "bridge-program-mode"))
        text += "; the last write there, of " + Printable(last->what) + " to its RAM on " + last->startedText() + ", " +
                (last->endedWell() ? "was written" : last->ended.empty() ? "did not end" : "failed") +
                ", and the FX3 started what its RAM held: it runs that until its power goes, then comes back in its "
                "boot loader (or starts what its EEPROM or SPI flash holds)";
    return text + "; nothing was written";
}

// After a RAM write the bridge refused: whether the FX3 had left its boot loader meanwhile,
// running what an earlier write started (a write cut after its last bytes, whose start went out):
// what came up at `location` then; empty while a boot loader still waits there.
std::string LeftItsBootLoader(const std::string& location)
{
    constexpr int kLooks = 6;
    for (int look = 0; look < kLooks; ++look) {
        try {
            for (const CameraEntry& camera : CameraCatalog::Read())
                if (camera.usbLocation && *camera.usbLocation == location)
                    return "camera " + CameraCatalog::Describe(camera) +
                           (camera.serialNumber ? " (serial " + Printable(*camera.serialNumber) + ")" : "");
        } catch (const CommandError&) {
        }
        cameraInfo bridge;
        const bool waits = BridgeNamed(location, bridge);
        const std::string device = UsbDeviceAt(location);
        if (!waits && !device.empty())
            return "the USB device " + device;
        std::this_thread::sleep_for(kBridgeLookPause);
    }
    return "";
}

int WriteBridge(const std::string& location, KvFirmwareImageKind kind, KV_FX3_FW_TARGET target,
                const ImageBytes& image, const std::function<void(int)>& progress)
{
    if (kind == KvFirmwareImageKind::FX20)
        return KvUpgradeFX20FWAtLocationFromData(location, *image, progress);
    return KvUpgradeFX3FWAtLocationFromData(location, target, *image, progress);
}

KV_FX3_FW_TARGET TargetOf(const std::string& target)
{
    if (target == "ram")
        return FW_TARGET_RAM;
    if (target == "eeprom")
        return FW_TARGET_I2C;
    if (target == "spi")
        return FW_TARGET_SPI;
    return FW_TARGET_NONE;
}

// The FX3's I2C EEPROM is read back and compared by the write; its RAM, its SPI flash and the
// FX20's memories offer no read.
bool ReadsBack(KvFirmwareImageKind kind, const std::string& target)
{
    return kind == KvFirmwareImageKind::FX3 && target == "eeprom";
}

int BridgeSeconds(const KvFirmwareImageInfo& info, const std::string& target)
{
    const auto size = static_cast<int>(info.writeSize);
    if (info.kind == KvFirmwareImageKind::FX20)
        return 5 + size / 65536;
    if (target == "ram")
        return 2 + size / 262144;
    if (target == "eeprom")
        return 3 + size / 8192;
    return 3 + (size + 65535) / 65536 + size / 65536;
}

// "kavelo firmware upgrade IMAGE ..." as a user types it again.
std::string Again(const UpgradeRequest& request, const std::string& roadOptions)
{
    std::string line = "kavelo firmware upgrade " + request.image + " " + roadOptions;
    if (!request.target.empty())
        line += " --target " + request.target;
    return line;
}

// The camera as advice that is followed later names it: never by an index or a node a replug
// renumbers.
std::string Selector(const CameraEntry& camera)
{
    return StableSelector::Of(camera);
}

// ---- the roads ----

// The start of a plan that writes `camera` under its own lock, `lock`.
WritePlan CameraPlan(const CameraEntry& camera, std::shared_ptr<void> lock, std::string what)
{
    WritePlan plan;
    plan.camera = camera;
    plan.lock = std::move(lock);
    plan.device = "camera " + CameraCatalog::Describe(camera);
    plan.recorded = HistoryDevice::Of(camera);
    plan.what = std::move(what);
    plan.locked = "the camera";
    return plan;
}

// The road to a board MCU: over the USB bridge's tunnel or the MIPI board's I2C bus.
std::string McuRoad(const CameraEntry& camera)
{
    return camera.interfaceType == INTERFACE_USB ? "mcu-usb" : "mcu-mipi";
}

// A board whose MCU runs no firmware of its own (a boot loader holds it, or its firmware was cut):
// the version it reads is none, nothing is compared, and the plan says the write finishes the
// one that did not end. `who` names the board ("camera 1").
void NoteRecovery(WritePlan& plan, const std::optional<McuState>& mcu, const std::string& who,
                  const std::string& writing, const std::string& unless = "")
{
    if (!mcu || !mcu->recovery())
        return;
    plan.versionNow.reset();
    if (plan.nowText.empty())
        plan.nowText = "no " + plan.what + " to name: the board is " + mcu->words();
    const std::string where = mcu->state() == KvMcuState::NoFirmware
                                  ? " has no whole MCU firmware (an earlier write did not end, or its flash was erased)"
                                  : " is in its boot loader (an earlier write did not end)";
    plan.notes.push_back(who + where + ": writing " + writing + " will finish it" + unless);
    plan.notes.push_back("the product and version checks that need a running MCU are skipped");
}

// The advice of a failed write through a board MCU's boot loader: the loader keeps the board
// until a write ends, so the same command finishes it.
std::string McuAdvice(const std::string& again, const std::string& gone)
{
    return "The board stays in its boot loader until a write ends: run the same command again (" + again +
           "), which finishes it; " + gone;
}

void CheckRoadOptions(const UpgradeRequest& request, const FirmwareImage& image);

// After a whole EEPROM or SPI write at a bridge: the flash programmer stays until the FX3 is
// powered off and on, and the camera whose bridge it is (a program-mode write left it) with it.
std::string ProgrammerAfterFlashWrite(const std::string& location)
{
    for (const WaitingBridge& waiting : WaitingBridge::Find())
        if (waiting.bridge.locationPath == location && waiting.type == KvCypressDeviceType::FX3Programmer)
            return waiting.camera() + " waits as its flash programmer at " + waiting.port() +
                   " (kavelo list shows it), and starts the new firmware when it is plugged in again (or powered "
                   "off and on)";
    cameraInfo device;
    if (!BridgeNamed(location, device) || TypeOf(device) != KvCypressDeviceType::FX3Programmer)
        return "";
    return "the FX3 at " + LastComponent(location) + " runs the flash programmer until it is powered off and on "
           "(plugged in again), when it starts the new firmware";
}

// The bridge at the port or node `wanted`. A port with no USB device on it at all is looked at
// again for a few seconds first: a device enumerating again (an FX3 that starts what its RAM
// holds) is away for a moment, and what comes up there answers the command.
bool BridgeNamedOrComing(const std::string& wanted, cameraInfo& found)
{
    constexpr int kLooks = 6;
    for (int look = 1;; ++look) {
        if (BridgeNamed(wanted, found))
            return true;
        if (look == kLooks || wanted.rfind('/', 0) == 0 || !UsbDeviceAt(wanted).empty())
            return false;
        std::this_thread::sleep_for(kBridgeLookPause);
    }
}

WritePlan BridgeAtLocation(const UpgradeRequest& request, FirmwareImage image)
{
    const KvFirmwareImageKind kind = image.info().kind;
    const std::string bridgeName = kind == KvFirmwareImageKind::FX20 ? "FX20" : "FX3";
    WritePlan plan;
    // Locked first: a device another program is writing is not even asked for its strings.
    plan.lock = LockBridges(KindOf(kind));
    cameraInfo device;
    if (!BridgeNamedOrComing(request.bridge, device))
        throw CommandError(kExitNoCamera, NoBridgeAt(request.bridge));
    if (!FitsBridge(TypeOf(device), kind))
        throw CommandError(kExitRefused, "refused " + request.image + ": it is an " + bridgeName + " image, and " +
                                             request.bridge + " is " + KvGetCypressDeviceTypeName(TypeOf(device)) +
                                             "; nothing was written");
    CheckRoadOptions(request, image);
    const std::string location = device.locationPath;
    // The bridge's USB node: no other program may hold it while the bridge is written.
    KvWriteLockRefusal refusal;
    plan.lock = HeldTogether(plan.lock, Require(KvLockBridgeForWrite(KindOf(kind), location, refusal), refusal,
                                                "the " + bridgeName + " bridge at " + LastComponent(location)));
    plan.device = device.productName + " at " + location;
    // A boot loader's serial number is its chip's, the same on every bridge of a kind: its location
    // names it.
    plan.recorded = {device.productName, "", location, device.videoNode};
    plan.what = "bridge firmware";
    plan.road = "bridge";
    plan.roadText = "the bridge in program mode at " + location;
    plan.locked = std::string("every ") + (kind == KvFirmwareImageKind::FX20 ? "FX20" : "FX3") + " bridge of this machine";
    if (kind == KvFirmwareImageKind::FX3)
        plan.target = request.target;
    plan.expected = image.version();
    plan.contentsCompared = ReadsBack(kind, request.target);
    plan.contentsText = "the EEPROM holds what was written";
    plan.writeSize = image.info().writeSize;
    plan.estimateSeconds = BridgeSeconds(image.info(), request.target);
    const KV_FX3_FW_TARGET target = TargetOf(request.target);
    // The bytes judged are the bytes written: the file is not read again.
    const ImageBytes bytes = image.bytes();
    plan.write = [location, kind, target, bytes](const std::function<void(int)>& progress) {
        return WriteBridge(location, kind, target, bytes, progress);
    };
    if (target == FW_TARGET_I2C || target == FW_TARGET_SPI)
        plan.whereNow = [location] { return ProgrammerAfterFlashWrite(location); };
    const std::string again = Again(request, "--bridge " + location);
    const bool ram = target == FW_TARGET_RAM;
    plan.failure = [again, ram, location](int result) {
        const std::string head = "the bridge firmware write failed: " + BridgeResultText(result) + " (" +
                                 std::to_string(result) + "). ";
        // An FX3 that started firmware from its RAM takes no more downloads, and leaves its boot loader.
        const std::string left = ram ? LeftItsBootLoader(location) : "";
        if (!left.empty())
            return head + "The FX3 at " + LastComponent(location) + " had started firmware from its RAM (an earlier "
                   "write's, whose last bytes and start went out) and left its boot loader: " + left +
                   " came up there in its place, running it; nothing waits for firmware there";
        return head + "The bridge stays in program mode: run the upgrade again (" + again +
               "); if kavelo firmware bridges no longer lists it, power it off and on (plug it in again): it comes "
               "back in its boot loader, and the same command finishes the write";
    };
    plan.image = std::move(image);
    return plan;
}

// The camera at `location` once it is back from program mode, and its bridge firmware version.
std::optional<std::string> BridgeVersionAt(const std::string& location)
{
    for (int look = 0; look < kBridgeLooks; ++look) {
        std::this_thread::sleep_for(kBridgeLookPause);
        try {
            for (const CameraEntry& camera : CameraCatalog::Read()) {
                if (camera.usbLocation && *camera.usbLocation == location) {
                    CameraSession session(camera);
                    return BridgeVersion(session.camera());
                }
            }
        } catch (const CommandError&) {
            // Still coming up: look again.
        }
    }
    return std::nullopt;
}

// After a whole EEPROM or SPI write through program mode: the camera that did not come back at
// `location` and the bridge that waits there in its place, with what starts the new firmware.
std::string WaitingAfterFlashWrite(const std::string& location, KvFirmwareImageKind kind)
{
    const std::string bridge = BridgeBelow(location, kind);
    if (bridge.empty())
        return "";
    cameraInfo device;
    if (!BridgeNamed(bridge, device))
        return "";
    const std::string as = TypeOf(device) == KvCypressDeviceType::FX3Programmer ? "flash programmer" : "boot loader";
    return "the camera waits as its " + as + " at " + LastComponent(bridge) + " (kavelo list shows it), and starts "
           "the new firmware when it is plugged in again (or powered off and on)";
}

WritePlan BridgeProgramMode(const UpgradeRequest& request, FirmwareImage image, const CameraEntry& camera,
                           std::shared_ptr<void> lock)
{
    if (camera.interfaceType != INTERFACE_USB || !camera.makerCamera)
        throw CommandError(kExitRefused, "refused " + request.image + ": camera " + CameraCatalog::Describe(camera) +
                                             " has no USB bridge of the maker; nothing was written");
    if (!camera.usbLocation || camera.usbLocation->empty())
        throw CommandError(kExitRefused, "refused: the USB location of camera " + CameraCatalog::Describe(camera) +
                                             " is not known, so its bridge could not be found in program mode");
    const KvFirmwareImageKind kind = image.info().kind;
    const std::string bridgeName = kind == KvFirmwareImageKind::FX20 ? "FX20" : "FX3";
    // The camera's USB device is the bridge the switch restarts: no other program may hold its node.
    KvWriteLockRefusal refusal;
    lock = HeldTogether(lock, Require(KvLockBridgeForWrite(KindOf(kind), *camera.usbLocation, refusal), refusal,
                                      "camera " + CameraCatalog::Describe(camera)));
    WritePlan plan = CameraPlan(camera, std::move(lock), "bridge firmware");
    plan.road = "bridge-program-mode";
    plan.roadText = "the " + bridgeName + " bridge, switched into program mode";
    plan.locked = "the camera and every " + bridgeName + " bridge of this machine";
    if (kind == KvFirmwareImageKind::FX3)
        plan.target = request.target;
    plan.versionNow = BridgeVersion(camera.camera);
    plan.expected = image.version();
    plan.contentsCompared = ReadsBack(kind, request.target);
    plan.contentsText = "the EEPROM holds what was written";
    plan.writeSize = image.info().writeSize;
    plan.estimateSeconds = 3 + BridgeSeconds(image.info(), request.target);
    const KV_FX3_FW_TARGET target = TargetOf(request.target);
    const ImageBytes bytes = image.bytes();
    const std::string location = *camera.usbLocation;
    const std::shared_ptr<KvCamera> handle = camera.camera;
    // Where the bridge came up, for the failure's advice, and who held it there.
    const auto found = std::make_shared<std::string>();
    const auto heldBy = std::make_shared<std::string>();
    plan.write = [handle, location, kind, target, bytes, found, heldBy](const std::function<void(int)>& progress) {
        if (KvGotoUSBProgramMode(handle) != 0)
            return static_cast<int>(KV_UPGRADE_BSL_SWITCH_FAIL);
        std::string bridge;
        for (int look = 0; look < kBridgeLooks && bridge.empty(); ++look) {
            std::this_thread::sleep_for(kBridgeLookPause);
            bridge = BridgeBelow(location, kind);
        }
        if (bridge.empty())
            return -19;
        *found = bridge;
        // The boot loader is another USB device, with a node of its own.
        KvWriteLockRefusal refusal;
        const std::shared_ptr<void> own = KvLockBridgeForWrite(KindOf(kind), bridge, refusal);
        if (!own) {
            *heldBy = HeldBy(refusal);
            return static_cast<int>(KV_UPGRADE_WRITE_LOCKED);
        }
        return WriteBridge(bridge, kind, target, bytes, progress);
    };
    plan.readBack = [location] { return BridgeVersionAt(location); };
    if (target == FW_TARGET_I2C || target == FW_TARGET_SPI)
        plan.whereNow = [location, kind] { return WaitingAfterFlashWrite(location, kind); };
    const std::string serial = camera.serialNumber ? " (serial " + *camera.serialNumber + ")" : "";
    plan.failure = [request, bridgeName, location, serial, found, heldBy](int result) {
        const std::string port = LastComponent(found->empty() ? location : *found);
        if (!heldBy->empty())
            return "the bridge firmware write was refused: the " + bridgeName +
                   (bridgeName == "FX20" ? " in program mode" : " boot loader") + " the camera became at USB " + port +
                   serial + " is " + *heldBy + "; nothing was written to it. The camera waits there in program "
                   "mode (kavelo firmware bridges lists it): write it there once that program has ended (" +
                   Again(request, "--bridge " + port) + " --yes), or reconnect the camera to start what its flash holds";
        // Past the switch, the result is the bridge download's own number, not an MCU road's.
        const std::string reason =
            result == KV_UPGRADE_BSL_SWITCH_FAIL ? ResultText(result) : BridgeResultText(result);
        return "the bridge firmware write failed: " + reason + " (" + std::to_string(result) +
               "). The camera was at USB " + port + serial + " and may wait there in program mode as an " +
               bridgeName + " boot loader (kavelo firmware bridges lists it): write it there (" +
               Again(request, "--bridge " + port) + " --yes), or reconnect the camera to start what its flash holds";
    };
    plan.image = std::move(image);
    return plan;
}

WritePlan CameraMcu(const UpgradeRequest& request, FirmwareImage image, const CameraEntry& camera,
                   std::shared_ptr<void> lock)
{
    if (!HasMcu(camera))
        throw CommandError(kExitRefused, "refused " + request.image + ": camera " + CameraCatalog::Describe(camera) +
                                             " has no board MCU; nothing was written");
    const bool usb = camera.interfaceType == INTERFACE_USB;
    WritePlan plan = CameraPlan(camera, std::move(lock), "MCU firmware");
    plan.road = usb ? "mcu-usb" : "mcu-mipi";
    plan.roadText = usb ? "the sensor MCU over USB, through its boot loader"
                        : "the MCU over I2C on the MIPI board, through its boot loader";
    plan.versionNow = McuVersion(camera.camera);
    plan.expected = image.version();
    NoteRecovery(plan, McuState::OfCamera(camera.camera), "camera " + std::to_string(camera.index),
                 plan.expected ? *plan.expected : request.image);
    plan.contentsCompared = true;  // the TI loader's CRC, the NXP loader's read-back
    plan.writeSize = image.info().writeSize;
    plan.estimateSeconds = 5 + static_cast<int>(plan.writeSize / (usb ? 4096 : 2048));
    const std::shared_ptr<KvCamera> handle = camera.camera;
    const ImageBytes bytes = image.bytes();
    plan.write = [handle, bytes](const std::function<void(int)>& progress) {
        return KvUpgradeSensorFWFromData(handle, *bytes, progress);
    };
    plan.refusedBeforeWrite = KV_UPGRADE_INVALID_FIRMWARE;
    plan.readBack = [handle] { return McuVersion(handle); };
    const std::string again = Again(request, Selector(camera)) + " --yes";
    plan.failure = Failure(plan, McuAdvice(again, "if kavelo list no longer shows the camera, plug it in again "
                                                  "first (or power it off and on): its boot loader keeps the board"));
    plan.image = std::move(image);
    return plan;
}

// Boot data a write left in part is no version to compare, whatever its header names: the write
// is needed to finish it. The EEPROM's own header tells a write cut before its last step (a fuse ID
// that is not this unit's sensor's, checksums that do not sum up), history or not; and a header
// that names the image's version over a body that is not the image's is a write cut after its
// first page.
void InPartIsNoVersion(WritePlan& plan, const std::shared_ptr<KvCamera>& camera, const std::vector<uint8_t>& image)
{
    if (!plan.versionNow)
        return;
    // The sensor is asked for its ID only where the answer decides whether anything is written.
    const bool same = plan.expected && FirmwareVersion::SameVersion(*plan.versionNow, *plan.expected);
    std::optional<std::string> why = BootDataEeprom::Unfinished(camera, same);
    if (!why && same && !BootDataEeprom::HoldsBody(camera, image))
        why = "its body is not the image's";
    if (!why)
        return;
    plan.nowText = "boot data " + *plan.versionNow + " in part (an earlier write did not end): writing " +
                   (plan.expected ? *plan.expected : std::string("the image")) + " will finish it";
    plan.notes.push_back("the EEPROM shows it: " + *why);
    plan.versionNow.reset();
}

WritePlan QapoBootData(const UpgradeRequest& request, FirmwareImage image, const CameraEntry& camera,
                       std::shared_ptr<void> lock)
{
    if (!kvbase::CameraFamily::HasBootData(camera.productType))
        throw CommandError(kExitRefused, "refused " + request.image + ": camera " + CameraCatalog::Describe(camera) +
                                             " is no QAPO board; nothing was written");
    WritePlan plan = CameraPlan(camera, std::move(lock), "boot data");
    plan.road = "qapo-boot-data";
    plan.roadText = "the boot-data EEPROM of the QAPO board (erased, then written)";
    plan.versionNow = BootDataVersion(camera.camera);
    plan.expected = image.version();
    InPartIsNoVersion(plan, camera.camera, *image.bytes());
    plan.layoutNow = BootDataLayout(camera.camera);
    if (image.info().headerLayout > 0)
        plan.layoutImage = image.info().headerLayout;
    plan.contentsCompared = true;
    plan.contentsText = "the EEPROM holds what was written";
    plan.writeSize = image.info().writeSize;
    plan.estimateSeconds = 3 + static_cast<int>((kQapoEepromBytes + plan.writeSize) / 8192);
    const std::shared_ptr<KvCamera> handle = camera.camera;
    const ImageBytes bytes = image.bytes();
    plan.write = [handle, bytes](const std::function<void(int)>& progress) {
        return KvUpgradeSensorFWFromData(handle, *bytes, progress);
    };
    plan.refusedBeforeWrite = KV_UPGRADE_INVALID_FIRMWARE;
    plan.readBack = [handle] { return BootDataVersion(handle); };
    const std::string again = Again(request, Selector(camera)) + " --yes";
    plan.failure = Failure(plan, "The EEPROM may hold part of the boot data, which the ISP does not start from: "
                                      "run the upgrade again (" + again + "); a camera that kavelo list no longer "
                                      "shows comes back when powered off and on (plugged in again), and the same "
                                      "command then finishes the write");
    plan.image = std::move(image);
    return plan;
}

WritePlan McuOverI2c(const UpgradeRequest& request, FirmwareImage image)
{
    // Checked already: a malformed one ends it before the image is read.
    const uint8_t bus = FirmwareWritePlans::BusNumber(request.i2cBus);
    struct stat status {};
    if (::stat(request.subdev.c_str(), &status) != 0)
        throw CommandError(kExitRefused, "no sub-device " + request.subdev + "; nothing was written");
    WritePlan plan;
    KvWriteLockRefusal refusal;
    plan.lock = Require(KvLockI2CBoardForWrite(bus, request.subdev, refusal), refusal,
                        "the board on I2C bus " + std::to_string(bus) + " (" + request.subdev + ")");
    plan.device = "the board on I2C bus " + std::to_string(bus) + " (" + request.subdev + ")";
    plan.recorded = {"the board on I2C bus " + std::to_string(bus), "", "i2c-" + std::to_string(bus), request.subdev};
    plan.what = "MCU firmware";
    plan.road = "mcu-i2c";
    plan.roadText = "the MCU over I2C on the MIPI board, through its boot loader (without discovery)";
    plan.locked = "I2C bus " + std::to_string(bus) + " and " + request.subdev;
    // The board is judged as a camera's is, reading only, before its boot loader is entered.
    KvFirmwareImageInfo judged;
    if (KvCheckFirmwareImageDataForI2CBoard(bus, request.subdev, -1, *image.bytes(), judged) != 0)
        throw CommandError(kExitRefused, "refused " + request.image + ": " +
                                             (judged.problem.empty() ? "the board cannot be read" : judged.problem) +
                                             "; nothing was written");
    plan.versionNow = I2cMcuVersion(bus, request.subdev);
    plan.contentsCompared = true;
    plan.expected = image.version();
    NoteRecovery(plan, McuState::OfI2cBoard(bus, request.subdev), "the board on I2C bus " + std::to_string(bus),
                 plan.expected ? *plan.expected : request.image);
    plan.writeSize = image.info().writeSize;
    plan.estimateSeconds = 5 + static_cast<int>(plan.writeSize / 2048);
    const std::string subdev = request.subdev;
    const ImageBytes bytes = image.bytes();
    plan.write = [bus, subdev, bytes](const std::function<void(int)>& progress) {
        return KvUpgradeSensorFWByI2CFromData(bus, subdev, *bytes, progress, "", -1);
    };
    plan.readBack = [bus, subdev] { return I2cMcuVersion(bus, subdev); };
    const std::string again = Again(request, "--i2c " + std::to_string(bus) + " --subdev " + subdev) + " --yes";
    plan.failure = Failure(plan, McuAdvice(again, "if the bus is gone, power the board off and on first"));
    plan.image = std::move(image);
    return plan;
}

void RequireAccepted(const FirmwareImage& image);

void CheckRoadOptions(const UpgradeRequest& request, const FirmwareImage& image)
{
    const KvFirmwareImageKind kind = image.info().kind;
    // An image of no kind (empty, not a regular file, too large, unknown) has no road to fit: its
    // reason is the answer, whatever the options say.
    if (kind == KvFirmwareImageKind::Unknown)
        RequireAccepted(image);
    if (kind == KvFirmwareImageKind::ProductInfo)
        throw CommandError(kExitUsage, request.image + " is product information: write it with kavelo firmware product-info");
    FirmwareWritePlans::CheckOptionsFitImage(request, image, "goes");
}

void RequireAccepted(const FirmwareImage& image)
{
    if (!image.accepted())
        throw CommandError(kExitRefused, "refused " + image.path() + ": " + image.problem() + "; nothing was written");
}

}  // namespace

std::shared_ptr<void> FirmwareWritePlans::RequireLock(std::shared_ptr<void> lock, const KvWriteLockRefusal& refusal,
                                                const std::string& what, const char* purpose, const char* done,
                                                bool plural)
{
    if (lock)
        return lock;
    if (!refusal.problem.empty())
        throw CommandError(kExitFailed, "cannot lock " + what + " " + purpose + ": " + refusal.problem + "; nothing was " +
                                            done + " (docs/kavelo.md, Firmware, says who may write)");
    throw CommandError(kExitFailed, what + (plural ? " are " : " is ") + HeldBy(refusal) + "; nothing was " + done +
                                        ": run the command again when it ends");
}

uint8_t FirmwareWritePlans::BusNumber(const std::string& text)
{
    const NumberText::Whole bus = NumberText::ReadWhole(text, 0, 255);
    if (bus.verdict == NumberText::Verdict::Malformed)
        throw CommandError(kExitUsage, "--i2c is \"" + text + "\", not a bus number (as in --i2c 4)");
    if (bus.verdict == NumberText::Verdict::Outside)
        throw CommandError(kExitRefused, "--i2c " + text + " is out of range: a bus number is 0 to 255");
    return static_cast<uint8_t>(bus.value);
}

void FirmwareWritePlans::CheckOptionsFitImage(const UpgradeRequest& request, const FirmwareImage& image,
                                              const char* goes)
{
    const KvFirmwareImageKind kind = image.info().kind;
    const bool bridgeImage = kind == KvFirmwareImageKind::FX3 || kind == KvFirmwareImageKind::FX20;
    if (kind == KvFirmwareImageKind::FX3 && request.target.empty())
        throw CommandError(kExitUsage, request.image + " is an FX3 image: say where it " + goes +
                                           " with --target ram|eeprom|spi");
    if (kind != KvFirmwareImageKind::FX3 && !request.target.empty())
        throw CommandError(kExitUsage, "--target is for FX3 images only; " + request.image + " is " + image.info().kindName);
    if (!request.bridge.empty() && !bridgeImage)
        throw CommandError(kExitUsage, "--bridge is for FX3 and FX20 images only; " + request.image + " is " +
                                           image.info().kindName);
    if (!request.i2cBus.empty() && kind != KvFirmwareImageKind::McuFirmware)
        throw CommandError(kExitUsage, "--i2c is for MCU images only; " + request.image + " is " + image.info().kindName);
}

WritePlan FirmwareWritePlans::Upgrade(Context& context, const UpgradeRequest& request,
                                      std::unique_ptr<CameraSession>& session)
{
    if (request.i2cBus.empty() != request.subdev.empty())
        throw CommandError(kExitUsage, "--i2c BUS and --subdev PATH go together");
    if (!request.i2cBus.empty() && !request.bridge.empty())
        throw CommandError(kExitUsage, "--i2c and --bridge are two different roads: give one");
    if (!request.i2cBus.empty())
        BusNumber(request.i2cBus);
    const bool cameraRoad = request.i2cBus.empty() && request.bridge.empty();
    if (!cameraRoad && !context.options().camera.empty())
        throw CommandError(kExitUsage, "-c names a camera, --i2c and --bridge a device without one: give one of them");
    // The image alone first, read once: a file no upgrade takes, or whose SHA-256 is not the one
    // expected, is refused before any device is touched.
    FirmwareImage image = FirmwareImage::Check(request.image);
    if (image.info().kind != KvFirmwareImageKind::Unknown)
        image.RequireSha256(request.sha256);
    const KvFirmwareImageKind kind = image.info().kind;
    // A bridge image for a bridge in program mode: whether the device is of its kind comes first.
    if (!request.bridge.empty() && (kind == KvFirmwareImageKind::FX3 || kind == KvFirmwareImageKind::FX20)) {
        RequireAccepted(image);
        return BridgeAtLocation(request, std::move(image));
    }
    CheckRoadOptions(request, image);
    RequireAccepted(image);
    if (!cameraRoad)
        return McuOverI2c(request, std::move(image));
    // On a camera's road the lock comes before the camera is opened and read.
    std::shared_ptr<void> lock = OpenLocked(context, session);
    const CameraEntry& camera = session->entry();
    if (kind == KvFirmwareImageKind::FX3 || kind == KvFirmwareImageKind::FX20)
        lock = HeldTogether(lock,
                            LockBridges(kind == KvFirmwareImageKind::FX20 ? KvBridgeKind::FX20 : KvBridgeKind::FX3));
    image = image.ForCamera(camera.camera);
    RequireAccepted(image);
    switch (kind) {
    case KvFirmwareImageKind::FX3:
    case KvFirmwareImageKind::FX20:
        return BridgeProgramMode(request, std::move(image), camera, std::move(lock));
    case KvFirmwareImageKind::McuFirmware:
        return CameraMcu(request, std::move(image), camera, std::move(lock));
    case KvFirmwareImageKind::QAPOBootData:
        return QapoBootData(request, std::move(image), camera, std::move(lock));
    default:
        throw CommandError(kExitRefused, "refused " + request.image + ": the library does not know this image");
    }
}

WritePlan FirmwareWritePlans::ProductInfo(Context& context, const std::string& path, const std::string& sha256,
                                     std::unique_ptr<CameraSession>& session)
{
    FirmwareImage image = FirmwareImage::Check(path);
    RequireAccepted(image);
    image.RequireSha256(sha256);
    std::shared_ptr<void> lock = OpenLocked(context, session);
    const CameraEntry& camera = session->entry();
    image = image.ForCamera(camera.camera);
    const KvFirmwareImageKind kind = image.info().kind;
    if (image.accepted() && kind != KvFirmwareImageKind::ProductInfo && kind != KvFirmwareImageKind::McuFirmware)
        throw CommandError(kExitRefused, "refused " + path + ": it is " + image.info().kindName +
                                             ", not product information; nothing was written");
    RequireAccepted(image);
    if (!HasMcu(camera))
        throw CommandError(kExitRefused, "refused: camera " + CameraCatalog::Describe(camera) +
                                             " has no board MCU to hold product information; nothing was written");
    WritePlan plan = CameraPlan(camera, std::move(lock), "product information");
    plan.road = McuRoad(camera);
    plan.roadText = "the product section of the board MCU, through its boot loader";
    plan.versionNow = Product(camera.camera);
    plan.nowText = "product " + Shown(plan.versionNow);
    NoteRecovery(plan, McuState::OfCamera(camera.camera), "camera " + std::to_string(camera.index),
                 "the product information", ", unless the write cut was of the MCU firmware: write that first (" +
                 std::string("kavelo firmware upgrade IMAGE ") + Selector(camera) + " --yes)");
    plan.willText = "product " + Shown(image.info().product.empty() ? std::nullopt
                                                                    : std::optional<std::string>(image.info().product));
    plan.writeSize = image.info().writeSize;
    plan.estimateSeconds = 5;
    plan.contentsCompared = true;  // the section is read back and compared by the write
    const std::shared_ptr<KvCamera> handle = camera.camera;
    plan.readBack = [handle] { return Product(handle); };
    plan.readBackName = "product ";
    if (!image.info().product.empty())
        plan.readBackMust = WithoutColour(image.info().product);
    const ImageBytes bytes = image.bytes();
    plan.write = [handle, bytes](const std::function<void(int)>& progress) {
        return KvFlashProductInfoFromData(handle, *bytes, progress);
    };
    plan.refusedBeforeWrite = KV_UPGRADE_INVALID_FIRMWARE;
    const std::string again = "kavelo firmware product-info " + path + " " + Selector(camera) + " --yes";
    plan.failure = Failure(plan, McuAdvice(again, "if kavelo list no longer shows the camera, plug it in again "
                                                  "first"));
    plan.image = std::move(image);
    return plan;
}

WritePlan FirmwareWritePlans::EraseAll(Context& context, std::unique_ptr<CameraSession>& session)
{
    std::shared_ptr<void> lock = OpenLocked(context, session);
    const CameraEntry& camera = session->entry();
    if (!HasMcu(camera))
        throw CommandError(kExitRefused, "refused: camera " + CameraCatalog::Describe(camera) +
                                             " has no board MCU to erase; nothing was erased");
    WritePlan plan = CameraPlan(camera, std::move(lock), "the whole MCU flash (erased)");
    plan.road = McuRoad(camera);
    plan.roadText = "the board MCU's boot loader: erase everything, firmware, calibration and product information";
    plan.versionNow = McuVersion(camera.camera);
    plan.nowText = "MCU firmware " + Shown(plan.versionNow) + ", its calibration and product information";
    plan.willText = "the whole MCU flash erased: no firmware, calibration or product information";
    plan.estimateSeconds = 10;
    plan.doneText = "erased the whole MCU flash of " + plan.device + "; the board stays in its boot loader until an "
                    "MCU firmware is written (kavelo firmware upgrade IMAGE " + Selector(camera) + ")";
    const std::shared_ptr<KvCamera> handle = camera.camera;
    plan.write = [handle](const std::function<void(int)>& progress) {
        return KvFlashEraseAllUnsecureWithProgress(handle, progress);
    };
    const std::string selector = Selector(camera);
    plan.failure = Failure(plan, "The flash may be erased in part: keep the board powered and run the erase "
                                      "again (kavelo firmware erase-all-unsecure " + selector +
               " --yes-erase-everything --yes), then write an MCU firmware");
    return plan;
}

}  // namespace kavelo
