#include "commands/FirmwareCommands.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "firmware/BridgeState.h"
#include "CameraCatalog.h"
#include "common/CommandError.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareVerify.h"
#include "firmware/FirmwareWrite.h"
#include "firmware/FirmwareWritePlans.h"
#include "commands/HistoryCommands.h"
#include "output/JsonObject.h"
#include "camera/NodeAccess.h"
#include "PrintableText.h"
#include "firmware/ProgramModeGuard.h"
#include "program/Signals.h"
#include "camera/CameraChoice.h"
#include "output/TextTable.h"

namespace kavelo {

namespace {

struct FirmwareOptions {
    std::string checkImage;
    std::string forCamera;  // check --for
    UpgradeRequest upgrade;
    UpgradeRequest verify;
    WriteChoice choice;
    std::string productInfo;
    std::string productInfoSha256;  // product-info --sha256
    bool eraseEverything = false;
};

FirmwareOptions& Options()
{
    static FirmwareOptions options;
    return options;
}

void Check(Context& context)
{
    const FirmwareOptions& options = Options();
    std::unique_ptr<CameraSession> session;
    std::shared_ptr<KvCamera> camera;
    if (!options.forCamera.empty()) {
        // The camera's identity registers are read: the open camera keeps other programs' writes
        // off meanwhile, and is refused while one writes it, where they may be answered by its
        // boot loader in the middle of that write.
        ProgramModeGuard::CheckSelector(options.forCamera);
        const std::vector<CameraEntry> cameras = CameraCatalog::Read();
        const CameraEntry& chosen = CameraChoice::Choose(cameras, options.forCamera);
        session = std::make_unique<CameraSession>(chosen);
        camera = session->camera();
    }
    const FirmwareImage image = FirmwareImage::Check(options.checkImage, camera);
    const std::string refusal = image.accepted() ? "" : image.path() + " would be refused: " + image.problem();
    if (context.json()) {
        rapidjson::Document document(rapidjson::kObjectType);
        auto& allocator = document.GetAllocator();
        rapidjson::Value report = image.json(allocator);
        for (auto it = report.MemberBegin(); it != report.MemberEnd(); ++it)
            document.AddMember(it->name, it->value, allocator);
        if (session) {
            JsonObject identity(allocator);
            const CameraEntry& entry = session->entry();
            identity.add("index", entry.index).add("name", Printable(entry.name)).add("device_node", entry.deviceNode);
            document.AddMember("for_camera", identity.take(), allocator);
        } else {
            document.AddMember("for_camera", rapidjson::Value(rapidjson::kNullType), allocator);
        }
        // A refused image fails the command: its report carries the error, as every failing
        // document of kavelo does.
        if (!refusal.empty()) {
            JsonObject failure(allocator);
            failure.add("exit", kExitRefused).add("message", refusal);
            document.AddMember("error", failure.take(), allocator);
        }
        context.output().printJson(document);
        context.markAnswered();
    } else {
        std::string text = image.text();
        if (session)
            text.insert(text.find("accepted:"), "for camera: " + CameraCatalog::Describe(session->entry()) + "\n");
        context.output().print(text);
    }
    if (!refusal.empty()) {
        Output::Error(refusal);
        throw CommandError(kExitRefused, "");
    }
}

std::string KindKey(KvCypressDeviceType type)
{
    switch (type) {
    case KvCypressDeviceType::SD3Boot: return "sd3_boot";
    case KvCypressDeviceType::FX3BootLoader: return "fx3_boot_loader";
    case KvCypressDeviceType::FX3Programmer: return "fx3_programmer";
    case KvCypressDeviceType::FX20Programmer: return "fx20_programmer";
    default: return "unknown";
    }
}

std::string Hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// The cameras the library lists as in recovery; none when the cameras cannot be read.
std::vector<CameraEntry> RecoveryCameras()
{
    std::vector<CameraEntry> found;
    try {
        for (CameraEntry& camera : CameraCatalog::Read())
            if (camera.productType == KVCAM_PRODUCT_TYPE_RECOVERY)
                found.push_back(std::move(camera));
    } catch (const CommandError&) {
        found.clear();
    }
    return found;
}

void BridgesJson(Context& context, const std::vector<cameraInfo>& devices, const std::vector<CameraEntry>& recovering,
                 const std::vector<HistoryWrite>& writes)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const cameraInfo& device : devices) {
        KvCypressDeviceType type = KvCypressDeviceType::None;
        KvClassifyCypressDevice(device.productId, device.productName, "", type);
        const BridgeState state = BridgeState::OfBridge(type, device.locationPath, writes);
        JsonObject row(allocator);
        row.add("index", device.index)
            .add("kind", KindKey(type))
            .add("kind_name", KvGetCypressDeviceTypeName(type))
            .add("name", device.productName)
            .add("location", device.locationPath)
            .add("usb_node", device.videoNode)
            .add("serial_number", device.serialNumber.empty() ? std::optional<std::string>() : device.serialNumber)
            .add("vendor_id", static_cast<int>(device.vendorId))
            .add("product_id", static_cast<int>(device.productId))
            .add("state", state.state)
            .add("needs", state.needs);
        list.PushBack(row.take(), allocator);
    }
    document.AddMember("bridges", list, allocator);
    rapidjson::Value cameras(rapidjson::kArrayType);
    for (const CameraEntry& camera : recovering) {
        const BridgeState state = BridgeState::OfRecoveryCamera(camera);
        JsonObject row(allocator);
        row.add("index", camera.index)
            .add("name", Printable(camera.name))
            .add("device_node", camera.deviceNode)
            .add("location", camera.usbLocation)
            .add("state", state.state)
            .add("needs", state.needs);
        cameras.PushBack(row.take(), allocator);
    }
    document.AddMember("cameras_in_recovery", cameras, allocator);
    context.output().printJson(document);
    context.markAnswered();
}

