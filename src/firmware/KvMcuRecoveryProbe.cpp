/*
 * Works out whether the camera's MCU runs its application, sits in a TI or NXP boot loader,
 * answers without firmware, or does not answer, and which MCU type it is. State reads the type and
 * version registers first. Only when they do not name a known running application does it ask the
 * loaders, TI before NXP, over I2C at the device address taken at construction.
 */
#include "firmware/KvMcuRecoveryProbe.h"

#include <algorithm>

#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"
#include "models/KvMcuRegisters.h"

namespace {

constexpr uint8_t kTiReadyRegister = 0xBB;
constexpr uint8_t kTiReady = 0x51;
constexpr uint8_t kNxpStart = 0x5A;
constexpr uint8_t kNxpPing = 0xA6;
constexpr uint8_t kNxpPingResponse = 0xA7;
constexpr uint16_t kNxpPingResponseLength = 10;

}  // namespace

KvMcuRecoveryProbe::KvMcuRecoveryProbe(KvKaveloCamera* camera)
    : camera(camera), address(KvMcuRegisters(camera).DeviceAddress())
{
}

bool KvMcuRecoveryProbe::Blank(const std::array<uint8_t, 4>& version)
{
    const auto all = [&](uint8_t value) {
        return std::all_of(version.begin(), version.end(), [value](uint8_t byte) { return byte == value; });
    };
    // Both forms count as unnamed: a version of {1, 2, 0, 0} is named, while {0xFF, 0xFF, 0xFF,
    // 0xFF} is not.
    return all(0x00) || all(0xFF);
}

KvMcuState KvMcuRecoveryProbe::State(KV_MCU_TYPE& type)
{
    type = KV_MCU_OTHER;
    KvMcuRegisters registers(camera);
    std::array<uint8_t, 2> typeBytes{0xFF, 0xFF};
    const bool typeRead = registers.Read(KvMcuRegisters::kMcuTypeRegister, typeBytes.size(), typeBytes.data()) == 0;
    // Byte 1 picks the type: 0 is TI, 1 is NXP, and anything larger is unknown, which sends the
    // probe to the loaders.
    const bool knownType = typeRead && typeBytes[1] <= 1;
    std::array<uint8_t, 4> version{0xFF, 0xFF, 0xFF, 0xFF};
    const bool versionRead = registers.Read(KvMcuRegisters::kVersionRegister, version.size(), version.data()) == 0;
    const bool named = versionRead && !Blank(version);
    const KV_MCU_TYPE application = knownType ? (typeBytes[1] == 0 ? KV_MCU_TI : KV_MCU_NXP) : KV_MCU_OTHER;
    // A type that names no MCU may be a loader's answer (the TI loader's 0x51 0xFF): ask the loaders.
    if (named && (!typeRead || knownType)) {
        type = application;
        return KvMcuState::Running;
    }
    const KvMcuState loader = Loader();
    if (loader != KvMcuState::NoAnswer) {
        type = loader == KvMcuState::TIBootLoader ? KV_MCU_TI : KV_MCU_NXP;
        return loader;
    }
    type = application;
    if (named)
        return KvMcuState::Running;  // a board of another kind, as it names itself
    // Reached when both registers read and the type is known, but the version is blank and neither
    // loader answered.
    if (versionRead && knownType)
        return KvMcuState::NoFirmware;  // the application answers, but holds no firmware to name
    return KvMcuState::NoAnswer;
}

KvMcuState KvMcuRecoveryProbe::Loader()
{
    if (TiLoaderAnswers())
        return KvMcuState::TIBootLoader;
    if (NxpLoaderAnswers())
        return KvMcuState::NXPBootLoader;
    return KvMcuState::NoAnswer;
}

bool KvMcuRecoveryProbe::TiLoaderAnswers()
{
    uint8_t mode = 0;
    return camera->GenericI2CRead(address, 1, kTiReadyRegister, 1, &mode) == 0 && mode == kTiReady;
}

bool KvMcuRecoveryProbe::NxpLoaderAnswers()
{
    uint8_t ping = kNxpPing;
    if (camera->GenericI2CWrite(address, 1, kNxpStart, 1, &ping) != 0)
        return false;
    std::array<uint8_t, kNxpPingResponseLength> answer{};
    // Over MIPI CSI-2 the answer is read raw with no register; other interfaces go through
    // GenericI2CRead with 0 for the register arguments.
    const bool mipi = camera->GetCameraInfo().interfaceType == INTERFACE_MIPI_CSI2;
    const int read = mipi ? camera->RawI2CRead(address, answer.size(), answer.data())
                          : camera->GenericI2CRead(address, 0, 0, answer.size(), answer.data());
    // An answer counts by its first two bytes only, the start byte then the ping-response byte;
    // the other eight are not checked.
    return read == 0 && answer[0] == kNxpStart && answer[1] == kNxpPingResponse;
}
