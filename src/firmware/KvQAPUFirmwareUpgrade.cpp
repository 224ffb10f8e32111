/*
 * Drives QAPU MCU firmware work for one camera. An image is judged through KvQAPUFirmwareImage,
 * and Adopt copies its bytes, header and record addresses into members. The board's MCU type comes
 * from its type register or from a recovery probe, and the flashing itself goes to a TI or NXP
 * client built from those members. deviceMcuType is cached and re-read only while it is
 * kMcuUnknown. The members must be set before NewTIClient or NewNXPClient runs, and CleanSensorFW
 * uses a client left by an earlier upgrade or flash.
 */
#include "firmware/KvQAPUFirmwareUpgrade.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "camera/KvKaveloCamera.h"
#include "firmware/KvMD5.h"
#include "firmware/KvMcuRecoveryProbe.h"
#include "firmware/KvQAPUFirmwareImage.h"
#include "firmware/KvQAPUFlashLayout.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSharedTables.h"
#include "foundation/KvSleep.h"
#include "models/KvMcuRegisters.h"

namespace {

constexpr uint16_t kCheckRegister = 0x3006;
constexpr uint16_t kChipIdRegister = 0x3008;
constexpr uint16_t kCustomIdRegister = 0x300A;
constexpr uint16_t kIntrinsicsRegister = 0x4800;
constexpr size_t kIntrinsicsBytes = 40;
constexpr uint8_t kImuAddress = 0x6A;
constexpr uint8_t kImuIdRegister = 0x0F;
constexpr uint8_t kImuId = 0x22;
// With a 500 ms start and 200 ms after each unanswered poll, RunSensorCheck gives up after about
// 0.5 + 19 × 0.2 = 4.3 s.
constexpr int kCheckPolls = 19;
constexpr uint32_t kCheckStartUs = 500000;
constexpr uint32_t kCheckPollUs = 200000;

// Copies the bit pattern rather than converting the value, so floats go to the device exactly as
// stored.
uint32_t FloatBits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits)
{
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Example: bytes 3F 80 00 00 give 0x3F800000, which BitsFloat turns into 1.0f.
uint32_t BigEndian32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

void PutBigEndian32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

KvQAPUFirmwareUpgrade::KvQAPUFirmwareUpgrade(KvKaveloCamera* camera, uint8_t mcuAddress)
    : camera(camera), mcuAddress(mcuAddress)
{
}

// Takes the MCU's I2C address from KvMcuRegisters for this camera.
KvQAPUFirmwareUpgrade::KvQAPUFirmwareUpgrade(KvKaveloCamera* camera)
    : KvQAPUFirmwareUpgrade(camera, KvMcuRegisters(camera).DeviceAddress())
{
}

KvQAPUFirmwareUpgrade::~KvQAPUFirmwareUpgrade()
{
    nxpClient.reset();
    tiClient.reset();
}

// Each call replaces the previous TI client and hands it the members as they stand, so Adopt and
// imageMcuType must already be set. The NXP client below gets the same members except entryPath.
KvQAPUTIFirmwareUpgrade& KvQAPUFirmwareUpgrade::NewTIClient()
{
    tiClient = std::make_unique<KvQAPUTIFirmwareUpgrade>(camera, mcuAddress, image, header, productAddress,
                                                         productLength, calibrationAddress, calibrationLength,
                                                         entryPath, imageMcuType);
    return *tiClient;
}

KvQAPUNXPFirmwareUpgrade& KvQAPUFirmwareUpgrade::NewNXPClient()
{
    nxpClient = std::make_unique<KvQAPUNXPFirmwareUpgrade>(camera, mcuAddress, image, header, productAddress,
                                                           productLength, calibrationAddress, calibrationLength,
                                                           imageMcuType);
    return *nxpClient;
}

bool KvQAPUFirmwareUpgrade::HasChannel(const char* who) const
{
    if (camera->GetControl())
        return true;
    KvLogger::error("[{}][{}] {} is not open: no channel to the board.", who, __LINE__,
                    camera->GetCameraInfo().productName);
    return false;
}

// Once set, the type is reused without touching the board. A failed register read leaves
// deviceMcuType unknown and returns false. A readable register can also yield KV_MCU_OTHER, which
// counts as identified; later steps must then turn it away.
bool KvQAPUFirmwareUpgrade::IdentifyDevice(const char* who)
{
    if (deviceMcuType != kMcuUnknown)
        return true;
    // A board whose application does not answer with its type and version is asked which boot
    // loader holds it; the section is written through that loader.
    KV_MCU_TYPE type = KV_MCU_OTHER;
    const KvMcuState state = KvMcuRecoveryProbe(camera).State(type);
    if (state != KvMcuState::NoAnswer) {
        deviceMcuType = type;
        return true;
    }
    if (GetMCUType(deviceMcuType) == 0)
        return true;  // a board of another kind, as it names itself
    KvLogger::error("[{}][{}] Failed to identify device.", who, __LINE__);
    return false;
}

KV_MCU_TYPE KvQAPUFirmwareUpgrade::ReadImage(const std::string& path, KvQAPUFirmwareImage& reader)
{
    if (reader.Load(path) != 0)
        return KV_MCU_OTHER;
    LogProductRecord(reader);
    return reader.McuType();
}

// An absent record is logged at error level with its default zero address and length. All callers
// log under the "GetBootdataMCUType" tag.
void KvQAPUFirmwareUpgrade::LogProductRecord(const KvQAPUFirmwareImage& reader)
{
    const auto& product = reader.Product();
    if (product.present)
        KvLogger::debug("[{}][{}] Product address: 0x{:04x}, Product length: 0x{:04x}", "GetBootdataMCUType",
                        __LINE__, product.address, product.length);
    else
        KvLogger::error("[{}][{}] Product address: 0x{:04x}, Product length: 0x{:04x}", "GetBootdataMCUType",
                        __LINE__, product.address, product.length);
}

// Sets neither imageMcuType nor deviceMcuType; callers that go on to flash set imageMcuType
// themselves.
void KvQAPUFirmwareUpgrade::Adopt(const KvQAPUFirmwareImage& reader)
{
    image = reader.Bytes();
    header = reader.Header();
    productAddress = reader.Product().address;
    productLength = reader.Product().length;
    calibrationAddress = reader.Calibration().address;
    calibrationLength = reader.Calibration().length;
}

int KvQAPUFirmwareUpgrade::GetBootdataMCUType(std::string path)
{
    KvQAPUFirmwareImage reader;
    const KV_MCU_TYPE type = ReadImage(path, reader);
    // A refused image was cleared by Load, so only a loaded image replaces the adopted one; the
    // returned type is still KV_MCU_OTHER for a refused file.
    if (!reader.Bytes().empty())
        Adopt(reader);
    return type;
}

int KvQAPUFirmwareUpgrade::GetMCUType(KV_MCU_TYPE& type)
{
    std::array<uint8_t, 2> bytes{};
    if (KvMcuRegisters(camera).Read(KvMcuRegisters::kMcuTypeRegister, bytes.size(), bytes.data()) != 0)
        return -1;
    // Only the second byte counts: 0 is TI, 1 is NXP, anything else is other. On a failed read,
    // `type` is left as it was.
    type = bytes[1] == 0 ? KV_MCU_TI : bytes[1] == 1 ? KV_MCU_NXP : KV_MCU_OTHER;
    return 0;
}

int KvQAPUFirmwareUpgrade::GetQAPUFirmwareVersion(std::string& version)
{
    std::array<uint8_t, 4> bytes{};
    if (KvMcuRegisters(camera).Read(KvMcuRegisters::kVersionRegister, bytes.size(), bytes.data()) != 0)
        bytes.fill(0);
    version = VersionText(bytes.data());
    return 0;
}

void KvQAPUFirmwareUpgrade::LogImage() const
{
    KvLogger::info("[{}][{}] Bin Version: {}.{}.{}.{}", "UpgradeSensorFW", __LINE__, header.version[0],
                   header.version[1], header.version[2], header.version[3]);
    KvLogger::info("[{}][{}] Control Addr: 0x{:08x}, Len: 0x{:08x}", "UpgradeSensorFW", __LINE__,
                   header.controlAddress, header.controlLength);
    KvLogger::info("[{}][{}] Bootdata Addr: 0x{:08x}, Len: 0x{:08x}", "UpgradeSensorFW", __LINE__,
                   header.bootDataAddress, header.bootDataLength);
    // A record at address 0 is treated as absent and not logged.
    if (productAddress != 0)
        KvLogger::info("[{}][{}] Product Info Addr: 0x{:08x}, Len: 0x{:08x}", "UpgradeSensorFW", __LINE__,
                       productAddress, productLength);
    if (calibrationAddress != 0)
        KvLogger::info("[{}][{}] Calibration Addr: 0x{:08x}, Len: 0x{:08x}", "UpgradeSensorFW", __LINE__,
                       calibrationAddress, calibrationLength);
}

namespace {

// The verdict on an image `loaded` (0) or not into `reader`.
KvQAPUFirmwareUpgrade::ImageVerdict Judge(int loaded, KvQAPUFirmwareImage& reader, std::string& problem)
{
    using Verdict = KvQAPUFirmwareUpgrade::ImageVerdict;
    problem.clear();
    if (loaded != 0 || reader.McuType() == KV_MCU_OTHER) {
        // An image that cannot be read has no type either; its own refusal says why.
        problem = reader.Problem().empty() ? "Failed to detect firmware type from image." : reader.Problem();
        return Verdict::NoType;
    }
    // Reached only with a TI or NXP type, since KV_MCU_OTHER returned NoType above.
    if (reader.Check(*KvQAPUFlashLayout::For(reader.McuType())) != 0) {
        problem = reader.Problem();
        return Verdict::Unsuited;
    }
    return Verdict::Taken;
}

}  // namespace

KvQAPUFirmwareUpgrade::ImageVerdict KvQAPUFirmwareUpgrade::JudgeFirmwareImage(const std::string& path,
                                                                             KvQAPUFirmwareImage& reader,
                                                                             std::string& problem)
{
    return Judge(reader.Load(path), reader, problem);
}

KvQAPUFirmwareUpgrade::ImageVerdict KvQAPUFirmwareUpgrade::JudgeFirmwareImageData(const std::vector<uint8_t>& bytes,
                                                                                 KvQAPUFirmwareImage& reader,
                                                                                 std::string& problem)
{
    return Judge(reader.Take(bytes), reader, problem);
}

std::string KvQAPUFirmwareUpgrade::VersionText(const uint8_t* bytes)
{
    return fmt::format("{:02d}.{:02d}.{:02d}.{:02d}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

int KvQAPUFirmwareUpgrade::UpgradeSensorFW(std::string path, Progress progress)
{
    // The image is read once and checked against its MCU's flash before anything reaches the
    // board; a refused image leaves the upgrader as it was.
    KvQAPUFirmwareImage reader;
    std::string problem;
    const ImageVerdict verdict = JudgeFirmwareImage(path, reader, problem);
    return UpgradeFrom(reader, verdict, progress);
}

int KvQAPUFirmwareUpgrade::UpgradeSensorFWFromFile(KvInputFile& file, const std::string& path, Progress progress)
{
    KvQAPUFirmwareImage reader;
    std::string problem;
    const ImageVerdict verdict =
        Judge(reader.Load(file, path, KvQAPUFlashLayout::LargestImage()), reader, problem);
    return UpgradeFrom(reader, verdict, progress);
}

int KvQAPUFirmwareUpgrade::UpgradeSensorFWFromData(const std::vector<uint8_t>& bytes, Progress progress)
{
    KvQAPUFirmwareImage reader;
    std::string problem;
    const ImageVerdict verdict = JudgeFirmwareImageData(bytes, reader, problem);
    return UpgradeFrom(reader, verdict, progress);
}

// Judges the image like UpgradeFrom, but returns KV_UPGRADE_INVALID_FIRMWARE without logging. It
// follows the same TI-then-NXP fallback and reports through `same` whether the board holds this
// image.
int KvQAPUFirmwareUpgrade::VerifySensorFWFromData(const std::vector<uint8_t>& bytes, bool& same)
{
    KvQAPUFirmwareImage reader;
    std::string problem;
    if (JudgeFirmwareImageData(bytes, reader, problem) != ImageVerdict::Taken)
        return KV_UPGRADE_INVALID_FIRMWARE;
    Adopt(reader);
    imageMcuType = reader.McuType();
    if (!HasChannel("VerifySensorFW"))
        return KV_UPGRADE_OTHER_ERROR;
    const bool recovery = DetectRecovery();
    if (deviceMcuType == KV_MCU_TI) {
        const int result = NewTIClient().VerifyFirmwareRevA(recovery, same);
        // Only a failed switch into the TI loader, and only in recovery, moves on to NXP. The
        // switch to NXP persists in deviceMcuType for later calls.
        if (result != KV_UPGRADE_BSL_SWITCH_FAIL || !recovery)
            return result;
        deviceMcuType = KV_MCU_NXP;
    }
    if (deviceMcuType == KV_MCU_NXP)
        return NewNXPClient().VerifyFirmwareRevB(recovery, same);
    return KV_UPGRADE_OTHER_ERROR;
}

int KvQAPUFirmwareUpgrade::UpgradeFrom(const KvQAPUFirmwareImage& reader, ImageVerdict verdict,
                                       const Progress& progress)
{
    if (!reader.Bytes().empty())
        LogProductRecord(reader);
    if (verdict == ImageVerdict::NoType)
        KvLogger::error("[{}][{}] Failed to detect firmware type from image.", "UpgradeSensorFW", __LINE__);
    if (verdict != ImageVerdict::Taken)
        return KV_UPGRADE_INVALID_FIRMWARE;
    // An optional extra gate on the raw bytes. It runs before Adopt, so its refusal leaves the
    // upgrader's members untouched.
    if (boardCheck) {
        const int judged = boardCheck(reader.Bytes());
        if (judged != KV_UPGRADE_SUCCESS)
            return judged;
    }
    Adopt(reader);
    imageMcuType = reader.McuType();
    if (!HasChannel("UpgradeSensorFW"))
        return KV_UPGRADE_OTHER_ERROR;

    const bool recovery = DetectRecovery();
    LogImage();

    if (deviceMcuType == KV_MCU_TI) {
        const int result = NewTIClient().UpdateSensorFirmwareRevA(progress);
        if (result != KV_UPGRADE_BSL_SWITCH_FAIL || !recovery)
            return result;
        deviceMcuType = KV_MCU_NXP;
    }
    if (deviceMcuType == KV_MCU_NXP)
        return NewNXPClient().UpdateSensorFirmwareRevB(progress);
    return KV_UPGRADE_OTHER_ERROR;
}

bool KvQAPUFirmwareUpgrade::DetectRecovery()
{
    bool recovery = false;
    std::optional<KvMcuState> loader;
    if (deviceMcuType == kMcuUnknown) {
        if (GetMCUType(deviceMcuType) != 0) {
            recovery = true;
        } else if (deviceMcuType == KV_MCU_OTHER) {
            // A type that names no MCU is a boot loader's answer to the application's read (the
            // TI loader's error acknowledgement) when a loader answers its own protocol; else a
            // board of another kind, which is not written.
            loader = KvMcuRecoveryProbe(camera).Loader();
            recovery = *loader != KvMcuState::NoAnswer;
        }
        if (recovery) {
            KvLogger::warn("[{}][{}] Upgrade firmware in recovery mode.", "UpgradeSensorFW", __LINE__);
            deviceMcuType = KV_MCU_TI;
        }
    }
    // The 0xFF fill keeps a read that leaves the array untouched from matching 0.0.0.0.
    std::array<uint8_t, 4> version{0xFF, 0xFF, 0xFF, 0xFF};
    if (KvMcuRegisters(camera).Read(KvMcuRegisters::kVersionRegister, version.size(), version.data()) == 0 &&
        version == std::array<uint8_t, 4>{0, 0, 0, 0}) {
        deviceMcuType = KV_MCU_TI;
        recovery = true;
    }
    if (!recovery)
        return false;
    // TI first; the NXP loader when it answers and no TI loader does. With neither answering, the
    // TI client tries, and the NXP client follows when the TI loader cannot be entered.
    if (!loader)
        loader = KvMcuRecoveryProbe(camera).Loader();
    if (*loader == KvMcuState::NXPBootLoader) {
        KvLogger::info("[{}][{}] The NXP boot loader answers at the MCU's address.", "UpgradeSensorFW", __LINE__);
        deviceMcuType = KV_MCU_NXP;
    }
    return true;
}

// Works only on a client created by an earlier upgrade or flash, and that client still holds that
// call's image and records.
int KvQAPUFirmwareUpgrade::CleanSensorFW(KV_FLASH_FW_TYPE type)
{
    if (!HasChannel("CleanSensorFW") || !IdentifyDevice("CleanSensorFW"))
        return -1;
    if (deviceMcuType == KV_MCU_TI) {
        if (!tiClient) {
            KvLogger::error("[{}][{}] Upgrade instance not initialized. Load firmware binary first via "
                            "UpgradeSensorFW or Flash functions.",
                            "CleanSensorFW", __LINE__);
            return -1;
        }
        return tiClient->CleanSensorFirmwareRevA(type);
    }
    if (deviceMcuType == KV_MCU_NXP) {
        if (!nxpClient) {
            KvLogger::error("[{}][{}] Upgrade instance not initialized. Load firmware binary first via "
                            "UpgradeSensorFW or Flash functions.",
                            "CleanSensorFW", __LINE__);
            return -1;
        }
        return nxpClient->CleanSensorFirmwareRevB(type);
    }
    return -1;
}

int KvQAPUFirmwareUpgrade::FlashEraseAllUnsecure(Progress progress)
{
    if (!HasChannel("FlashEraseAllUnsecure"))
        return -1;
    // Always uses the NXP client, whatever the device type. BSL mode is reset to 0 afterwards
    // whether or not the erase succeeded.
    if (!nxpClient)
        NewNXPClient();
    const int result = nxpClient->FlashEraseAllUnsecure(progress);
    camera->SetBSLMode(0);
    return result;
}

int KvQAPUFirmwareUpgrade::RunSensorCheck()
{
    KvMcuRegisters registers(camera);
    std::array<uint8_t, 2> bytes{0x00, 0x01};
    // Starts the check by writing 00 01; the board reports done by reading back 00 00.
    registers.Write(kCheckRegister, bytes.size(), bytes.data());
    KvSleepMicroseconds(kCheckStartUs);
    for (int poll = 1;; ++poll) {
        registers.Read(kCheckRegister, bytes.size(), bytes.data());
        KvLogger::debug("[{}][{}] Check SID SID status: 0x{:02x}{:02x}", "CheckProduct", __LINE__, bytes[0], bytes[1]);
        if (bytes[0] == 0 && bytes[1] == 0)
            return 0;
        KvSleepMicroseconds(kCheckPollUs);
        if (poll == kCheckPolls) {
            KvLogger::error("[{}][{}] Check SID status fail, error = 0x{:02x}{:02x}", "CheckProduct", __LINE__,
                            bytes[0], bytes[1]);
            return -1;
        }
    }
}

int KvQAPUFirmwareUpgrade::CheckProduct(std::string& productName, std::string& colorType)
{
    if (!HasChannel("CheckProduct"))
        return -1;
    if (RunSensorCheck() != 0)
        return -1;
    KvMcuRegisters registers(camera);
    std::array<uint8_t, 2> bytes{};
    registers.Read(kChipIdRegister, bytes.size(), bytes.data());
    // The two bytes are big-endian: 0x12, 0x34 give 0x1234.
    const uint16_t chipId = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    registers.Read(kCustomIdRegister, bytes.size(), bytes.data());
    const uint16_t customId = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    KvLogger::debug("[{}][{}] Sensor chip ID: 0x{:04x}", "CheckProduct", __LINE__, chipId);
    KvLogger::debug("[{}][{}] Sensor customer ID: 0x{:04x}", "CheckProduct", __LINE__, customId);

    const auto sensor = SensorProductMap.find(chipId);
    // On an unknown chip both outputs stay untouched; they are written only on the success path
    // below.
    if (sensor == SensorProductMap.end()) {
        KvLogger::error("[{}][{}] Unknown sensor chip", "CheckProduct", __LINE__);
        return -1;
    }
    // "C" is the colour code when the customer ID is not in the map.
    std::string color = "C";
    const auto customer = CustomerColorMap.find(customId);
    if (customer != CustomerColorMap.end())
        color = customer->second;

    std::string family = "QAPU-";
    registers.Read(KvMcuRegisters::kMcuTypeRegister, bytes.size(), bytes.data());
    // A second byte of 0 marks a TI board. Otherwise the IMU at 0x6A decides between QAPE- and
    // QAPU-.
    if (bytes[1] == 0) {
        KvLogger::debug("[{}][{}] The board is QAPU_T (ID: 0x{:02x})", "CheckProduct", __LINE__, bytes[0]);
    } else {
        // Zeroed first so that a read which leaves the byte unchanged does not look like an IMU
        // ID.
        bytes[0] = 0;
        const int read = camera->GenericI2CRead(kImuAddress, 1, kImuIdRegister, 1, bytes.data());
        KvLogger::debug("[{}][{}] IMU chip ID: 0x{:02x}", "CheckProduct", __LINE__, bytes[0]);
        if (read >= 0 && bytes[0] == kImuId) {
            KvLogger::debug("[{}][{}] IMU exists, the board is QAPE_N (ID: 0x{:02x})", "CheckProduct", __LINE__,
                            bytes[0]);
            family = "QAPE-";
        } else {
            KvLogger::debug("[{}][{}] IMU doesn't exist, the board is QAPU_N (ID: 0x{:02x})", "CheckProduct",
                            __LINE__, bytes[0]);
        }
    }
    productName = family + sensor->second;
    colorType = color;
    return 0;
}

int KvQAPUFirmwareUpgrade::GetIntrinsics(KvIntrinsics& intrinsics)
{
    if (!HasChannel("GetIntrinsics"))
        return -1;
    struct Piece {
        uint16_t offset;
        uint16_t length;
        const char* failure;
    };
    // Five reads fill one 40-byte buffer: w and h as 16-bit values at 0 and 2, fx, fy, cx and cy
    // at 4 to 19, and five coefficients at 20 to 39. The radial piece covers coefficients 0 to 2
    // and the tangential piece covers 3 and 4.
    static constexpr Piece kPieces[] = {
        {0x00, 4, "[{}][{}] Failed to read resolution information."},
        {0x04, 8, "[{}][{}] Failed to read focal length information."},
        {0x0C, 8, "[{}][{}] Failed to read principal point information."},
        {0x14, 12, "[{}][{}] Failed to read radial dist coef information."},
        {0x20, 8, "[{}][{}] Failed to read tangential dist coef information."},
    };
    std::array<uint8_t, kIntrinsicsBytes> bytes{};
    KvMcuRegisters registers(camera);
    for (const Piece& piece : kPieces) {
        if (registers.Read(kIntrinsicsRegister + piece.offset, piece.length, bytes.data() + piece.offset) != 0) {
            KvLogger::error(fmt::runtime(piece.failure), "GetIntrinsics", __LINE__);
            return -1;
        }
    }
    intrinsics.w = bytes[0] << 8 | bytes[1];
    intrinsics.h = bytes[2] << 8 | bytes[3];
    intrinsics.fx = BitsFloat(BigEndian32(&bytes[4]));
    intrinsics.fy = BitsFloat(BigEndian32(&bytes[8]));
    intrinsics.cx = BitsFloat(BigEndian32(&bytes[12]));
    intrinsics.cy = BitsFloat(BigEndian32(&bytes[16]));
    intrinsics.model = KV_DIST_MODEL_RADTAN;
    for (int i = 0; i < 5; ++i)
        intrinsics.coeffs[i] = BitsFloat(BigEndian32(&bytes[20 + 4 * i]));

    const bool finite = std::isfinite(intrinsics.fx) && std::isfinite(intrinsics.fy) &&
                        std::isfinite(intrinsics.cx) && std::isfinite(intrinsics.cy);
    // The fields are already written before this test, so on -1 `intrinsics` holds the decoded but
    // rejected values. A zero width or height, or a focal length that is not positive, is refused.
    if (intrinsics.w == 0 || intrinsics.h == 0 || !finite || !(intrinsics.fx > 0) || !(intrinsics.fy > 0)) {
        KvLogger::error("[{}][{}] Invalid intrinsics calibration data.", "GetIntrinsics", __LINE__);
        return -1;
    }
    for (float coefficient : intrinsics.coeffs) {
        if (!std::isfinite(coefficient)) {
            KvLogger::error("[{}][{}] Invalid intrinsics distortion coefficients.", "GetIntrinsics", __LINE__);
            return -1;
        }
    }
    return 0;
}

// Uses the same 40-byte layout that GetIntrinsics reads. Bytes left unwritten stay 0xFF, and those
// before kDigestOffset are included in the MD5 stored at kDigestOffset.
std::vector<uint8_t> KvQAPUFirmwareUpgrade::BuildCalibrationBlock(const KvIntrinsics& intrinsics)
{
    std::vector<uint8_t> block(kCalibrationBlockSize, 0xFF);
    block[0] = static_cast<uint8_t>(intrinsics.w >> 8);
    block[1] = static_cast<uint8_t>(intrinsics.w);
    block[2] = static_cast<uint8_t>(intrinsics.h >> 8);
    block[3] = static_cast<uint8_t>(intrinsics.h);
    const float values[9] = {intrinsics.fx,        intrinsics.fy,        intrinsics.cx,
                             intrinsics.cy,        intrinsics.coeffs[0], intrinsics.coeffs[1],
                             intrinsics.coeffs[2], intrinsics.coeffs[3], intrinsics.coeffs[4]};
    for (int i = 0; i < 9; ++i)
        PutBigEndian32(&block[4 + 4 * i], FloatBits(values[i]));
    const KvMD5::Digest digest = KvMD5::Of(block.data(), kDigestOffset);
    std::copy(digest.begin(), digest.end(), block.begin() + kDigestOffset);
    return block;
}

int KvQAPUFirmwareUpgrade::WriteIntrinsics(KvIntrinsics intrinsics, Progress progress)
{
    if (!HasChannel("WriteIntrinsics") || !IdentifyDevice("WriteIntrinsics"))
        return -1;
    const KvQAPUFlashLayout* layout = KvQAPUFlashLayout::For(deviceMcuType);
    if (layout == nullptr) {
        KvLogger::error("[{}][{}] Unsupported device.", "WriteIntrinsics", __LINE__);
        return -1;
    }
    // Replaces any adopted image with the block, while header and product members stay as they
    // were. FlashSectionRevA and FlashSectionRevB get false here, where the file-based path passes
    // true.
    image = BuildCalibrationBlock(intrinsics);
    calibrationAddress = layout->CalibrationAddress();
    calibrationLength = static_cast<uint32_t>(kCalibrationBlockSize);
    if (deviceMcuType == KV_MCU_TI)
        return NewTIClient().FlashSectionRevA(KV_FLASH_FW_CALIBRATION, false, progress);
    return NewNXPClient().FlashSectionRevB(KV_FLASH_FW_CALIBRATION, false, progress);
}

int KvQAPUFirmwareUpgrade::JudgeSection(const KvQAPUFirmwareImage& reader, KV_MCU_TYPE fileType,
                                        KV_MCU_TYPE deviceType, KV_FLASH_FW_TYPE type, std::string& problem)
{
    problem.clear();
    const KvQAPUFlashLayout* layout = KvQAPUFlashLayout::For(deviceType);
    // A file whose type differs from the device is refused before its records are looked at. A
    // failed load arrives here as KV_MCU_OTHER.
    if (fileType != deviceType || layout == nullptr) {
        problem = "Firmware is incompatible with this device.";
        return -1;
    }
    const bool calibration = type == KV_FLASH_FW_CALIBRATION;
    const KvQAPUFirmwareImage::Record& record = calibration ? reader.Calibration() : reader.Product();
    // A record must have both a non-zero address and a non-zero length, which is stricter than
    // Check, where an empty record is let through.
    if (record.address == 0 || record.length == 0) {
        problem = calibration ? "The binary file can't find calibration information."
                              : "The binary file can't find product information.";
        return -1;
    }
    if (!layout->FitsSection(type, record.address, record.length)) {
        problem = fmt::format("The {} record (0x{:08x}, 0x{:x} bytes) is not the section at 0x{:08x} of at most "
                              "0x{:x} bytes.",
                              calibration ? "calibration" : "product information", record.address, record.length,
                              layout->SectionAddress(type), KvQAPUFlashLayout::kSectionLength);
        return -1;
    }
    return 0;
}

template <class Load>
int KvQAPUFirmwareUpgrade::FlashSection(Load&& load, KV_FLASH_FW_TYPE type, const char* who,
                                        const Progress& progress, int refused)
{
    if (!HasChannel(who) || !IdentifyDevice(who))
        return -1;
    KvQAPUFirmwareImage reader;
    // `load` reports success as a bool. `refused` lets the path-based callers return -1 and the
    // data-based ones KV_UPGRADE_INVALID_FIRMWARE.
    const KV_MCU_TYPE fileType = load(reader) ? reader.McuType() : KV_MCU_OTHER;
    if (!reader.Bytes().empty())
        LogProductRecord(reader);
    std::string problem;
    if (JudgeSection(reader, fileType, deviceMcuType, type, problem) != 0) {
        KvLogger::error("[{}][{}] {}", who, __LINE__, problem);
        return refused;
    }
    // Adopt must precede client creation, because the new client is built from the adopted
    // members.
    Adopt(reader);
    if (deviceMcuType == KV_MCU_TI)
        return NewTIClient().FlashSectionRevA(type, true, progress);
    return NewNXPClient().FlashSectionRevB(type, true, progress);
}

int KvQAPUFirmwareUpgrade::WriteIntrinsicsFromBinary(std::string path, Progress progress)
{
    return FlashSection([&](KvQAPUFirmwareImage& reader) { return reader.Load(path) == 0; }, KV_FLASH_FW_CALIBRATION,
                        "WriteIntrinsicsFromBinary", progress, -1);
}

int KvQAPUFirmwareUpgrade::FlashProductInfo(std::string path, Progress progress)
{
    return FlashSection([&](KvQAPUFirmwareImage& reader) { return reader.Load(path) == 0; }, KV_FLASH_FW_PRODUCT_INFO,
                        "FlashProductInfo", progress, -1);
}

int KvQAPUFirmwareUpgrade::WriteIntrinsicsFromBinaryData(const std::vector<uint8_t>& bytes, Progress progress)
{
    // The data variants log under the same tags as their file-based counterparts.
    return FlashSection([&](KvQAPUFirmwareImage& reader) { return reader.Take(bytes) == 0; },
                        KV_FLASH_FW_CALIBRATION, "WriteIntrinsicsFromBinary", progress, KV_UPGRADE_INVALID_FIRMWARE);
}

int KvQAPUFirmwareUpgrade::FlashProductInfoFromData(const std::vector<uint8_t>& bytes, Progress progress)
{
    return FlashSection([&](KvQAPUFirmwareImage& reader) { return reader.Take(bytes) == 0; },
                        KV_FLASH_FW_PRODUCT_INFO, "FlashProductInfo", progress, KV_UPGRADE_INVALID_FIRMWARE);
}
