/*
 * Builds `kavelo list`. The command reads the camera catalog, warns about video node access, reads
 * the board MCU state of each maker camera whose family has MCU firmware, and finds cameras
 * waiting as their bridges, all before printing anything. It then prints either a text table
 * followed by advice lines, or one JSON document. McuStates yields exactly one entry per camera,
 * in catalog order, so ListText and ListJson index the states by the camera's position, and the
 * two vectors must stay the same length. Waiting bridges follow the table in text mode and sit
 * under their own key in JSON mode.
 */
#include "commands/ListCommands.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CameraCatalog.h"
#include "camera/NodeAccess.h"
#include "camera/CameraSession.h"
#include "common/CommandError.h"
#include "firmware/McuState.h"
#include "firmware/StableSelector.h"
#include "firmware/WaitingBridge.h"
#include "output/JsonObject.h"
#include "Names.h"
#include "PrintableText.h"
#include "output/TextTable.h"
#include "kavelo-base/KvBaseCameraFamily.h"

namespace kavelo {

namespace {

// Four lowercase hex digits, zero padded: 0x46d becomes "046d". The eight-byte buffer holds any
// uint16_t's four digits and the terminator.
std::string Hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// Widens a USB ID to the int64_t used for JSON numbers, keeping an absent ID absent, so it shows
// as null.
std::optional<int64_t> Number(const std::optional<uint16_t>& value)
{
    return value ? std::optional<int64_t>(*value) : std::nullopt;
}

// A camera's optional text as it may be shown.
std::optional<std::string> Shown(const std::optional<std::string>& text)
{
    // Absent text stays absent (null in JSON), while present text passes through Printable.
    return text ? std::optional<std::string>(Printable(*text)) : std::nullopt;
}

// An absent text and an empty text both show as "-", so no table cell is left blank.
std::string OrDash(const std::optional<std::string>& text)
{
    return text && !text->empty() ? *text : "-";
}

std::string UsbId(const CameraEntry& camera)
{
    // Shown only when both the vendor and the product ID are known: with either one missing the
    // column is "-".
    return camera.vendorId && camera.productId ? Hex4(*camera.vendorId) + ":" + Hex4(*camera.productId) : "-";
}

// What the board MCU of each camera runs (none for a camera without one, or one that cannot be
// opened now, being written by another program): a board left in its boot loader is named.
std::vector<std::optional<McuState>> McuStates(const std::vector<CameraEntry>& cameras)
{
    std::vector<std::optional<McuState>> states;
    for (const CameraEntry& camera : cameras) {
        // Only a maker camera whose family has MCU firmware is asked; every other camera keeps an
        // empty state.
        const bool hasMcu = camera.makerCamera && kvbase::CameraFamily::HasMcuFirmware(camera.productType);
        std::optional<McuState> state;
        if (hasMcu) {
            try {
                // Opening a session can throw CommandError, for example for a camera another
                // program is writing. The empty catch leaves that camera's state empty, so one
                // unreachable camera does not fail the whole list.
                const CameraSession session(camera);
                state = McuState::OfCamera(session.camera());
            } catch (const CommandError&) {
            }
        }
        // One push per camera, in order, keeps the states parallel to the cameras.
        states.push_back(state);
    }
    return states;
}

std::string ListText(const std::vector<CameraEntry>& cameras, const std::vector<std::optional<McuState>>& states,
                     const std::vector<WaitingBridge>& waiting)
{
    // The ten headings match the ten cells each addRow gives, in the same order.
    TextTable table({"INDEX", "NAME", "NODE", "INTERFACE", "PRODUCT", "SPEED", "LOCATION", "SERIAL", "USB ID", "MAKER"});
    for (const CameraEntry& camera : cameras) {
        std::string interfaceName = Names::Interface(camera.interfaceType);
        // Upper-cased for the table only: the JSON "interface" keeps the name as Names::Interface
        // gives it. The cast to unsigned char keeps toupper defined for bytes above 127.
        for (char& c : interfaceName)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        table.addRow({std::to_string(camera.index), Printable(camera.name), camera.deviceNode, interfaceName,
                      Names::Family(camera.productType, camera.interfaceType),
                      OrDash(camera.usbSpeed ? Names::UsbSpeed(*camera.usbSpeed) : std::nullopt),
                      OrDash(camera.usbLocation), OrDash(Shown(camera.serialNumber)), UsbId(camera),
                      camera.makerCamera ? "yes" : "no"});
    }
    std::string text = table.render();
    for (size_t i = 0; i < cameras.size(); ++i) {
        // An advice line follows the table only for a board whose MCU state was read and is not
        // Running. The advice is built with the camera's stable selector.
        if (states[i] && states[i]->state() != KvMcuState::Running)
            text += "camera " + std::to_string(cameras[i].index) + " " + Printable(cameras[i].name) + " is " +
                    states[i]->advice(StableSelector::Of(cameras[i])) + "\n";
    }
    // Each waiting bridge gets its own line after the advice lines, naming its video node.
    for (const WaitingBridge& bridge : waiting)
        text += bridge.text() + " (" + bridge.bridge.videoNode + "), not listed as a camera: " + bridge.advice() + "\n";
    return text;
}

// The cameras waiting as their bridges, under "waiting_as_bridges" (empty when none).
void AddWaiting(rapidjson::Document& document, const std::vector<WaitingBridge>& waiting)
{
    auto& allocator = document.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const WaitingBridge& bridge : waiting) {
        const HistoryDevice& camera = bridge.programMode.device;
        JsonObject entry(allocator);
        entry.add("name", Printable(camera.product))
            .add("serial_number", camera.serial.empty() ? std::nullopt : std::optional<std::string>(Printable(camera.serial)))
            .add("usb_location", bridge.bridge.locationPath)
            .add("usb_node", bridge.bridge.videoNode)
            .add("kind_name", std::string(KvGetCypressDeviceTypeName(bridge.type)))
            .add("vendor_id", static_cast<int64_t>(bridge.bridge.vendorId))
            .add("product_id", static_cast<int64_t>(bridge.bridge.productId))
            .add("state", bridge.state())
            .add("needs", bridge.needs())
            .add("advice", bridge.advice());
        list.PushBack(entry.take(), allocator);
    }
    // The key is added even when nothing is waiting, as an empty array.
    document.AddMember("waiting_as_bridges", list, allocator);
}

rapidjson::Document ListJson(const std::vector<CameraEntry>& cameras, const std::vector<std::optional<McuState>>& states)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (size_t i = 0; i < cameras.size(); ++i) {
        const CameraEntry& camera = cameras[i];
        const std::optional<McuState>& state = states[i];
        JsonObject entry(allocator);
        entry.add("index", camera.index)
            .add("name", Printable(camera.name))
            .add("device_node", camera.deviceNode)
            .add("interface", Names::Interface(camera.interfaceType))
            .add("product_type", Names::ProductType(camera.productType))
            .add("family", Names::Family(camera.productType, camera.interfaceType))
            .add("usb_speed", camera.usbSpeed ? Names::UsbSpeed(*camera.usbSpeed) : std::nullopt)
            .add("usb_location", camera.usbLocation)
            .add("serial_number", Shown(camera.serialNumber))
            .add("vendor_id", Number(camera.vendorId))
            .add("product_id", Number(camera.productId))
            .add("maker_camera", camera.makerCamera)
            .add("state", state ? std::optional<std::string>(state->key()) : std::nullopt)
            .add("needs", state ? state->needs() : std::nullopt);
        list.PushBack(entry.take(), allocator);
    }
    document.AddMember("cameras", list, allocator);
    return document;
}

}  // namespace

void AddListCommands(CLI::App& app, Context& context)
{
    Command* list = context.addCommand(app, "list", "List every camera the library finds",
                       {"kavelo list", "kavelo list --json"}, [&context] {
                           // The catalog, node warnings, MCU states and waiting bridges are all
                           // gathered before any output, so JSON mode prints a single document.
                           const std::vector<CameraEntry> cameras = CameraCatalog::Read();
                           NodeAccess::Warn(NodeAccess::VideoNodes());
                           const auto states = McuStates(cameras);
                           const std::vector<WaitingBridge> waiting = WaitingBridge::Find();
                           if (context.json()) {
                               rapidjson::Document document = ListJson(cameras, states);
                               AddWaiting(document, waiting);
                               context.output().printJson(document);
                           } else {
                               context.output().print(ListText(cameras, states, waiting));
                           }
                       });
    list->details("Every camera found: index, name, device node, interface, product type, USB speed, USB "
                  "location, serial number, USB IDs, and whether it is one of the maker's cameras.");
}

}  // namespace kavelo
