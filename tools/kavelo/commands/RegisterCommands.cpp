/*
 * Builds the `register read|write` commands for three targets: a device on the camera's I2C bus,
 * the AP1302, and a sensor behind it. A RegisterRequest holds the arguments as typed. Judge turns
 * it into a RegisterAccess with range-checked numbers before the camera is opened, and
 * RequireReachable then checks the opened camera. The I2C path moves every value in one library
 * transfer. The AP1302 and sensor paths call the library once per 16-bit register, at addresses
 * two apart. Results print as hex text or as one JSON document, and each subcommand owns its own
 * request, shared with its callback.
 */
#include "commands/RegisterCommands.h"


#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/CommandError.h"
#include "output/JsonObject.h"
#include "PrintableText.h"
#include "output/LibraryReason.h"
#include "program/NumberText.h"
#include "program/Question.h"
#include "camera/RegisterNumber.h"

namespace kavelo {

namespace {

enum class Target { I2c, Ap1302, Sensor };

// What the command line asked, as typed; numbers are judged before the camera is opened.
struct RegisterRequest {
    Target target = Target::I2c;
    bool write = false;
    std::string device;  // i2c: the 7-bit address
    std::string sensor;  // sensor: the sensor's id behind the AP1302
    std::string reg;
    std::vector<std::string> values;  // write
    // Applies to i2c only. Judge forces 2 for the other targets.
    int registerLength = 2;           // i2c: --reg-len
    // Applies to i2c only. Judge forces 2 for the AP1302 and sensor targets.
    int width = 1;                    // i2c: --width; the AP1302 and its sensors have 16-bit registers
    // Kept as text so that Judge can parse and bound it with the other numbers.
    std::string count = "1";          // read: -n
    bool yes = false;                 // write: -y
};

// The same, judged: every number fits where it goes.
struct RegisterAccess {
    Target target = Target::I2c;
    std::optional<uint8_t> device;
    std::optional<uint16_t> sensor;
    int registerLength = 2;
    uint32_t reg = 0;
    int width = 2;
    // For a write this is the number of values; for a read it comes from -n.
    size_t count = 1;
    std::vector<uint64_t> values;
};

// The names match the subcommand names and the JSON "target" field. The trailing return is reached
// only for a value outside the enum.
const char* TargetName(Target target)
{
    switch (target) {
    case Target::I2c:
        return "i2c";
    case Target::Ap1302:
        return "ap1302";
    case Target::Sensor:
        return "sensor";
    }
    return "";
}

// "register 0x3000 of I2C device 0x48", "AP1302 register 0x601a", "register 0x3000 of sensor 0x20".
std::string Where(const RegisterAccess& access, uint32_t reg)
{
    switch (access.target) {
    case Target::I2c:
        return "register " + RegisterNumber::Hex(reg, access.registerLength) + " of I2C device " +
               RegisterNumber::Hex(*access.device, 1);
    case Target::Ap1302:
        return "AP1302 register " + RegisterNumber::Hex(reg, 2);
    case Target::Sensor:
        return "register " + RegisterNumber::Hex(reg, 2) + " of sensor " + RegisterNumber::Hex(*access.sensor, 1) +
               " behind the AP1302";
    }
    return "";
}

// The registers of the AP1302 and its sensors are 16 bits wide with 16-bit addresses, two apart;
// N of them from `reg` must stay inside that space.
void CheckRegisterSpan(const RegisterAccess& access, const std::string& text)
{
    // An i2c run is bounded by the transfer limit in Judge instead. A single register is already
    // bounded by Judge's register check.
    if (access.target == Target::I2c || access.count <= 1)
        return;
    // Computed in 64 bits so that a count of up to 0xFFFF cannot wrap. Example: from 0xFFFC, 2
    // registers end at 0xFFFE and pass, while 3 end at 0x10000 and are refused.
    const uint64_t last = access.reg + 2 * (static_cast<uint64_t>(access.count) - 1);
    if (last > 0xFFFF)
        throw CommandError(kExitRefused, std::to_string(access.count) + " registers from " + text +
                                             " go beyond 0xffff; nothing was sent to the camera");
}

// Parses device, sensor, register, values, then count, in that order; the first bad number throws.
// Nothing here opens the camera, so every refusal leaves it untouched.
RegisterAccess Judge(const RegisterRequest& request)
{
    RegisterAccess access;
    access.target = request.target;
    if (request.target == Target::I2c) {
        access.device = static_cast<uint8_t>(
            RegisterNumber::ParseAtMost("the device address", request.device, 0x7F, "a 7-bit I2C address"));
        access.registerLength = request.registerLength;
        access.width = request.width;
    } else {
        // The AP1302 and its sensors always use 2-byte addresses and 16-bit values, whatever the
        // request holds.
        access.registerLength = 2;
        access.width = 2;
    }
    if (request.target == Target::Sensor)
        access.sensor = static_cast<uint16_t>(
            RegisterNumber::ParseAtMost("the sensor id", request.sensor, 0xFF, "a sensor id of one byte"));
    const std::string length = std::to_string(access.registerLength) + "-byte register address";
    // The register's bound follows the address length, so --reg-len 1 admits a smaller register
    // than the default 2.
    access.reg = static_cast<uint32_t>(RegisterNumber::ParseAtMost(
        "the register", request.reg, RegisterNumber::MaximumOf(access.registerLength),
        access.target == Target::I2c ? "a " + length + " (--reg-len " + std::to_string(access.registerLength) + ")"
                                     : "a 16-bit register address"));

    // Only used in the error message, e.g. "a 16-bit register (--width 2)" for i2c or "a 16-bit
    // register" otherwise.
    const std::string valueLimit = std::to_string(8 * access.width) + "-bit register" +
                                   (access.target == Target::I2c ? " (--width " + std::to_string(access.width) + ")" : "");
    for (const std::string& text : request.values)
        access.values.push_back(
            RegisterNumber::ParseAtMost("the value", text, RegisterNumber::MaximumOf(access.width), "a " + valueLimit));
    // A write's count is its number of values. A read parses -n, with 0xFFFF as the ceiling.
    if (request.write)
        access.count = access.values.size();
    else
        access.count = RegisterNumber::ParseAtMost("the count", request.count, 0xFFFF, "a count of registers");
    // VALUE is required, so a write always has at least one value; a zero count can only come from
    // -n 0.
    if (access.count == 0)
        throw CommandError(kExitRefused, "the count must be at least 1");
    // One I2C transfer carries at most 65535 bytes.
    if (access.target == Target::I2c && access.count * access.width > 0xFFFF)
        throw CommandError(kExitRefused, "one I2C transfer carries at most 65535 bytes, not " +
                                             std::to_string(access.count * access.width));
    // Passes the register as typed, so the message shows the user's own spelling.
    CheckRegisterSpan(access, request.reg);
    return access;
}

// Refuses, before it is touched, a camera that is not one of the maker's, and an access its
// transport cannot carry: a USB camera's I2C tunnel states register addresses in 1 or 2 bytes.
void RequireReachable(const CameraSession& session, const RegisterAccess& access)
{
    // Runs after the camera is opened but before any transfer. It is the only check that needs the
    // catalog entry.
    const CameraEntry& entry = session.entry();
    if (!entry.makerCamera)
        throw CommandError(kExitRefused, "camera " + CameraCatalog::Describe(entry) +
                                             " is not one of the maker's cameras: it has no register access");
    if (access.target == Target::I2c && entry.interfaceType == INTERFACE_USB && access.registerLength > 2)
        throw CommandError(kExitRefused, "the I2C tunnel of a USB camera carries register addresses of 1 or 2 "
                                         "bytes, not " + std::to_string(access.registerLength) +
                                             " (--reg-len); nothing was sent to the camera");
}

std::string Bytes(size_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The library's last problem is read inside the throw, right after the failing call. When the
// library gives no reason, a hint about the tunnel's transfer size is added instead.
std::string TransferReason()
{
    const std::string problem = LibraryReason::LastProblem();
    return problem.empty() ? " (the library gave no reason; one transfer of a USB camera's I2C tunnel carries at "
                             "most 250 data bytes)"
                           : " (the library: " + problem + ")";
}

std::vector<uint64_t> ReadI2c(const CameraSession& session, const RegisterAccess& access)
{
    // The size fits the uint16_t cast below, because Judge capped count × width at 65535.
    std::vector<uint8_t> bytes(access.count * access.width);
    if (KvGenericI2CRead(session.camera(), *access.device, static_cast<uint8_t>(access.registerLength), access.reg,
                         static_cast<uint16_t>(bytes.size()), bytes.data()) != 0)
        throw CommandError(kExitFailed, "cannot read " + Bytes(bytes.size()) + " at " +
                                            Where(access, access.reg) + TransferReason());
    std::vector<uint64_t> values;
    // Regroups the bytes into values of `width` bytes, most significant first. Example: width 2
    // and bytes 01 90 give 0x0190 = 400.
    for (size_t i = 0; i < access.count; ++i) {
        uint64_t value = 0;
        for (int b = 0; b < access.width; ++b)
            value = (value << 8) | bytes[i * access.width + b];
        values.push_back(value);
    }
    return values;
}

std::vector<uint64_t> ReadWords(const CameraSession& session, const RegisterAccess& access)
{
    std::vector<uint64_t> values;
    for (size_t i = 0; i < access.count; ++i) {
        // Registers are two addresses apart. CheckRegisterSpan keeps the last one within 16 bits,
        // so the uint16_t cast keeps the address.
        const uint32_t reg = access.reg + 2 * static_cast<uint32_t>(i);
        uint16_t value = 0;
        const int result = access.target == Target::Ap1302
                               ? KvAP1302I2CRead(session.camera(), static_cast<uint16_t>(reg), value)
                               : KvAP1302SensorRegisterRead(session.camera(), *access.sensor,
                                                            static_cast<uint16_t>(reg), value);
        // The first failure throws, and any values already read are dropped.
        if (result != 0)
            throw CommandError(kExitFailed, "cannot read " + Where(access, reg) + TransferReason());
        values.push_back(value);
    }
    return values;
}

// The values as one I2C write of `width` bytes each, most significant first.
void WriteI2c(const CameraSession& session, const RegisterAccess& access)
{
    // Example: value 400 with width 2 becomes 0x01, 0x90. The values 0x01 0x90 with width 1 give
    // the same two bytes.
    std::vector<uint8_t> bytes;
    for (uint64_t value : access.values)
        for (int b = access.width - 1; b >= 0; --b)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * b)));
    if (KvGenericI2CWrite(session.camera(), *access.device, static_cast<uint8_t>(access.registerLength), access.reg,
                          static_cast<uint16_t>(bytes.size()), bytes.data()) != 0)
        throw CommandError(kExitFailed, "cannot write " + Bytes(bytes.size()) + " at " +
                                            Where(access, access.reg) + TransferReason());
}

