/*
 * Builds the "firmware" subcommand tree with CLI11 and runs the chosen subcommand: check, upgrade,
 * bridges, product-info, erase-all-unsecure, verify and the history command. The parser writes
 * every option straight into one function-static FirmwareOptions, and a subcommand's callback then
 * reads its own part of that struct. The three writing commands share one path:
 * Signals::CatchHangUp, then a WritePlan from FirmwareWritePlans, then FirmwareWrite::Run with the
 * shared WriteChoice. Check and bridges write nothing. Each prints either text or one JSON
 * document, and reports failure by throwing CommandError with an exit status.
 */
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
#include "kavelo-base/KvBaseCameraFamily.h"

namespace kavelo {

namespace {

// Holds the values of every subcommand at once. Upgrade and verify each fill their own
// UpgradeRequest, so their identically named options never overwrite each other. The single
// WriteChoice is bound by upgrade, product-info and erase-all-unsecure alike.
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

// The function-local static exists from the first call to the end of the program. CLI11 can
// therefore keep references into it from AddFirmwareCommands, and the callbacks later read the
// same object once parsing has filled it.
FirmwareOptions& Options()
{
    static FirmwareOptions options;
    return options;
}

// Judges an image and opens a camera only when --for names one. It prints the report, then fails
// with kExitRefused when the image is not accepted.
void Check(Context& context)
{
    const FirmwareOptions& options = Options();
    // Both stay null without --for, and FirmwareImage::Check then receives a null camera. The
    // session lives to the end of the function, so the camera pointer and session->entry() stay
    // usable for the output below.
    std::unique_ptr<CameraSession> session;
    std::shared_ptr<KvCamera> camera;
    if (!options.forCamera.empty()) {
        // The camera's identity registers are read: the open camera keeps other programs' writes
        // off meanwhile, and is refused while one writes it, where they may be answered by its
        // boot loader in the middle of that write.
        ProgramModeGuard::CheckSelector(options.forCamera);
        // The catalog is read and the selector resolved only after the guard's check has passed.
        const std::vector<CameraEntry> cameras = CameraCatalog::Read();
        const CameraEntry& chosen = CameraChoice::Choose(cameras, options.forCamera);
        session = std::make_unique<CameraSession>(chosen);
        camera = session->camera();
    }
    const FirmwareImage image = FirmwareImage::Check(options.checkImage, camera);
    // Built once and used three times: for the JSON error object, for the standard-error line and
    // as the test for throwing.
    const std::string refusal = image.accepted() ? "" : image.path() + " would be refused: " + image.problem();
    if (context.json()) {
        rapidjson::Document document(rapidjson::kObjectType);
        auto& allocator = document.GetAllocator();
        rapidjson::Value report = image.json(allocator);
        // rapidjson's AddMember moves each name and value out of report, leaving report's members
        // null. The image's keys thereby become top-level keys of the document, and report must
        // not be read afterwards.
        for (auto it = report.MemberBegin(); it != report.MemberEnd(); ++it)
            document.AddMember(it->name, it->value, allocator);
        if (session) {
            JsonObject identity(allocator);
            const CameraEntry& entry = session->entry();
            // The name goes through Printable before it enters the document, just as in the
            // recovery-camera rows of BridgesJson.
            identity.add("index", entry.index).add("name", Printable(entry.name)).add("device_node", entry.deviceNode);
            document.AddMember("for_camera", identity.take(), allocator);
        } else {
            // The key is present in both cases, null without --for, so a reader of the JSON sees
            // the same key set either way.
            document.AddMember("for_camera", rapidjson::Value(rapidjson::kNullType), allocator);
        }
        // A refused image fails the command: its report carries the error, as every failing
        // document of kavelo does.
        if (!refusal.empty()) {
            JsonObject failure(allocator);
            // The error object carries the same exit status the throw below uses, so the document
            // and the process status agree.
            failure.add("exit", kExitRefused).add("message", refusal);
            document.AddMember("error", failure.take(), allocator);
        }
        context.output().printJson(document);
        context.markAnswered();
    } else {
        // The identity line is inserted just before the report's "accepted:" line rather than
        // appended, so it sits inside the report above the verdict.
        std::string text = image.text();
        if (session)
            text.insert(text.find("accepted:"), "for camera: " + CameraCatalog::Describe(session->entry()) + "\n");
        context.output().print(text);
    }
    // The reason is printed here once, on the error output, and the thrown CommandError carries
    // only the status and an empty message. The JSON or text report above has already been printed
    // at this point.
    if (!refusal.empty()) {
        Output::Error(refusal);
        throw CommandError(kExitRefused, "");
    }
}

// Turns a library device type into the stable snake_case key used for "kind" in JSON. Any type not
// listed, None included, becomes "unknown".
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

// Formats a 16-bit id as exactly four lower-case, zero-padded hex digits, e.g. 0x4b4 gives "04b4".
// The eight-byte buffer holds the at most four digits a uint16_t needs, plus the terminator.
std::string Hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// The cameras the library lists as in recovery; none when the cameras cannot be read.
std::vector<CameraEntry> RecoveryCameras()
{
    // A failing catalog read is not an error for the bridge listing. The CommandError is swallowed
    // and the list comes back empty, so the bridges are still shown.
    std::vector<CameraEntry> found;
    try {
        // The loop runs over the temporary vector that Read returns, whose lifetime covers the
        // loop. Each kept entry is moved out of it rather than copied.
        for (CameraEntry& camera : CameraCatalog::Read())
            if (kvbase::CameraFamily::InRecovery(camera.productType))
                found.push_back(std::move(camera));
    } catch (const CommandError&) {
        found.clear();
    }
    return found;
}

// Prints one document holding two arrays: "bridges", with one row per device that
// KvEnumerateCypressDevices found, and "cameras_in_recovery". Both arrays are present even when
// empty.
void BridgesJson(Context& context, const std::vector<cameraInfo>& devices, const std::vector<CameraEntry>& recovering,
                 const std::vector<HistoryWrite>& writes)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const cameraInfo& device : devices) {
        // Starts as None and is set by KvClassifyCypressDevice from the product id and name. The
        // resulting type selects both the kind key and the state BridgeState reports.
        KvCypressDeviceType type = KvCypressDeviceType::None;
        KvClassifyCypressDevice(device.productId, device.productName, "", type);
        // The state and what the device needs come from its type, its USB location and the
        // firmware history read once by the caller.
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
        // Recovery cameras get their state from the camera entry alone, without the history used
        // for bridges.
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
    // Every listed device's node is collected first, and NodeAccess::Warn receives the whole list
    // in one call.
    std::vector<std::string> nodes;
    for (const cameraInfo& device : devices)
        nodes.push_back(device.videoNode);
    NodeAccess::Warn(nodes);
}

// Lists the bridges, the recovery cameras and, per device, what it waits for. The order is:
// enumerate, catalog, warnings, history, then output.
void Bridges(Context& context)
{
    std::vector<cameraInfo> devices;
    // A negative return is the libusb error code and is reported with its value; zero devices is
    // not an error.
    const int found = KvEnumerateCypressDevices(devices);
    if (found < 0)
        throw CommandError(kExitFailed, "cannot list the USB devices (libusb error " + std::to_string(found) + ")");
    const std::vector<CameraEntry> recovering = RecoveryCameras();
    WarnOfDeniedNodes(devices);
    // The history is read once, and each BridgeState::OfBridge lookup below, in both text and
    // JSON, uses this same copy.
    const std::vector<HistoryWrite> writes = FirmwareHistory::Read();
    if (context.json())
        return BridgesJson(context, devices, recovering, writes);
    if (devices.empty() && recovering.empty()) {
        context.output().print("no FX3 or FX20 bridge in program mode, and no other Cypress device the library knows\n");
        return;
    }
    std::string text;
    if (!devices.empty()) {
        // The ID column reads "vendor:product" in four-digit hex, e.g. "04b4:00f3".
        TextTable table({"INDEX", "KIND", "NAME", "LOCATION", "USB NODE", "SERIAL", "ID"});
        for (const cameraInfo& device : devices) {
            KvCypressDeviceType type = KvCypressDeviceType::None;
            // Classified again in each loop, because the table loop keeps no type for the state
            // lines that follow.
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
            // Each state line is labelled with BridgeState::Port of the device's location and ends
            // in a newline; the lines follow the rendered table.
            text += BridgeState::Port(device.locationPath) + ": " +
                    BridgeState::OfBridge(type, device.locationPath, writes).text +
                    "\n";
        }
    }
    // Recovery cameras are appended after the bridges and are printed even when no bridge was
    // found.
    for (const CameraEntry& camera : recovering)
        text += "camera " + CameraCatalog::Describe(camera) + ": " + BridgeState::OfRecoveryCamera(camera).text + "\n";
    context.output().print(text);
}

void Upgrade(Context& context)
{
    // Runs first on each of the three writing commands, ahead of planning and writing.
    Signals::CatchHangUp();
    // Declared here and handed by reference to the plan builder, so whatever session it sets up
    // lives until this function returns, across FirmwareWrite::Run.
    std::unique_ptr<CameraSession> session;
    WritePlan plan = FirmwareWritePlans::Upgrade(context, Options().upgrade, session);
    // The write reads the shared WriteChoice: --yes and --dry-run from AddWriteChoice, plus the
    // two --allow flags that only upgrade defines.
    FirmwareWrite::Run(context, plan, Options().choice);
}

void Verify(Context& context)
{
    std::unique_ptr<CameraSession> session;
    // A non-zero status from the comparison becomes the process status through a CommandError with
    // no message of its own.
    const int status = FirmwareVerify::Run(context, Options().verify, session);
    if (status != 0)
        throw CommandError(status, "");
}

void ProductInfo(Context& context)
{
    Signals::CatchHangUp();
    std::unique_ptr<CameraSession> session;
    // Product-info passes its own file and --sha256 value, which are held apart from upgrade's in
    // FirmwareOptions, and then takes the same write path as Upgrade.
    WritePlan plan =
        FirmwareWritePlans::ProductInfo(context, Options().productInfo, Options().productInfoSha256, session);
    FirmwareWrite::Run(context, plan, Options().choice);
}

void EraseAll(Context& context)
{
    Signals::CatchHangUp();
    // The missing flag is refused with kExitUsage before any plan is made or session opened, so
    // nothing is touched. The refusal applies on a terminal too.
    if (!Options().eraseEverything)
        throw CommandError(kExitUsage, "the erase takes the MCU's firmware, calibration and product information: "
                                       "it needs --yes-erase-everything");
    std::unique_ptr<CameraSession> session;
    WritePlan plan = FirmwareWritePlans::EraseAll(context, session);
    FirmwareWrite::Run(context, plan, Options().choice);
}

// Both flags are bound to the single shared WriteChoice, so whichever writing subcommand is parsed
// fills the same fields.
void AddWriteChoice(CLI::App& command)
{
    command.add_flag("-y,--yes", Options().choice.yes, "Write without asking (needed without a terminal)");
    command.add_flag("--dry-run", Options().choice.dryRun, "Do everything but the write");
}

}  // namespace