// A bridge listed whose USB node the user may not open cannot be written: said before the list.
void WarnOfDeniedNodes(const std::vector<cameraInfo>& devices)
{
    std::vector<std::string> nodes;
    for (const cameraInfo& device : devices)
        nodes.push_back(device.videoNode);
    NodeAccess::Warn(nodes);
}

void Bridges(Context& context)
{
    std::vector<cameraInfo> devices;
    const int found = KvEnumerateCypressDevices(devices);
    if (found < 0)
        throw CommandError(kExitFailed, "cannot list the USB devices (libusb error " + std::to_string(found) + ")");
    const std::vector<CameraEntry> recovering = RecoveryCameras();
    WarnOfDeniedNodes(devices);
    const std::vector<HistoryWrite> writes = FirmwareHistory::Read();
    if (context.json())
        return BridgesJson(context, devices, recovering, writes);
    if (devices.empty() && recovering.empty()) {
        context.output().print("no FX3 or FX20 bridge in program mode, and no other Cypress device the library knows\n");
        return;
    }
    std::string text;
    if (!devices.empty()) {
        TextTable table({"INDEX", "KIND", "NAME", "LOCATION", "USB NODE", "SERIAL", "ID"});
        for (const cameraInfo& device : devices) {
            KvCypressDeviceType type = KvCypressDeviceType::None;
            KvClassifyCypressDevice(device.productId, device.productName, "", type);
            table.addRow({std::to_string(device.index), KvGetCypressDeviceTypeName(type), device.productName,
                          device.locationPath, device.videoNode, device.serialNumber.empty() ? "-" : device.serialNumber,
                          Hex4(device.vendorId) + ":" + Hex4(device.productId)});
        }
        text += table.render();
        // What each one waits for, and the command that gives it.
        for (const cameraInfo& device : devices) {
            KvCypressDeviceType type = KvCypressDeviceType::None;
            KvClassifyCypressDevice(device.productId, device.productName, "", type);
            text += BridgeState::Port(device.locationPath) + ": " +
                    BridgeState::OfBridge(type, device.locationPath, writes).text +
                    "\n";
        }
    }
    for (const CameraEntry& camera : recovering)
        text += "camera " + CameraCatalog::Describe(camera) + ": " + BridgeState::OfRecoveryCamera(camera).text + "\n";
    context.output().print(text);
}