void WriteWords(const CameraSession& session, const RegisterAccess& access)
{
    for (size_t i = 0; i < access.values.size(); ++i) {
        const uint32_t reg = access.reg + 2 * static_cast<uint32_t>(i);
        // Judge bounded each value to the 16-bit width, so this cast keeps it whole.
        const auto value = static_cast<uint16_t>(access.values[i]);
        const int result = access.target == Target::Ap1302
                               ? KvAP1302I2CWrite(session.camera(), static_cast<uint16_t>(reg), value)
                               : KvAP1302SensorRegisterWrite(session.camera(), *access.sensor,
                                                             static_cast<uint16_t>(reg), value);
        // Writes are not undone. The message says how many registers before the failing one were
        // already written.
        if (result != 0)
            throw CommandError(kExitFailed, "cannot write " + RegisterNumber::Hex(value, 2) + " to " + Where(access, reg) +
                                                TransferReason() +
                                                (i > 0 ? "; the " + std::to_string(i) + " registers before it were written"
                                                       : ""));
    }
}

// Space-separated hex, each value shown at the access's width.
std::string ValuesText(const RegisterAccess& access, const std::vector<uint64_t>& values)
{
    std::string text;
    for (uint64_t value : values)
        text += (text.empty() ? "" : " ") + RegisterNumber::Hex(value, access.width);
    return text;
}