// Registers the tree under app. Every callback captures context by reference, so context must
// outlive parsing and the command run.
void AddFirmwareCommands(CLI::App& app, Context& context)
{
    FirmwareOptions& options = Options();
    CLI::App* firmware = context.addCommand(
        app, "firmware", "Check and write the firmware of the bridges, board MCUs and boot data",
        {"kavelo firmware check mcu.bin", "kavelo firmware upgrade mcu.bin -c 1", "kavelo firmware bridges --json"},
        nullptr);
    // CLI11 then demands exactly one subcommand; "kavelo firmware" alone is a usage error.
    firmware->require_subcommand(1);

    // The check callback runs Check, which reads options.checkImage and options.forCamera, both
    // bound just below.
    Command* check = context.addCommand(
        *firmware, "check", "Judge an image file without opening any device: what it is, its version, product, "
                            "sizes and checksums, where it would be written, and whether a camera would take it",
        {"kavelo firmware check mcu.bin", "kavelo firmware check fx3.img --for 1 --json"},
        [&context] { Check(context); });
    check->details("Judges an image file without opening any device: its kind (FX3, FX20 with its FPGA part, TI "
                   "or NXP MCU image, QAPO boot data, product information), version, product, sizes, whether "
                   "its checksums hold, its SHA-256, and where an upgrade would write it; with --for, whether "
                   "that camera would take it. Status 0 when an upgrade would take it, 4 when it would refuse "
                   "it (with --json, the report then carries the error object every failing run carries).");
    // The required positional argument makes CLI11 reject a check without an image before Check
    // runs.
    check->add_option("IMAGE", options.checkImage, "The image file")->required();
    // type_name only changes the placeholder shown in help; the selector is validated later, by
    // ProgramModeGuard and CameraChoice.
    check->add_option("--for", options.forCamera, "Also judge whether this camera would take it (as -c selects)")
        ->type_name("SELECTOR");

    Command* upgrade = context.addCommand(
        *firmware, "upgrade",
        "Write an image over the road its kind and the camera give: the USB bridge (FX3 through program mode, or "
        "FX20), the board MCU over USB or I2C, or QAPO boot data; shows what will change and asks first",
        {"kavelo firmware upgrade mcu.bin -c 1", "kavelo firmware upgrade fx3.img -c 1 --target spi --yes",
         "kavelo firmware upgrade fx20.bin --bridge 1-6 --yes",
         "kavelo firmware upgrade mcu.bin --i2c 4 --subdev /dev/v4l-subdev0 --yes --json"},
        [&context] { Upgrade(context); });
    upgrade->details("Writes the image over the road its kind and the camera give: an FX3 or FX20 bridge of a "
                     "USB camera (-c; the camera is switched into program mode), a bridge already in program "
                     "mode (--bridge LOCATION), the board MCU of a DRO or QAPU camera (-c), the MCU of a MIPI "
                     "board over I2C without discovery (--i2c BUS --subdev PATH), or the boot data of a QAPO "
                     "camera (-c). An FX3 image needs --target ram|eeprom|spi.  The image file is read once, "
                     "before any device is touched (only a regular file, not empty, no larger than any image "
                     "the library writes: status 4 with the reason otherwise, on every road); those bytes are "
                     "judged and those same bytes written, so a file replaced, grown or cut while the question "
                     "waits changes nothing that is written. With --sha256 HEX, or a sha256sum(1) list "
                     "IMAGE.sha256 beside the image, the image's SHA-256 must be the one given: a mismatch, or "
                     "a list that gives no sum for the image, is refused before any device is touched (status "
                     "4).  Before the write it shows the device, the road, what the device holds now, the "
                     "image's version, size and SHA-256, whether the image is newer, the same or older, an "
                     "estimate of the time and what is locked, and asks y/N on the terminal; --yes writes "
                     "without asking and is needed without a terminal (status 2 otherwise, nothing written); "
                     "--dry-run does everything but the question and the write. The progress goes to standard "
                     "error (a bar on a terminal, a line each 10 % otherwise). After the write every road reads "
                     "back what the device lets it read (the MCU and boot-data contents, the FX3 I2C EEPROM, "
                     "the version) and the answer says what was compared (\"verified\" in --json: contents, "
                     "version, or nothing the device reports); a difference is status 1. On the --i2c road the "
                     "board's MCU type, version and sensor are read and judged before its boot loader is "
                     "entered (status 4 for an image that does not fit).\n\n"
                     "Versions compare as dotted numbers. An image of the version the device holds is not "
                     "written (status 0, \"already at VERSION\"; the plan's change line \"same version: not "
                     "written (--allow-reinstall writes it)\", \"skipped\" in --json) unless --allow-reinstall; "
                     "an older one, or QAPO boot data of an older header layout than the device's, is refused "
                     "(status 4) unless --allow-older.  A device whose version cannot be read or reads garbled "
                     "(in recovery) is written whatever the image's version, so that running the same command "
                     "again finishes a cut write. FX3 and FX20 images carry no version and are not compared.\n\n"
                     "A board MCU left in its boot loader by a write that did not end (the program killed, the "
                     "camera or the board's cable pulled) is finished by the same command, also after a power "
                     "cycle: the library asks the TI loader's ready register, then the NXP loader's ping, and "
                     "writes through the loader that answers. The plan then says \"camera 1 is in its boot "
                     "loader (an earlier write did not end): writing VERSION will finish it\" and that the "
                     "product and version checks needing a running MCU are skipped.  kavelo list and kavelo "
                     "info say \"in its boot loader: needs firmware (kavelo firmware upgrade IMAGE -c 1)\" "
                     "(\"state\": \"boot_loader\", \"needs\": \"mcu_firmware\" in --json) instead of a version; "
                     "a version of all 0 or all 255 is never shown as one. A pulled camera is plugged in again "
                     "(or powered off and on) first. An MCU firmware write cut after its boot data went in, and "
                     "the board then powered off and on, reads the image's version: finish it with "
                     "--allow-reinstall.\n\n"
                     "The road's lock is taken first and held to the end: the camera (or the I2C board) on the "
                     "MCU and boot-data roads, every bridge of the kind on the machine on the bridge roads. "
                     "When another process writes it, or uses it (has the camera, or on the bridge roads any "
                     "camera on that bridge kind, open through the library, or holds open a device node the "
                     "write goes through: the camera's video nodes, on the --i2c road the bus and the --subdev "
                     "sub-device, on the bridge roads the bridge's USB node /dev/bus/usb/BBB/DDD, before "
                     "program mode the camera's and after it the boot loader's), the command ends with status 1 "
                     "and one line naming that process and the node (\"... is in use by v4l2-ctl (pid 6161), "
                     "holding /dev/v4l-subdev0 open\"), with its user when that is not yours.\n\n"
                     "While a write runs, every other command for that camera, and every other program that "
                     "opens it through the library, is refused at once: \"camera 1 DRO Simulated (/dev/video1) "
                     "is being written by kavelo (pid 4242): try again when it ends\".  kavelo list stays free. "
                     "The locks are files in /run/kavelo, a folder only root (and group plugdev, where the "
                     "package's tmpfiles.d entry made it) may write, so no other user can hold up a write. A "
                     "user writes firmware without root with groups video (the camera's nodes) and plugdev (the "
                     "lock folder and the bridges).\n\n"
                     "No signal a terminal or a session sends stops a write halfway: SIGINT, SIGTERM, SIGHUP, "
                     "SIGQUIT, SIGTSTP, SIGTTIN and SIGTTOU each print one line saying the write cannot be "
                     "stopped safely and about how long it has left, and the command ends with the write's own "
                     "status, also for a signal during the read-back or after the answer; --json then prints "
                     "one document with \"signals\" counting them. Only a signal before the write ends the "
                     "command with status 130, nothing written. A write in the background of a terminal set to "
                     "stty tostop prints its progress there all the same; after the write, Ctrl-Z stops the "
                     "program as usual. SIGKILL and SIGSTOP cannot be held: after SIGKILL run the same command "
                     "again, which finishes the write; after SIGSTOP, SIGCONT (or fg) lets it go on. A failed "
                     "write is status 1 with a line saying what to do next; with --json its document has the "
                     "keys of a write done (\"written\" false, \"verified\" and \"version_after\" null, "
                     "\"history\" \"failed\") and \"error\", the same line. Every answer once the plan is made "
                     "is such a document (\"skipped\" says why nothing was written on a status of 0); a refusal "
                     "before the plan is {\"error\": ...} alone.\n\n"
                     "A camera written through program mode leaves the list of cameras while its bridge waits "
                     "at its USB location (as a boot loader after a write that failed or did not end, as the "
                     "FX3 flash programmer after a whole EEPROM or SPI write, until it is plugged in again or "
                     "powered off and on, which the answer then says), and the cameras after it move up one "
                     "index. Whatever that write's result, while such a bridge waits there, or that camera is "
                     "listed elsewhere or not at all, a camera index (and no -c, which takes the only camera "
                     "listed) is refused on the write commands (status 4), naming the write, what brings the "
                     "camera back (the --bridge command that finishes the write, or the replug) and the serial "
                     "number of the camera the index names now.  kavelo list shows such a camera below the "
                     "cameras (\"DRO Simulated (serial SIM0000001) waiting as its flash programmer at 1-2\"; "
                     "\"waiting_as_bridges\" in --json), and its serial number or port as -c names that bridge "
                     "and what brings it back (status 3). An FX3 that starts an image from RAM leaves its boot "
                     "loader and comes back as that image's firmware; the --bridge command again then says what "
                     "runs there (status 3).  While a write runs, kavelo holds a logind inhibitor lock "
                     "(sleep:shutdown, block, who kavelo, why naming what is written to which device by which "
                     "road) so that sleep and shutdown wait for it. It asks over D-Bus on the system bus that "
                     "DBUS_SYSTEM_BUS_ADDRESS names, else the system's. Without D-Bus or logind, or when logind "
                     "refuses, one line on standard error says so and the write goes on. A forced poweroff or a "
                     "power loss still cuts the write; the same command run again finishes it.\n\n"
                     "A QAPO boot-data write that did not end is told by the EEPROM itself, with or without a "
                     "history: the write stamps the unit's sensor ID into the header and writes the header's "
                     "checksums last, so a header that does not carry this sensor's ID, whose checksums do not "
                     "sum up, or (against the image) whose body is not the image's makes the plan say \"boot "
                     "data VERSION in part (an earlier write did not end)\" with a \"note: the EEPROM shows it: "
                     "...\" line, and the write goes on; kavelo info says so too (\"state\": "
                     "\"boot_data_in_part\", \"needs\": \"boot_data\"). Nothing on a board MCU, an FX3 or an "
                     "FX20 tells a write cut after its version went in without a read through the boot loader: "
                     "there the history tells it, or kavelo firmware verify and then --allow-reinstall.");
    // Fills options.upgrade.image; every upgrade option goes to options.upgrade, not to
    // options.verify.
    upgrade->add_option("IMAGE", options.upgrade.image, "The image file")->required();
    context.addCameraOption(*upgrade);
    // IsMember makes CLI11 reject any other target while parsing, so the plan only ever sees ram,
    // eeprom or spi, or no target at all.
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
    // These two flags are only added here, but they land in the shared choice. For product-info
    // and erase-all-unsecure they therefore stay at their defaults.
    upgrade->add_flag("--allow-reinstall", options.choice.allowReinstall,
                      "Write an image of the version the device already holds");
    upgrade->add_flag("--allow-older", options.choice.allowOlder,
                      "Write an older version, or boot data of an older header layout than the device's");

    // The bridges subcommand takes no options; Bridges decides between JSON and text only through
    // context.json().
    Command* bridges = context.addCommand(
        *firmware, "bridges", "List the FX3 and FX20 bridges in program mode and the other Cypress devices the library knows",
        {"kavelo firmware bridges", "kavelo firmware bridges --json"}, [&context] { Bridges(context); });
    bridges->details("The FX3 and FX20 bridges in program mode and the other Cypress devices the library knows, "
                     "with their USB location (what --bridge takes), each with a line saying what it waits for "
                     "and the command that gives it (\"in its boot loader: needs firmware (kavelo firmware "
                     "upgrade IMAGE --bridge 1-5)\"), and the cameras the library lists as in recovery. A flash "
                     "programmer whose EEPROM or SPI flash holds the whole image last written there needs only "
                     "a power cycle, and says so. A device whose USB node the user may not read and write is "
                     "listed with a warning on standard error naming the node, the permission missing and the "
                     "udev rules file 70-kavelo.rules that gives it. A bridge or boot-data write that did not "
                     "end (killed, pulled) is finished by the same command; a pulled bridge comes back in its "
                     "boot loader once powered off and on.");

    Command* product = context.addCommand(
        *firmware, "product-info", "Write the product information of an image into the board MCU's product section",
        {"kavelo firmware product-info product.bin -c 1"}, [&context] { ProductInfo(context); });
    product->details("Writes the product information of an image into the board MCU's product section, with the "
                     "same reading once, --sha256, plan, question, lock and progress.");
    // Fills options.productInfo, which ProductInfo passes to the plan builder together with
    // options.productInfoSha256.
    product->add_option("FILE", options.productInfo, "The image holding the product information")->required();
    context.addCameraOption(*product);
    product->add_option("--sha256", options.productInfoSha256,
                        "The file's expected SHA-256; a mismatch is refused before any device is touched (so is one "
                        "with FILE.sha256, when that file exists)")
        ->type_name("HEX");
    AddWriteChoice(*product);

    Command* erase = context.addCommand(
        *firmware, "erase-all-unsecure",
        "Erase the board MCU's whole flash through its boot loader: firmware, calibration and product information",
        {"kavelo firmware erase-all-unsecure -c 1 --yes-erase-everything"}, [&context] { EraseAll(context); });
    erase->details("Erases the board MCU's whole flash: firmware, calibration and product information. The "
                   "option is needed even on a terminal; the question or --yes as for any write.");
    context.addCameraOption(*erase);
    // Read by EraseAll, which refuses with kExitUsage unless the flag was given.
    erase->add_flag("--yes-erase-everything", options.eraseEverything, "Needed, even on a terminal");
    // The erase command therefore takes --yes and --dry-run like the other writes, besides its own
    // flag.
    AddWriteChoice(*erase);

    Command* verify = context.addCommand(
        *firmware, "verify",
        "Compare what a device holds with an image, writing nothing, where its road lets it be read back (QAPO "
        "boot data, board MCUs through their boot loaders); elsewhere say that it cannot be read back (status 4). "
        "Status 0 the same, 1 different",
        {"kavelo firmware verify qapo-bootdata.bin -c 3", "kavelo firmware verify mcu.bin -c 1 --json"},
        [&context] { Verify(context); });
    verify->details("Compares what the device holds with the image, writing nothing, over the road an upgrade "
                    "of that image takes and under the same lock. Compared: the QAPO boot-data EEPROM, byte by "
                    "byte, against the image as a whole write leaves it on this unit (its header with the "
                    "sensor's ID and the checksums over it); the board MCU's control and boot-data sections "
                    "through its boot loader (the TI loader's CRC after it is unlocked with the password the "
                    "write sends, the NXP loader's read-back), over USB (-c) or I2C (--i2c, --subdev), the "
                    "board then left as it was found (running its application again, or in its boot loader when "
                    "it was found there). The FX3's RAM, SPI flash and I2C EEPROM and the FX20 cannot be read "
                    "back by kavelo (the EEPROM is read back by the upgrade itself after its write): the answer "
                    "says \"cannot be read back\" and why, status 4, and no device is asked. Status 0 when the "
                    "device holds the image, 1 when it differs (the text gives the first offset that differs "
                    "where the bytes were read) or could not be read; --json gives \"device\", \"road\", "
                    "\"image\", \"compared\", \"same\" (true, false, or null when nothing was compared), "
                    "\"first_difference\", \"bytes_compared\" and \"reason\".");
    // Verify has its own request. Its --target, --i2c, --subdev and --bridge mirror upgrade's, but
    // it has no --sha256 and no write flags.
    verify->add_option("IMAGE", options.verify.image, "The image file")->required();
    context.addCameraOption(*verify);
    // The same IsMember check as on upgrade, so an unknown target fails while parsing.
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

    // The history subcommand is attached under "firmware", after its other subcommands.
    AddFirmwareHistoryCommand(*firmware, context);
}

}  // namespace kavelo