void Upgrade(Context& context)
{
    Signals::CatchHangUp();
    std::unique_ptr<CameraSession> session;
    WritePlan plan = FirmwareWritePlans::Upgrade(context, Options().upgrade, session);
    FirmwareWrite::Run(context, plan, Options().choice);
}

void Verify(Context& context)
{
    std::unique_ptr<CameraSession> session;
    const int status = FirmwareVerify::Run(context, Options().verify, session);
    if (status != 0)
        throw CommandError(status, "");
}

void ProductInfo(Context& context)
{
    Signals::CatchHangUp();
    std::unique_ptr<CameraSession> session;
    WritePlan plan =
        FirmwareWritePlans::ProductInfo(context, Options().productInfo, Options().productInfoSha256, session);
    FirmwareWrite::Run(context, plan, Options().choice);
}

void EraseAll(Context& context)
{
    Signals::CatchHangUp();
    if (!Options().eraseEverything)
        throw CommandError(kExitUsage, "the erase takes the MCU's firmware, calibration and product information: "
                                       "it needs --yes-erase-everything");
    std::unique_ptr<CameraSession> session;
    WritePlan plan = FirmwareWritePlans::EraseAll(context, session);
    FirmwareWrite::Run(context, plan, Options().choice);
}

void AddWriteChoice(CLI::App& command)
{
    command.add_flag("-y,--yes", Options().choice.yes, "Write without asking (needed without a terminal)");
    command.add_flag("--dry-run", Options().choice.dryRun, "Do everything but the write");
}

}  // namespace