// The JSON answer carries the values as numbers, plus every field needed to repeat the access:
// target, device, sensor, register length, register and width.
rapidjson::Document AccessJson(const CameraEntry& camera, const RegisterAccess& access, const std::vector<uint64_t>& values)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject identity(allocator);
    identity.add("index", camera.index).add("name", Printable(camera.name)).add("device_node", camera.deviceNode);
    rapidjson::Value list(rapidjson::kArrayType);
    for (uint64_t value : values)
        list.PushBack(rapidjson::Value(value), allocator);
    JsonObject answer(allocator);
    answer.add("camera", identity.take())
        .add("target", TargetName(access.target))
        .add("device", access.device ? std::optional<int64_t>(*access.device) : std::nullopt)
        .add("sensor", access.sensor ? std::optional<int64_t>(*access.sensor) : std::nullopt)
        .add("register_length", access.registerLength)
        .add("register", static_cast<int64_t>(access.reg))
        .add("width", access.width)
        .add("values", std::move(list));
    rapidjson::Value object = answer.take();
    static_cast<rapidjson::Value&>(document).Swap(object);
    return document;
}

void PrintValues(Context& context, const CameraEntry& camera, const RegisterAccess& access,
                 const std::vector<uint64_t>& values, bool written)
{
    // JSON output ignores `written`, so a read and a write produce the same document shape.
    if (context.json()) {
        context.output().printJson(AccessJson(camera, access, values));
        return;
    }
    if (written)
        context.output().print("wrote " + ValuesText(access, values) + " to " + Where(access, access.reg) + " of " +
                               CameraCatalog::Describe(camera) + "\n");
    else
        context.output().print(ValuesText(access, values) + "\n");
}

