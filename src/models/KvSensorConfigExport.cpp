#include "models/KvSensorConfigExport.h"

#include <array>

#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"
#include "base/KvOutputFile.h"
#include "models/KvDecodeRegister.h"
#include "models/KvSensorConfigFormat.h"

namespace {

constexpr const char* kFunction = "ExportSensorConfig";
constexpr uint8_t kRegisterAddressLength = 2;
constexpr uint16_t kRegisterBytes = 2;

struct AddressRange {
    uint16_t first;
    uint16_t last;
};

// Identity, control, IMU control, boot-data header with the on-sensor profile, IMU magnetometer.
constexpr std::array<AddressRange, 5> kMcuRanges = {{
    {0x3000, 0x300A},
    {0x3100, 0x318E},
    {0x5000, 0x503E},
    {0x4000, 0x414E},
    {0x5100, 0x513E},
}};

// Address of the last register a field starting at `address` reaches, 16 bits wide.
uint32_t LastRegister(uint32_t address, const KvDecodeRegister::KvRegisterMatch& match)
{
    const long span = (static_cast<long>(match.bits) - match.msb - 1) / 16 + 1;
    return static_cast<uint16_t>(address + 2 * span);
}

// Appends a record per register to `file` until a read fails; -1 then, with the records before it.
int ReadRecords(KvKaveloCamera& camera, std::string& file, const std::vector<KvSensorConfigExport::RegisterRead>& registers)
{
    for (const auto& read : registers) {
        std::array<uint8_t, kRegisterBytes> value{};
        if (camera.GenericI2CRead(read.device, kRegisterAddressLength, read.address, kRegisterBytes, value.data()) < 0)
            return -1;
        const std::array<char, 4> record = {static_cast<char>(read.address & 0xFF), static_cast<char>(read.address >> 8),
                                            static_cast<char>(value[0]), static_cast<char>(value[1])};
        file.append(record.data(), record.size());
    }
    return 0;
}

} // namespace

std::vector<KvSensorConfigExport::RegisterRead> KvSensorConfigExport::McuBoardRegisters(uint8_t mcu)
{
    std::vector<RegisterRead> registers;
    for (const AddressRange& range : kMcuRanges) {
        for (uint32_t address = range.first; address <= range.last; address += 2)
            registers.push_back({mcu, static_cast<uint16_t>(address)});
    }
    return registers;
}

std::vector<KvSensorConfigExport::RegisterRead> KvSensorConfigExport::QapoBoardRegisters(uint8_t eeprom, uint8_t isp)
{
    KvDecodeRegister::RegisterIndex index;
    KvDecodeRegister::BuildRegisterIndex(index, KvDecodeRegister::QapoTableSet());
    std::vector<RegisterRead> registers;
    for (const auto& [address, matches] : index) {
        const KvDecodeRegister::KvRegisterMatch* widest = &matches.front();
        for (const auto& match : matches) {
            if (match.bits > widest->bits)
                widest = &match;
        }
        const uint8_t device = widest->tableName == "ISPHeader" ? eeprom : isp;
        const uint32_t last = LastRegister(address, *widest);
        for (uint32_t reg = address; reg <= last; reg += 2)
            registers.push_back({device, static_cast<uint16_t>(reg)});
    }
    return registers;
}

int KvSensorConfigExport::Write(KvKaveloCamera& camera, const std::string& path,
                                const std::vector<RegisterRead>& registers)
{
    // Without a channel to the board no register can be read: the file at the path stays as it is.
    if (!camera.GetControl()) {
        KvLogger::error("[{}][{}] {} is not open: no channel to the board.", kFunction, __LINE__,
                        camera.GetCameraInfo().productName);
        return -1;
    }
    KvOutputFile file(path, KvOutputFile::Create::kYes);
    if (!file.IsOpen() || !file.Truncate()) {
        KvLogger::error("[{}][{}] Fail to write the sensor binary config file. Please ensure the config path is "
                        "correct.",
                        kFunction, __LINE__);
        return -1;
    }
    // The file is written once the reads are done, or have failed: the records read so far stay.
    try {
        std::string bytes = KvSensorConfigFormat::MakeHeader(camera.GetCameraInfo().productName);
        const int result = ReadRecords(camera, bytes, registers);
        if (!file.Write(bytes.data(), bytes.size())) {
            KvLogger::error("[{}][{}] Fail to write binary file.", kFunction, __LINE__);
            return -1;
        }
        file.Close();
        return result;
    } catch (const std::exception&) {
        KvLogger::error("[{}][{}] Fail to write binary file.", kFunction, __LINE__);
        return -1;
    }
}
