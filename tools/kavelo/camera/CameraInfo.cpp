/*
 * Reads every field of an open camera into one JSON document and keeps what a text table of it
 * needs. The constructor first works out the board MCU's state and any unfinished boot-data write,
 * then fills the "camera" object. It then asks FieldReader::read for each key of FieldKeys in
 * turn, putting a read value into "info" or a reason into "unavailable". It also records every key
 * with its reason in fields_, so that text() walks the fields in reading order and looks their
 * values up in the document. All JSON values are built with the document's allocator.
 */
#include "camera/CameraInfo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "output/Decimal.h"
#include "camera/IntrinsicsJson.h"
#include "output/JsonObject.h"
#include "KaveloSDK.h"
#include "output/LibraryReason.h"
#include "firmware/BootDataEeprom.h"
#include "firmware/McuState.h"
#include "firmware/StableSelector.h"
#include "Names.h"
#include "PrintableText.h"
#include "output/TextTable.h"
#include "kavelo-base/KvBaseCameraFamily.h"

namespace kavelo {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

// A field's value, or (null value) the reason it is unavailable.
struct Outcome {
    rapidjson::Value value;
    std::string reason;
};

// The empty reason is what marks an Outcome as read: the constructor files any Outcome without a
// reason under "info", whatever its value.
Outcome Read(rapidjson::Value value)
{
    return {std::move(value), {}};
}

// Callers pass a non-empty reason; with an empty one the field would be filed as read, with a null
// value.
Outcome Unavailable(std::string reason)
{
    return {rapidjson::Value(rapidjson::kNullType), std::move(reason)};
}

// Passes the text through Printable and copies it with the allocator, so the value owns its bytes
// after the local string is gone.
rapidjson::Value Text(const std::string& text, Allocator& allocator)
{
    const std::string shown = Printable(text);
    return rapidjson::Value(shown.c_str(), static_cast<rapidjson::SizeType>(shown.size()), allocator);
}

// Two lowercase digits per byte: bytes {0x0a, 0xff} give "0aff". The buffer of 3 holds the two
// digits and snprintf's terminator.
std::string Hex(const uint8_t* bytes, size_t count)
{
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// Any value other than the two named ones, KV_MCU_OTHER included, reads "other".
std::string McuTypeName(KV_MCU_TYPE type)
{
    switch (type) {
    case KV_MCU_TI:
        return "ti";
    case KV_MCU_NXP:
        return "nxp";
    default:
        return "other";
    }
}

// Any mode other than STANDBY and WORK reads "unknown".
std::string WorkModeName(KV_SENSOR_MODE mode)
{
    switch (mode) {
    case STANDBY:
        return "standby";
    case WORK:
        return "work";
    default:
        return "unknown";
    }
}

// Integers are widened to int64_t so that they all reach JsonObject as one type. The product name
// is passed with its array size, so Printable reads no further than the field.
rapidjson::Value HeaderV2Json(const KvHeaderV2& h, Allocator& allocator)
{
    JsonObject header(allocator);
    header.add("version", static_cast<int64_t>(h.headerVersion))
        .add("content_offset", static_cast<int64_t>(h.contentOffset))
        .add("product_name", Printable(h.productName, sizeof h.productName))
        .add("product_version", static_cast<int64_t>(h.productVersion))
        .add("version_minor", static_cast<int64_t>(h.versionMinor))
        .add("version_patch", static_cast<int64_t>(h.versionPatch));
    return header.take();
}

rapidjson::Value HeaderV3Json(const KvHeaderV3& h, Allocator& allocator)
{
    // The two-part firmware version becomes an array, which ScalarText joins with a space in the
    // text table.
    rapidjson::Value ztVersion(rapidjson::kArrayType);
    ztVersion.PushBack(h.ztFwVersion[0], allocator).PushBack(h.ztFwVersion[1], allocator);
    JsonObject header(allocator);
    header.add("version", static_cast<int64_t>(h.headerVersion))
        .add("content_offset", static_cast<int64_t>(h.contentOffset))
        .add("sensor_type", static_cast<int64_t>(h.sensorType))
        .add("sensor_fuse_id", Hex(h.sensorFuseId, sizeof h.sensorFuseId))
        .add("product_name", Printable(h.productName, sizeof h.productName))
        .add("lens_id", Hex(h.lensId, sizeof h.lensId))
        .add("fix_checksum", static_cast<int64_t>(h.fixChecksum))
        .add("zt_fw_version", std::move(ztVersion))
        .add("vendor_fw_version", static_cast<int64_t>(h.vendorFwVersion))
        .add("custom_number", static_cast<int64_t>(h.customNumber))
        .add("record_year", static_cast<int64_t>(h.recordYear))
        .add("record_month", static_cast<int64_t>(h.recordMonth))
        .add("record_day", static_cast<int64_t>(h.recordDay))
        .add("record_hour", static_cast<int64_t>(h.recordHour))
        .add("record_minute", static_cast<int64_t>(h.recordMinute))
        .add("record_second", static_cast<int64_t>(h.recordSecond))
        .add("mipi_datarate", static_cast<int64_t>(h.mipiDatarate))
        .add("content_len", static_cast<int64_t>(h.contentLen))
        .add("content_checksum", static_cast<int64_t>(h.contentChecksum))
        .add("total_checksum", static_cast<int64_t>(h.totalChecksum));
    return header.take();
}

// Reads the fields of one camera. Fields only the maker's cameras (or USB cameras) have are not
// asked of other cameras, so that the library logs no refusal for them; a read the library
// refuses gives its last warning or error as the reason.
class FieldReader {
public:
    FieldReader(const CameraSession& session, const std::optional<McuState>& mcu, Allocator& allocator)
        : camera_(session.camera()), entry_(session.entry()), mcu_(mcu), allocator_(allocator)
    {
    }

    // The checks run in a fixed order. The USB-only keys are refused first on a non-USB camera.
    // hardware_id is read before the maker check, so any USB camera answers it. Every later key is
    // refused on a camera that is not the maker's, and then on a board whose MCU is not running.
    // Any key not named here falls through to intrinsics.
    Outcome read(const std::string& key)
    {
        const bool usbOnly = key == "hardware_id" || key == "usb_firmware_version";
        // The refusal is only computed for the USB-only keys; every other key gets nullopt and
        // goes on.
        if (auto refusal = usbOnly ? needsUsb() : std::nullopt)
            return std::move(*refusal);
        if (key == "hardware_id")
            return textField(KvGetHardwareID);
        if (auto refusal = needsMaker())
            return std::move(*refusal);
        if (key == "usb_firmware_version")
            return textField(KvGetUSBFirmwareVersion);
        // A board MCU that runs no firmware answers none of the fields it serves: a loader's bytes
        // or erased memory are no version.
        if (mcu_ && mcu_->state() != KvMcuState::Running) {
            if (key == "mcu_type" && mcu_->recovery())
                return mcuTypeOfLoader();
            return Unavailable("the board is " + mcu_->advice(StableSelector::Of(entry_)));
        }
        if (key == "qapu_firmware_version")
            return mcuVersion();
        if (key == "sensor_firmware_version")
            return sensorFirmwareVersion();
        if (key == "mcu_type")
            return mcuType();
        if (key == "boot_data_header")
            return bootDataHeader();
        if (key == "sensor_unique_id")
            return textField(KvGetSensorUniqueID);
        if (key == "sensor_format")
            return sensorFormat();
        if (key == "sensor_work_mode")
            return workMode();
        // Reached by "intrinsics" and by any key not named above.
        return intrinsics();
    }

private:
    using TextRead = int (*)(std::shared_ptr<KvCamera>, std::string&);

    // A refusal when the camera's interface is not USB, else nullopt.
    std::optional<Outcome> needsUsb() const
    {
        if (entry_.interfaceType == INTERFACE_USB)
            return std::nullopt;
        return Unavailable("not a USB camera");
    }

    // A refusal when the camera is not one of the maker's, else nullopt.
    std::optional<Outcome> needsMaker() const
    {
        if (entry_.makerCamera)
            return std::nullopt;
        return Unavailable("not one of the maker's cameras");
    }

    // The reason of a read the library refused.
    Outcome refused() const
    {
        // The library's last problem gives the reason; when it has none, a generic reason is used,
        // so the reason is never empty.
        const std::string problem = Printable(LibraryReason::LastProblem());
        return Unavailable(problem.empty() ? "the library cannot read it from this camera" : "the library: " + problem);
    }

    // A success code with empty text also counts as refused.
    Outcome textField(TextRead function)
    {
        std::string text;
        if (function(camera_, text) != 0 || text.empty())
            return refused();
        return Read(Text(text, allocator_));
    }

    Outcome sensorFirmwareVersion()
    {
        std::string text;
        if (KvGetSensorFirmwareVersion(camera_, text) != 0)
            return refused();
        // Unlike textField, an empty answer after a successful call is not a refusal: the
        // boot-data header holds no version, and the reason names that header's version.
        if (text.empty())
            return Unavailable("the boot-data header (version " + std::to_string(KvGetHeaderVersion(camera_)) +
                               ") holds no firmware version");
        return Read(Text(text, allocator_));
    }

    // A version of all 0 or all 255 is what a board without firmware reads, not a version.
    Outcome mcuVersion()
    {
        std::string text;
        if (KvGetQAPUFirmwareVersion(camera_, text) != 0 || text.empty())
            return refused();
        // Only these exact strings are refused, and they are compared as the library formats them.
        if (text == "00.00.00.00" || text == "255.255.255.255")
            return Unavailable("the MCU reads " + text + ", no version: it holds no firmware to name");
        return Read(Text(text, allocator_));
    }

    Outcome mcuTypeOfLoader()
    {
        // Only called while mcu_ is set and the MCU is in recovery. The type is asked along with
        // the state, and KV_MCU_OTHER is treated like a failed call, which falls back to the
        // board's advice.
        KvMcuState state = KvMcuState::NoAnswer;
        KV_MCU_TYPE type = KV_MCU_OTHER;
        if (KvGetMCUState(camera_, state, type) != 0 || type == KV_MCU_OTHER)
            return Unavailable("the board is " + mcu_->advice(StableSelector::Of(entry_)));
        return Read(Text(McuTypeName(type), allocator_));
    }

    Outcome mcuType()
    {
        KV_MCU_TYPE type = KV_MCU_OTHER;
        if (KvGetMCUType(camera_, type) != 0)
            return refused();
        return Read(Text(McuTypeName(type), allocator_));
    }

    Outcome bootDataHeader()
    {
        // A negative version means the library refused. Only versions 2 and 3 have known layouts;
        // any other, such as 255, becomes the reason.
        const int version = KvGetHeaderVersion(camera_);
        if (version < 0)
            return refused();
        if (version == 2) {
            std::unique_ptr<KvHeaderV2> header;
            // Both a failed call and a null header count as refused.
            if (KvGetBootdataHeaderV2(camera_, header) != 0 || !header)
                return refused();
            return Read(HeaderV2Json(*header, allocator_));
        }
        if (version == 3) {
            std::unique_ptr<KvHeaderV3> header;
            if (KvGetBootdataHeaderV3(camera_, header) != 0 || !header)
                return refused();
            return Read(HeaderV3Json(*header, allocator_));
        }
        return Unavailable("the boot-data header has version " + std::to_string(version) +
                           ", whose layout is not known (an erased memory reads 255)");
    }

    Outcome sensorFormat()
    {
        int width = 0;
        int height = 0;
        std::string format;
        if (KvGetSensorFormat(camera_, width, height, format) != 0)
            return refused();
        JsonObject value(allocator_);
        // width and height come through as the library gives them; the format text passes through
        // Printable.
        value.add("width", width).add("height", height).add("format", Printable(format));
        return Read(value.take());
    }

    Outcome workMode()
    {
        KV_SENSOR_MODE mode = STANDBY;
        if (KvGetSensorWorkMode(camera_, mode) != 0)
            return refused();
        return Read(Text(WorkModeName(mode), allocator_));
    }

    Outcome intrinsics()
    {
        KvIntrinsics value;
        if (KvGetIntrinsics(camera_, value) != 0)
            return refused();
        return Read(IntrinsicsJson(value, allocator_));
    }

    // camera_ is a shared copy, but entry_, mcu_ and allocator_ are references, so a FieldReader
    // must not outlive the session, the optional McuState or the document it was given.
    std::shared_ptr<KvCamera> camera_;
    const CameraEntry& entry_;
    const std::optional<McuState>& mcu_;
    Allocator& allocator_;
};

// A string is returned as it is and a bool as "yes"/"no". An int64 is printed in decimal; any
// other number uses %.9g, so 1234.56789012 gives "1234.56789". An array is joined with spaces, so
// [3, 1] gives "3 1".
std::string ScalarText(const rapidjson::Value& value)
{
    if (value.IsString())
        return value.GetString();
    if (value.IsBool())
        return value.GetBool() ? "yes" : "no";
    // Tested before IsNumber so that integers are not printed through %g as doubles.
    if (value.IsInt64())
        return std::to_string(value.GetInt64());
    if (value.IsNumber()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", value.GetDouble());
        return text;
    }
    if (value.IsArray()) {
        std::string text;
        for (const auto& item : value.GetArray())
            text += (text.empty() ? "" : " ") + ScalarText(item);
        return text;
    }
    return "-";  // null: a number the camera holds that is not a number
}

}  // namespace

const std::vector<std::string>& CameraInfo::FieldKeys()
{
    // This order is the reading order, the order of the text rows and the member order of "info".
    // Being static, the returned reference stays valid.
    static const std::vector<std::string> keys = {
        "hardware_id",      "usb_firmware_version", "qapu_firmware_version", "sensor_firmware_version",
        "mcu_type",         "boot_data_header",     "sensor_unique_id",      "sensor_format",
        "sensor_work_mode", "intrinsics"};
    return keys;
}

CameraInfo::CameraInfo(const CameraSession& session)
    : cameraText_(CameraCatalog::Describe(session.entry())), document_(rapidjson::kObjectType)
{
    Allocator& allocator = document_.GetAllocator();
    const CameraEntry& entry = session.entry();
    // What the board MCU runs, for the maker's boards that carry one.
    const bool hasMcu = entry.makerCamera && kvbase::CameraFamily::HasMcuFirmware(entry.productType);
    // Read once and shared with the FieldReader, so the state shown and the fields refused agree.
    const std::optional<McuState> mcu = hasMcu ? McuState::OfCamera(session.camera()) : std::nullopt;
    // A QAPO board's boot-data EEPROM whose header shows a write that did not end.
    const std::optional<std::string> inPart = entry.makerCamera && kvbase::CameraFamily::HasBootData(entry.productType)
                                                  ? BootDataEeprom::Unfinished(session.camera())
                                                  : std::nullopt;
    std::optional<std::string> state = mcu ? std::optional<std::string>(mcu->key()) : std::nullopt;
    std::optional<std::string> needs = mcu ? mcu->needs() : std::nullopt;
    // The advice text appears only when the MCU exists and is not running; a running MCU leaves
    // stateText_ empty.
    if (mcu && mcu->state() != KvMcuState::Running)
        stateText_ = mcu->advice(StableSelector::Of(entry));
    // Checked after the MCU, so an unfinished boot-data write replaces the MCU's state, needs and
    // text.
    if (inPart) {
        state = "boot_data_in_part";
        needs = "boot_data";
        stateText_ = "its boot data are in part (an earlier write did not end): " + *inPart +
                     "; needs the write finished (kavelo firmware upgrade IMAGE " + StableSelector::Of(entry) +
                     ")";
    }
    JsonObject camera(allocator);
    camera.add("index", entry.index)
        .add("name", Printable(entry.name))
        .add("device_node", entry.deviceNode)
        .add("state", state)
        .add("needs", needs);

    rapidjson::Value info(rapidjson::kObjectType);
    rapidjson::Value unavailable(rapidjson::kArrayType);
    // The reader holds references to mcu and to the document's allocator; both live until the loop
    // ends.
    FieldReader reader(session, mcu, allocator);
    for (const std::string& key : FieldKeys()) {
        Outcome outcome = reader.read(key);
        // Kept for every key, read or not, with an empty reason for a read field, so text() can
        // follow the same order.
        fields_.push_back({key, outcome.reason});
        if (outcome.reason.empty()) {
            // rapidjson's AddMember moves outcome.value into the object and leaves the Outcome's
            // value null; the key is copied with the allocator.
            info.AddMember(rapidjson::Value(key.c_str(), allocator), outcome.value, allocator);
            continue;
        }
        JsonObject missing(allocator);
        missing.add("field", key).add("reason", outcome.reason);
        unavailable.PushBack(missing.take(), allocator);
    }
    // Members are added in the order camera, info, unavailable, which is the order they are
    // written out.
    document_.AddMember("camera", camera.take(), allocator);
    document_.AddMember("info", info, allocator);
    document_.AddMember("unavailable", unavailable, allocator);
}

std::string CameraInfo::text() const
{
    TextTable table({"FIELD", "VALUE"});
    table.addRow({"camera", cameraText_});
    if (!stateText_.empty())
        table.addRow({"state", stateText_});
    // The constructor always adds "info", so this lookup cannot miss.
    const rapidjson::Value& info = document_["info"];
    for (const Field& field : fields_) {
        if (!field.reason.empty()) {
            table.addRow({field.key, "unavailable: " + field.reason});
            continue;
        }
        // Present because a field with an empty reason was always added to "info" under its key.
        const rapidjson::Value& value = info[field.key.c_str()];
        // Objects, such as a boot-data header or a sensor format, are spread over indented rows,
        // one per member.
        if (!value.IsObject()) {
            table.addRow({field.key, ScalarText(value)});
            continue;
        }
        // An empty value cell, which the table pads with spaces; the loop below strips them.
        table.addRow({field.key, ""});
        for (const auto& part : value.GetObject())
            table.addRow({std::string("  ") + part.name.GetString(), ScalarText(part.value)});
    }
    // A field with parts has no value of its own: no spaces at the end of its line.
    std::string text = table.render();
    // For each newline, steps back over the spaces before it and erases them. Setting end to start
    // puts it on the newline's new position, so the next search begins after it. Example: "ab
    // \nc" becomes "ab\nc", with end moving from 4 to 2.
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', end + 1)) {
        size_t start = end;
        while (start > 0 && text[start - 1] == ' ')
            --start;
        text.erase(start, end - start);
        end = start;
    }
    return text;
}

}  // namespace kavelo