// Order: judge the numbers, open the camera, check reachability, transfer, print. Each step runs
// only if the previous one succeeded.
void Read(Context& context, const RegisterRequest& request)
{
    const RegisterAccess access = Judge(request);
    const std::unique_ptr<CameraSession> session = context.openCamera();
    RequireReachable(*session, access);
    const std::vector<uint64_t> values =
        access.target == Target::I2c ? ReadI2c(*session, access) : ReadWords(*session, access);
    PrintValues(context, session->entry(), access, values, false);
}

void Write(Context& context, const RegisterRequest& request)
{
    const RegisterAccess access = Judge(request);
    // The terminal check comes before the camera is opened, so a script without -y fails with the
    // usage status and touches nothing.
    if (!request.yes && !Question::TerminalPresent())
        throw CommandError(kExitUsage, "a register write needs -y/--yes when no terminal can ask; nothing was "
                                       "written");
    const std::unique_ptr<CameraSession> session = context.openCamera();
    RequireReachable(*session, access);
    // The question is asked after the camera is opened so that it can name the camera. Answering
    // no is kExitRefused.
    if (!request.yes)
        if (!Question::AskYesNo("Write " + ValuesText(access, access.values) + " to " + Where(access, access.reg) +
                                " of " + CameraCatalog::Describe(session->entry()) + "?"))
            throw CommandError(kExitRefused, "not written");
    if (access.target == Target::I2c)
        WriteI2c(*session, access);
    else
        WriteWords(*session, access);
    PrintValues(context, session->entry(), access, access.values, true);
}

// One row per target, holding the help text and examples for its read and write subcommands.
struct TargetCommand {
    Target target;
    const char* name;
    const char* readDescription;
    std::vector<std::string> readExamples;
    const char* writeDescription;
    std::vector<std::string> writeExamples;
};

// Built once on first call and reused for every registration.
const std::vector<TargetCommand>& TargetCommands()
{
    static const std::vector<TargetCommand> commands = {
        {Target::I2c, "i2c", "Read bytes (or --width words) of a device on the camera's I2C bus",
         {"kavelo register read i2c 0x48 0x3000 -n 4", "kavelo register read i2c 0x48 0x3008 --width 2 --json"},
         "Write values into a device on the camera's I2C bus, in one transfer",
         {"kavelo register write i2c 0x48 0x3108 0x01 0x90 -y", "kavelo register write i2c 0x48 0x3108 400 --width 2 -y"}},
        {Target::Ap1302, "ap1302", "Read 16-bit registers of the camera's AP1302",
         {"kavelo register read ap1302 0x0000", "kavelo register read ap1302 0x60a0 -n 7 --json"},
         "Write 16-bit registers of the camera's AP1302 (several values: registers two apart)",
         {"kavelo register write ap1302 0x601a 0x0380 -y"}},
        {Target::Sensor, "sensor", "Read 16-bit registers of a sensor behind the AP1302, by its id",
         {"kavelo register read sensor 0x20 0x3000", "kavelo register read sensor 0x20 0x34c0 -n 8 --json"},
         "Write 16-bit registers of a sensor behind the AP1302",
         {"kavelo register write sensor 0x20 0x304c 0x0100 -y"}},
    };
    return commands;
}

// CLI11 binds positionals in the order they are added, so the order is DEVICE or SENSOR, then
// REGISTER, and then VALUE, which the caller adds afterwards for writes. --reg-len and --width
// exist only on the i2c commands.
void AddAddressArguments(CLI::App& command, RegisterRequest& request)
{
    if (request.target == Target::I2c) {
        command.add_option("DEVICE", request.device, "The device's 7-bit I2C address (0x48 or 72)")->required();
        NumberText::Bound(command.add_option("--reg-len", request.registerLength,
                                             "Bytes of register address: 1, 2 or 4 (default 2)"),
                          1, 4)
            ->check(CLI::IsMember({1, 2, 4}));
        NumberText::Bound(command.add_option("--width", request.width,
                                             "Bytes per value, most significant first: 1, 2 or 4 (default 1)"),
                          1, 4)
            ->check(CLI::IsMember({1, 2, 4}));
    }
    if (request.target == Target::Sensor)
        command.add_option("SENSOR", request.sensor, "The sensor's id behind the AP1302 (0x20, 0x6c, 0x6e)")->required();
    command.add_option("REGISTER", request.reg, "The (first) register, 0x3000 or 12288")->required();
}

}  // namespace