void AddFirmwareCommands(CLI::App& app, Context& context)
{
    FirmwareOptions& options = Options();
    CLI::App* firmware = context.addCommand(
        app, "firmware", "Check and write the firmware of the bridges, board MCUs and boot data",
        {"kavelo firmware check mcu.bin", "kavelo firmware upgrade mcu.bin -c 1", "kavelo firmware bridges --json"},
        nullptr);
    firmware->require_subcommand(1);

    CLI::App* check = context.addCommand(
        *firmware, "check", "Judge an image file without opening any device: what it is, its version, product, "
                            "sizes and checksums, where it would be written, and whether a camera would take it",
        {"kavelo firmware check mcu.bin", "kavelo firmware check fx3.img --for 1 --json"},
        [&context] { Check(context); });
    check->add_option("IMAGE", options.checkImage, "The image file")->required();
    check->add_option("--for", options.forCamera, "Also judge whether this camera would take it (as -c selects)")
        ->type_name("SELECTOR");

    CLI::App* upgrade = context.addCommand(
        *firmware, "upgrade",
        "Write an image over the road its kind and the camera give: the USB bridge (FX3 through program mode, or "
        "FX20), the board MCU over USB or I2C, or QAPO boot data; shows what will change and asks first",
        {"kavelo firmware upgrade mcu.bin -c 1", "kavelo firmware upgrade fx3.img -c 1 --target spi --yes",
         "kavelo firmware upgrade fx20.bin --bridge 1-6 --yes",
         "kavelo firmware upgrade mcu.bin --i2c 4 --subdev /dev/v4l-subdev0 --yes --json"},
        [&context] { Upgrade(context); });
    upgrade->add_option("IMAGE", options.upgrade.image, "The image file")->required();
    context.addCameraOption(*upgrade);
    upgrade->add_option("--target", options.upgrade.target, "Where an FX3 image goes: ram, eeprom or spi")
        ->type_name("TARGET")
        ->check(CLI::IsMember({"ram", "eeprom", "spi"}));
    upgrade->add_option("--i2c", options.upgrade.i2cBus, "The I2C bus of a MIPI board's MCU (with --subdev)")
        ->type_name("BUS");
    upgrade->add_option("--subdev", options.upgrade.subdev, "The board's sensor sub-device (with --i2c)")
        ->type_name("PATH");
    upgrade->add_option("--bridge", options.upgrade.bridge,
                        "An FX3 or FX20 already in program mode, by its location (kavelo firmware bridges)")
        ->type_name("LOCATION");
    upgrade->add_option("--sha256", options.upgrade.sha256,
                        "The image's expected SHA-256; a mismatch is refused before any device is touched (so is one "
                        "with IMAGE.sha256, when that file exists)")
        ->type_name("HEX");
    AddWriteChoice(*upgrade);
    upgrade->add_flag("--allow-reinstall", options.choice.allowReinstall,
                      "Write an image of the version the device already holds");
    upgrade->add_flag("--allow-older", options.choice.allowOlder,
                      "Write an older version, or boot data of an older header layout than the device's");

    context.addCommand(
        *firmware, "bridges", "List the FX3 and FX20 bridges in program mode and the other Cypress devices the library knows",
        {"kavelo firmware bridges", "kavelo firmware bridges --json"}, [&context] { Bridges(context); });

    CLI::App* product = context.addCommand(
        *firmware, "product-info", "Write the product information of an image into the board MCU's product section",
        {"kavelo firmware product-info product.bin -c 1"}, [&context] { ProductInfo(context); });
    product->add_option("FILE", options.productInfo, "The image holding the product information")->required();
    context.addCameraOption(*product);
    product->add_option("--sha256", options.productInfoSha256,
                        "The file's expected SHA-256; a mismatch is refused before any device is touched (so is one "
                        "with FILE.sha256, when that file exists)")
        ->type_name("HEX");
    AddWriteChoice(*product);

    CLI::App* erase = context.addCommand(
        *firmware, "erase-all-unsecure",
        "Erase the board MCU's whole flash through its boot loader: firmware, calibration and product information",
        {"kavelo firmware erase-all-unsecure -c 1 --yes-erase-everything"}, [&context] { EraseAll(context); });
    context.addCameraOption(*erase);
    erase->add_flag("--yes-erase-everything", options.eraseEverything, "Needed, even on a terminal");
    AddWriteChoice(*erase);

    CLI::App* verify = context.addCommand(
        *firmware, "verify",
        "Compare what a device holds with an image, writing nothing, where its road lets it be read back (QAPO "
        "boot data, board MCUs through their boot loaders); elsewhere say that it cannot be read back (status 4). "
        "Status 0 the same, 1 different",
        {"kavelo firmware verify qapo-bootdata.bin -c 3", "kavelo firmware verify mcu.bin -c 1 --json"},
        [&context] { Verify(context); });
    verify->add_option("IMAGE", options.verify.image, "The image file")->required();
    context.addCameraOption(*verify);
    verify->add_option("--target", options.verify.target, "Where an FX3 image went: ram, eeprom or spi")
        ->type_name("TARGET")
        ->check(CLI::IsMember({"ram", "eeprom", "spi"}));
    verify->add_option("--i2c", options.verify.i2cBus, "The I2C bus of a MIPI board's MCU (with --subdev)")
        ->type_name("BUS");
    verify->add_option("--subdev", options.verify.subdev, "The board's sensor sub-device (with --i2c)")
        ->type_name("PATH");
    verify->add_option("--bridge", options.verify.bridge,
                       "An FX3 or FX20 in program mode, by its location (kavelo firmware bridges)")
        ->type_name("LOCATION");

    AddFirmwareHistoryCommand(*firmware, context);
}

}  // namespace kavelo