// `register` has `read` and `write` below it, and each of the three requires exactly one
// subcommand. Both `read` and `write` get one leaf per target.
void AddRegisterCommands(CLI::App& app, Context& context)
{
    Command* registers = context.addCommand(
        app, "register", "Read and write registers of the maker's cameras: I2C devices, the AP1302, its sensors",
        {"kavelo register read ap1302 0x0000", "kavelo register write i2c 0x48 0x3108 0x01 0x90 -y"}, {});
    registers->details("The registers of the maker's cameras. Numbers are hexadecimal with 0x or decimal (010 "
                       "is ten). Every number is judged before the camera is opened: a malformed one is status "
                       "2; an address beyond 7 bits, a register beyond its length, a value wider than its "
                       "registers is status 4 and nothing is sent.\n\n"
                       "register read i2c DEVICE REGISTER [--reg-len 1|2|4] [--width 1|2|4] [-n N]	N values "
                       "(default 1) of a device on the camera's I2C bus, from REGISTER on, in one transfer.\n\n"
                       "register read ap1302 REGISTER [-n N]	16-bit registers of the AP1302, two apart.\n\n"
                       "register read sensor SENSOR REGISTER [-n N]	16-bit registers of the sensor with that id "
                       "behind the AP1302.\n\n"
                       "register write i2c DEVICE REGISTER VALUE... [--reg-len 1|2|4] [--width 1|2|4] "
                       "-y|--yes	The values to a device on the camera's I2C bus, from REGISTER on, in one "
                       "transfer.\n\n"
                       "register write ap1302 REGISTER VALUE... -y|--yes	16-bit values to registers of the "
                       "AP1302, two apart (register write ap1302 0x601a 0x0380 -y).\n\n"
                       "register write sensor SENSOR REGISTER VALUE... -y|--yes	16-bit values to registers of "
                       "the sensor with that id behind the AP1302, two apart (register write sensor 0x20 0x304c "
                       "0x0100 -y).\n\n"
                       "A write without -y or --yes asks on a terminal (no is status 4) and is refused "
                       "otherwise (status 2, nothing written).");
    registers->require_subcommand(1);
    CLI::App* read = context.addCommand(*registers, "read", "Read registers and print their values",
                                        {"kavelo register read i2c 0x48 0x3000 -n 4", "kavelo register read sensor 0x20 0x3000"},
                                        {});
    read->require_subcommand(1);
    CLI::App* write = context.addCommand(*registers, "write", "Write registers (needs -y)",
                                         {"kavelo register write ap1302 0x601a 0x0380 -y"}, {});
    write->require_subcommand(1);

    for (const TargetCommand& target : TargetCommands()) {
        // Each leaf gets its own shared request. The callback's copy of the pointer keeps it alive
        // after this function returns, and the options write into that same object.
        auto readRequest = std::make_shared<RegisterRequest>();
        readRequest->target = target.target;
        CLI::App* reader = context.addCommand(*read, target.name, target.readDescription, target.readExamples,
                                              [&context, readRequest] { Read(context, *readRequest); });
        AddAddressArguments(*reader, *readRequest);
        reader->add_option("-n,--count", readRequest->count,
                           target.target == Target::I2c ? "Values to read from the register on (default 1)"
                                                        : "Registers to read, two apart (default 1)")
            ->type_name("N");
        context.addCameraOption(*reader);

        auto writeRequest = std::make_shared<RegisterRequest>();
        writeRequest->target = target.target;
        // Marking the request as a write makes Judge take the count from the values instead of -n.
        writeRequest->write = true;
        CLI::App* writer = context.addCommand(*write, target.name, target.writeDescription, target.writeExamples,
                                              [&context, writeRequest] { Write(context, *writeRequest); });
        AddAddressArguments(*writer, *writeRequest);
        // VALUE is required, so a write always has at least one value.
        writer->add_option("VALUE", writeRequest->values, "The values to write, 0x0380 or 896")->required();
        writer->add_flag("-y,--yes", writeRequest->yes, "Write without asking (needed without a terminal)");
        context.addCameraOption(*writer);
    }
}

}  // namespace kavelo
