/*
 * Drives the MCU's boot loader over I2C for the KV_MCU_TI layout. Each command is a frame of
 * kFrameHeader, a 16-bit little-endian length, the command byte, its data and a CRC-32 over
 * command and data; most answers are one ACK byte, then a length-prefixed response. CheckDriver
 * must run first: it sets the camera's BSL mode and records in entryPath whether the connect
 * command was used, which later decides whether the start-application command is sent on leaving.
 * Erase and verify need Unlock first, which CleanSensorFirmwareRevA and VerifyFirmwareRevA call
 * themselves. The sequences share the image, header and record fields held by reference.
 */
#include "firmware/KvQAPUTIFirmwareUpgrade.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "camera/KvKaveloCamera.h"
#include "firmware/FirmwareProgress.h"
#include "firmware/KvQAPUFlashLayout.h"
#include "firmware/KvQAPUSection.h"
#include "firmware/KvQAPUSectionFlash.h"
#include "firmware/LittleEndian.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"

namespace {

constexpr uint8_t kConnect = 0x12;
constexpr uint8_t kUnlock = 0x21;
constexpr uint8_t kRangeErase = 0x23;
constexpr uint8_t kProgramData = 0x20;
constexpr uint8_t kVerify = 0x26;
constexpr uint8_t kStartApplication = 0x40;
constexpr uint8_t kMessageResponse = 0x3B;
constexpr uint8_t kCrcResponse = 0x32;
// This is the number of mode-0 writes RetryEnterBSLMode makes on MIPI while waiting to read 0
// back.
constexpr int kModeResetAttempts = 10;

// The wait after the range erase's ACK is read and before its response is read. It is taken even
// when the ACK is bad.
constexpr uint32_t kEraseSettleUs = 1000000;
// These are the pauses in VerifySectionRevA: the first after sending the command and before
// reading the ACK, the second after the ACK and before the CRC response.
constexpr uint32_t kVerifyCommandUs = 300000;
constexpr uint32_t kVerifyResponseUs = 100000;
// The wait after BSL mode is cleared at the end of FlashSectionRevA.
constexpr uint32_t kSectionDoneUs = 300000;

// Returns the value of one hexadecimal digit in either case, or -1 for any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Returns the byte at index, or 0xFF past the end, so error messages can print the bytes of a
// short response.
uint8_t ByteOr(const std::vector<uint8_t>& bytes, size_t index)
{
    return index < bytes.size() ? bytes[index] : 0xFF;
}

}  // namespace

KvQAPUTIFirmwareUpgrade::KvQAPUTIFirmwareUpgrade(KvKaveloCamera* camera, uint8_t mcuAddress,
                                                 std::vector<uint8_t>& image, FirmwareHeader& header,
                                                 uint32_t& productAddress, uint32_t& productLength,
                                                 uint32_t& calibrationAddress, uint32_t& calibrationLength,
                                                 int& entryPath, KV_MCU_TYPE& imageMcuType)
    : camera(camera), mcuAddress(mcuAddress), image(image), header(header), productAddress(productAddress),
      productLength(productLength), calibrationAddress(calibrationAddress), calibrationLength(calibrationLength),
      entryPath(entryPath), imageMcuType(imageMcuType)
{
}

// Computes a bitwise reflected CRC-32 with an all-ones start and no final inversion. Frames carry
// it, and VerifySectionRevA compares it with the loader's, so a change here affects both.
uint32_t KvQAPUTIFirmwareUpgrade::Crc32(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return crc;
}

// When the variable is unset the password is all 0xFF bytes. When set, it must be exactly two hex
// digits per byte in either case; otherwise nullopt is returned, Unlock sends nothing, and any
// bytes already parsed are discarded.
std::optional<KvQAPUTIFirmwareUpgrade::Password> KvQAPUTIFirmwareUpgrade::UnlockPassword()
{
    Password password;
    password.fill(0xFF);
    const char* text = std::getenv(kPasswordVariable);
    if (text == nullptr)
        return password;
    bool wellFormed = std::strlen(text) == 2 * password.size();
    for (size_t i = 0; wellFormed && i < password.size(); ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        wellFormed = high >= 0 && low >= 0;
        if (wellFormed)
            password[i] = static_cast<uint8_t>(high << 4 | low);
    }
    if (wellFormed)
        return password;
    KvLogger::warn("[{}][{}] {} must hold 64 hexadecimal digits; no password is sent and the erase is refused.",
                   "UnlockPassword", __LINE__, kPasswordVariable);
    return std::nullopt;
}

// Example: a connect frame with no data has length 1. It is kFrameHeader, 0x01 0x00, 0x12, then
// four CRC bytes over the single byte 0x12, eight bytes in all. The CRC starts at index 3, so the
// header and length are not covered.
std::vector<uint8_t> KvQAPUTIFirmwareUpgrade::BuildFrame(uint8_t command, const std::vector<uint8_t>& data)
{
    const size_t length = 1 + data.size();
    std::vector<uint8_t> frame{kFrameHeader};
    AppendLittleEndian16(frame, static_cast<uint16_t>(length));
    frame.push_back(command);
    frame.insert(frame.end(), data.begin(), data.end());
    AppendLittleEndian32(frame, Crc32(frame.data() + 3, length));
    return frame;
}

// Builds the I2C register address for a frame: the header byte high and the length's low byte low.
// The frame must hold at least two bytes.
uint16_t KvQAPUTIFirmwareUpgrade::HeadOf(const std::vector<uint8_t>& frame)
{
    return static_cast<uint16_t>(kFrameHeader << 8 | frame[1]);
}

bool KvQAPUTIFirmwareUpgrade::IsMipi() const
{
    return camera->GetCameraInfo().interfaceType == INTERFACE_MIPI_CSI2;
}

const char* KvQAPUTIFirmwareUpgrade::ProductName() const { return camera->GetCameraInfo().productName.c_str(); }

// Returns the camera's write result. Most callers treat nonzero as failure, but ProgramSectionRevA
// and VerifySectionRevA ignore it.
int KvQAPUTIFirmwareUpgrade::SendFrame(std::vector<uint8_t>& frame)
{
    // The 2-byte register address is the frame's header and length byte, so the bus carries the
    // whole frame as one message.
    return camera->GenericI2CWrite(mcuAddress, 2, HeadOf(frame), static_cast<uint16_t>(frame.size() - 2),
                                   frame.data() + 2);
}

// On MIPI this is a raw read with no register address, and head is unused. Otherwise head is sent
// as a 2-byte register address. A negative result means failure.
int KvQAPUTIFirmwareUpgrade::BSLRead(uint16_t head, uint16_t count, uint8_t* buffer)
{
    if (IsMipi())
        return camera->RawI2CRead(mcuAddress, count, buffer);
    return camera->GenericI2CRead(mcuAddress, 2, head, count, buffer);
}

// Reads the 3-byte head (header byte and 16-bit little-endian length), then that length plus four
// bytes, appended so that response[3] is the first byte after the head. For example, a length of 2
// reads 6 more bytes, 9 in all. Returns -1 if either read fails.
int KvQAPUTIFirmwareUpgrade::ReadBSLResponseWithLength(uint16_t head, std::vector<uint8_t>& response)
{
    response.assign(3, 0);
    if (BSLRead(head, 3, response.data()) < 0)
        return -1;
    const uint16_t rest = static_cast<uint16_t>(ReadLittleEndian16(response.data() + 1) + 4);
    if (rest == 0)
        return 0;
    std::vector<uint8_t> tail(rest, 0);
    if (BSLRead(head, rest, tail.data()) < 0)
        return -1;
    response.insert(response.end(), tail.begin(), tail.end());
    return 0;
}

// Reads one byte from the mode register using a 1-byte register address. IsBSLReady needs both the
// read to succeed and the value to equal kBSLReady.
int KvQAPUTIFirmwareUpgrade::ReadBSLMode(uint8_t& mode)
{
    return camera->GenericI2CRead(mcuAddress, 1, kBSLModeRegister, 1, &mode);
}

bool KvQAPUTIFirmwareUpgrade::IsBSLReady()
{
    uint8_t mode = 0;
    return ReadBSLMode(mode) >= 0 && mode == kBSLReady;
}

int KvQAPUTIFirmwareUpgrade::EnterBSLMode()
{
    if (camera->SetBSLMode(1) != 0) {
        KvLogger::error("[{}][{}] {} failed to enter BSL mode.", "EnterBSLMode", __LINE__, ProductName());
        return -1;
    }
    return 0;
}

// Never fails its caller: a refused write is only warned about, and 0 is returned.
int KvQAPUTIFirmwareUpgrade::ResetBSLModeToZero()
{
    if (camera->SetBSLMode(0) != 0)
        KvLogger::warn("[{}][{}] Failed to set BSL mode to 0.", "ResetBSLModeToZero", __LINE__);
    return 0;
}

// Clears the mode, then sets it to 1 again. On MIPI it makes up to kModeResetAttempts writes of 0,
// each read back, and stops at the first 0 read; running out is only logged. Only the final write
// of 1 decides the result.
int KvQAPUTIFirmwareUpgrade::RetryEnterBSLMode()
{
    if (IsMipi()) {
        uint8_t mode = 0xFF;
        bool reset = false;
        for (int attempt = 1; attempt <= kModeResetAttempts && !reset; ++attempt) {
            camera->SetBSLMode(0);
            if (camera->GetBSLMode(mode) == 0 && mode == 0) {
                KvLogger::info("[{}][{}] BSL mode reset to 0 after {} attempt(s)", "RetryEnterBSLMode", __LINE__,
                               attempt);
                reset = true;
            } else {
                KvLogger::warn("[{}][{}] BSL mode not reset yet (mode=0x{:02x}), retry {}/{}", "RetryEnterBSLMode",
                               __LINE__, mode, attempt, kModeResetAttempts);
            }
        }
        if (!reset)
            KvLogger::error("[{}][{}] Failed to reset BSL mode after {} attempts", "RetryEnterBSLMode", __LINE__,
                            kModeResetAttempts);
    } else if (camera->SetBSLMode(0) != 0) {
        KvLogger::warn("[{}][{}] Failed to clear BSL mode before retry", "RetryEnterBSLMode", __LINE__);
    }
    if (camera->SetBSLMode(1) != 0) {
        KvLogger::error("[{}][{}] {} failed to enter BSL mode in retry.", "RetryEnterBSLMode", __LINE__,
                        ProductName());
        return -1;
    }
    return 0;
}

// Sends connect with no data and expects one ACK byte of 0x00. A failed send or read, or any other
// byte, gives -1.
int KvQAPUTIFirmwareUpgrade::TryConnectToBSLMode()
{
    std::vector<uint8_t> frame = BuildFrame(kConnect, {});
    if (SendFrame(frame) != 0)
        return -1;
    uint8_t ack = 0xFF;
    return BSLRead(HeadOf(frame), 1, &ack) >= 0 && ack == 0x00 ? 0 : -1;
}

// USB uses CheckDriverForUsb, and every other interface takes the MIPI path.
int KvQAPUTIFirmwareUpgrade::CheckDriver()
{
    return camera->GetCameraInfo().interfaceType == INTERFACE_USB ? CheckDriverForUsb() : CheckDriverForMipi();
}

// The first attempt connects and then checks readiness (entryPath 2). The retry resets the mode
// and only checks readiness (entryPath 1). entryPath keeps the last path tried even on failure,
// and a failure after the retry clears the mode.
int KvQAPUTIFirmwareUpgrade::CheckDriverForUsb()
{
    entryPath = 2;
    if (EnterBSLMode() != 0)
        return -1;
    if (TryConnectToBSLMode() == 0 && IsBSLReady())
        return 0;
    KvLogger::warn("[{}][{}] {} retrying BSL mode change.", "CheckDriverForUsb", __LINE__, ProductName());
    entryPath = 1;
    if (RetryEnterBSLMode() != 0)
        return -1;
    if (IsBSLReady())
        return 0;
    KvLogger::error("[{}][{}] {} failed to change the BSL mode.", "CheckDriverForUsb", __LINE__, ProductName());
    ResetBSLModeToZero();
    return -1;
}

// The order is the reverse of USB: readiness alone first (entryPath 1), then a mode reset, connect
// and readiness check (entryPath 2). Failures after the retry clear the mode, but a failing first
// EnterBSLMode returns at once.
int KvQAPUTIFirmwareUpgrade::CheckDriverForMipi()
{
    entryPath = 1;
    if (EnterBSLMode() != 0)
        return -1;
    if (IsBSLReady())
        return 0;
    KvLogger::warn("[{}][{}] {} retrying BSL mode change.", "CheckDriverForMipi", __LINE__, ProductName());
    entryPath = 2;
    if (RetryEnterBSLMode() != 0)
        return -1;
    if (TryConnectToBSLMode() != 0) {
        KvLogger::error("[{}][{}] {} failed to connect to BSL mode.", "CheckDriverForMipi", __LINE__, ProductName());
        ResetBSLModeToZero();
        return -1;
    }
    if (IsBSLReady())
        return 0;
    KvLogger::error("[{}][{}] {} failed to change the BSL mode.", "CheckDriverForMipi", __LINE__, ProductName());
    ResetBSLModeToZero();
    return -1;
}

// Success needs ACK 0x00 and a response of at least 5 bytes whose byte 3 is kMessageResponse and
// byte 4 is 0x00. A failed read returns -1 without a message.
int KvQAPUTIFirmwareUpgrade::ReadAckAndStatus(uint16_t head)
{
    uint8_t ack = 0xFF;
    if (BSLRead(head, 1, &ack) < 0)
        return -1;
    if (ack != 0x00) {
        KvLogger::error("[{}][{}] {}", "CleanSensorFirmwareRevA", __LINE__, ProductName());
        return -1;
    }
    std::vector<uint8_t> response;
    if (ReadBSLResponseWithLength(head, response) < 0)
        return -1;
    if (response.size() < 5 || response[3] != kMessageResponse || response[4] != 0x00) {
        KvLogger::error("[{}][{}] {}", "CleanSensorFirmwareRevA", __LINE__, ProductName());
        return -1;
    }
    return 0;
}

// Produces an inclusive start and end. For firmware the range runs from controlAddress to one
// before FirmwareEnd(), accepted only when controlAddress lies in the firmware region. For a
// record, the start must be nonzero and the record must fit its own section; for example,
// calibration at 0x1000 with 0x200 bytes gives 0x1000 to 0x11FF. Other types are refused.
bool KvQAPUTIFirmwareUpgrade::EraseRange(KV_FLASH_FW_TYPE type, uint32_t& start, uint32_t& end) const
{
    const KvQAPUFlashLayout& layout = *KvQAPUFlashLayout::For(KV_MCU_TI);
    if (type == KV_FLASH_FW_FIRMWARE) {
        // From the control section up to the calibration section, whatever the image says.
        start = header.controlAddress;
        end = layout.FirmwareEnd() - 1;
        if (layout.InFirmware(start, 1))
            return true;
    } else if (type == KV_FLASH_FW_CALIBRATION || type == KV_FLASH_FW_PRODUCT_INFO) {
        // Exactly the record's bytes, and only inside its own section.
        const bool calibration = type == KV_FLASH_FW_CALIBRATION;
        start = calibration ? calibrationAddress : productAddress;
        const uint32_t length = calibration ? calibrationLength : productLength;
        end = start + length - 1;
        if (start != 0 && layout.FitsSection(type, start, length))
            return true;
    } else {
        KvLogger::error("[{}][{}] Unsupported flash section type {}", "CleanSensorFirmwareRevA", __LINE__,
                        static_cast<int>(type));
        return false;
    }
    KvLogger::error("[{}][{}] Invalid erase range 0x{:08x} - 0x{:08x}", "CleanSensorFirmwareRevA", __LINE__, start,
                    end);
    return false;
}

// A nullopt password ends here with -1 before any frame is sent.
int KvQAPUTIFirmwareUpgrade::Unlock()
{
    const std::optional<Password> password = UnlockPassword();
    if (!password)
        return -1;
    std::vector<uint8_t> unlock = BuildFrame(kUnlock, std::vector<uint8_t>(password->begin(), password->end()));
    if (SendFrame(unlock) != 0)
        return -1;
    return ReadAckAndStatus(HeadOf(unlock)) != 0 ? -1 : 0;
}

// The range is checked before anything is sent, so a bad range touches nothing on the bus. The
// board is then unlocked and a range erase sent with the 8-byte little-endian start and end.
int KvQAPUTIFirmwareUpgrade::CleanSensorFirmwareRevA(KV_FLASH_FW_TYPE type)
{
    uint32_t start = 0;
    uint32_t end = 0;
    if (!EraseRange(type, start, end))
        return -1;

    if (Unlock() != 0)
        return -1;

    std::vector<uint8_t> range;
    AppendLittleEndian32(range, start);
    AppendLittleEndian32(range, end);
    std::vector<uint8_t> erase = BuildFrame(kRangeErase, range);
    if (SendFrame(erase) != 0)
        return -1;
    uint8_t ack = 0xFF;
    if (BSLRead(HeadOf(erase), 1, &ack) < 0)
        return -1;
    // The sleep comes before the ACK is judged, so even a refused erase waits a second.
    KvSleepMicroseconds(kEraseSettleUs);
    if (ack != 0x00) {
        KvLogger::error("[{}][{}] {}", "CleanSensorFirmwareRevA", __LINE__, ProductName());
        return -1;
    }
    std::vector<uint8_t> response;
    if (ReadBSLResponseWithLength(HeadOf(erase), response) < 0)
        return -1;
    if (response.size() < 5 || response[3] != kMessageResponse || response[4] != 0x00) {
        KvLogger::error("[{}][{}] {}", "CleanSensorFirmwareRevA", __LINE__, ProductName());
        return -1;
    }
    return 0;
}

bool KvQAPUTIFirmwareUpgrade::ImageHolds(uint64_t offset, uint32_t length) const
{
    return KvQAPUSection::ImageHolds(image, offset, length);
}

// Programs the image bytes at offset into flash at address in chunks of at most kMaxProgramChunk,
// each frame holding the 4-byte little-endian target address and then the data. For example, 600
// bytes with a 256-byte limit go as 256, 256 and 88 at address, address+256 and address+512. Each
// chunk needs ACK 0x00 and a good status before the next is sent. A zero length succeeds without
// checking the image.
int KvQAPUTIFirmwareUpgrade::ProgramSectionRevA(uint32_t address, uint32_t length, uint64_t offset,
                                                Progress progress, int from, int to)
{
    if (length == 0)
        return 0;
    if (!ImageHolds(offset, length))
        return -1;
    uint32_t done = 0;
    // last starts at the band's low end and is passed to ReportProgressGrowth with the bytes done
    // so far, so progress moves from `from` towards `to` as chunks land.
    uint32_t last = static_cast<uint32_t>(from);
    while (done < length) {
        const uint32_t chunk = std::min(kMaxProgramChunk, length - done);
        std::vector<uint8_t> data;
        AppendLittleEndian32(data, address + done);
        data.insert(data.end(), image.begin() + static_cast<std::ptrdiff_t>(offset + done),
                    image.begin() + static_cast<std::ptrdiff_t>(offset + done + chunk));
        std::vector<uint8_t> frame = BuildFrame(kProgramData, data);
        SendFrame(frame);  // the acknowledgement tells whether it arrived

        uint8_t ack = 0xFF;
        if (BSLRead(HeadOf(frame), 1, &ack) < 0)
            return -1;
        if (ack != 0x00) {
            KvLogger::error("[{}][{}] {}", "ProgramSectionRevA", __LINE__, ProductName());
            return -1;
        }
        std::vector<uint8_t> response;
        if (ReadBSLResponseWithLength(HeadOf(frame), response) < 0)
            return -1;
        if (response.size() < 5 || response[3] != kMessageResponse || response[4] != 0x00) {
            KvLogger::error("[{}][{}] {} response[3]=0x{:02x}, response[4]=0x{:02x}", "ProgramSectionRevA", __LINE__,
                            ProductName(), ByteOr(response, 3), ByteOr(response, 4));
            return -1;
        }
        done += chunk;
        ReportProgressGrowth(progress, from, to, done, length, last);
    }
    return 0;
}

// Asks the loader for the CRC-32 of length bytes at address and compares it, little-endian in
// response bytes 4 to 7, with the CRC of the image bytes. Returns 1 on a match, 0 on a mismatch or
// when the image is too short, and -1 when the ACK or response fails. verbose only controls the
// messages.
int KvQAPUTIFirmwareUpgrade::VerifySectionRevA(uint32_t address, uint32_t length, uint64_t offset, bool verbose)
{
    if (!ImageHolds(offset, length))
        return 0;
    std::vector<uint8_t> data;
    AppendLittleEndian32(data, address);
    AppendLittleEndian32(data, length);
    std::vector<uint8_t> frame = BuildFrame(kVerify, data);
    const uint32_t expected = Crc32(image.data() + offset, length);

    SendFrame(frame);
    KvSleepMicroseconds(kVerifyCommandUs);
    uint8_t ack = 0xFF;
    if (BSLRead(HeadOf(frame), 1, &ack) < 0)
        return -1;
    if (ack != 0x00) {
        if (verbose)
            KvLogger::error("[{}][{}] verificationResponse[0] is not 0x00, it is 0x{:02x}", "VerifySectionRevA",
                            __LINE__, ack);
        return -1;
    }
    KvSleepMicroseconds(kVerifyResponseUs);
    std::vector<uint8_t> response;
    if (ReadBSLResponseWithLength(HeadOf(frame), response) < 0)
        return -1;
    if (response.size() < 8 || response[3] != kCrcResponse) {
        if (verbose)
            KvLogger::error("[{}][{}] verificationResponse[4] is not 0x32, it is 0x{:02x}", "VerifySectionRevA",
                            __LINE__, ByteOr(response, 3));
        return -1;
    }
    uint8_t want[4] = {};
    WriteLittleEndian32(want, expected);
    if (std::equal(want, want + 4, response.begin() + 4))
        return 1;
    if (verbose) {
        KvLogger::error("[{}][{}] verificationCRC: 0x{:02x},0x{:02x},0x{:02x},0x{:02x}", "VerifySectionRevA",
                        __LINE__, want[0], want[1], want[2], want[3]);
        KvLogger::error("[{}][{}] verificationResponse: 0x{:02x},0x{:02x},0x{:02x},0x{:02x}", "VerifySectionRevA",
                        __LINE__, response[4], response[5], response[6], response[7]);
    }
    return 0;
}

// Checks kVerifyBlock-byte blocks, the last one shorter. Any block result other than 1, whether
// mismatch or failure, gives -1. A zero length passes.
int KvQAPUTIFirmwareUpgrade::VerifyInBlocks(uint32_t address, uint32_t length, uint64_t offset)
{
    for (uint32_t done = 0; done < length; done += kVerifyBlock) {
        const uint32_t block = std::min(kVerifyBlock, length - done);
        if (VerifySectionRevA(address + done, block, offset + done, true) != 1)
            return -1;
    }
    return 0;
}

// Only sends the frame; no ACK is read.
int KvQAPUTIFirmwareUpgrade::SendStartApplication()
{
    std::vector<uint8_t> frame = BuildFrame(kStartApplication, {});
    return SendFrame(frame) == 0 ? 0 : -1;
}

// The loader is entered before the image's MCU type is checked. The whole firmware range is
// erased, then control is programmed into progress 0–50 and boot data into 50–99, each verified.
// Only after both does the board leave the loader, with the start command sent only on entryPath
// 2; SetBSLMode(0)'s result is not checked.
int KvQAPUTIFirmwareUpgrade::UpdateSensorFirmwareRevA(Progress progress)
{
    if (CheckDriver() != 0)
        return KV_UPGRADE_BSL_SWITCH_FAIL;
    if (imageMcuType != KV_MCU_TI) {
        KvLogger::error("[{}][{}] Firmware is incompatible with this device.", "UpdateSensorFirmwareRevA", __LINE__);
        return KV_UPGRADE_MCU_MISMATCH;
    }
    KvLogger::info("[{}][{}] Start to clean sensor.", "UpdateSensorFirmwareRevA", __LINE__);
    if (CleanSensorFirmwareRevA(KV_FLASH_FW_FIRMWARE) != 0) {
        KvLogger::error("[{}][{}] {} Failed to clean sensor.", "UpdateSensorFirmwareRevA", __LINE__, ProductName());
        return KV_UPGRADE_ERASE_FAIL;
    }
    KvLogger::info("[{}][{}] Clean sensor done.", "UpdateSensorFirmwareRevA", __LINE__);
    ReportProgress(progress, 0);

    const uint64_t controlOffset = sizeof(FirmwareHeader);
    if (ProgramSectionRevA(header.controlAddress, header.controlLength, controlOffset, progress, 0, 50) < 0)
        return KV_UPGRADE_PROGRAM_FAIL;
    KvLogger::info("[{}][{}] start verification mcu control", "UpdateSensorFirmwareRevA", __LINE__);
    // This quiet verification's result is discarded; only the logged one that follows decides.
    VerifySectionRevA(header.controlAddress, header.controlLength, controlOffset, false);
    if (VerifySectionRevA(header.controlAddress, header.controlLength, controlOffset, true) != 1)
        return KV_UPGRADE_VERIFY_FAIL;
    KvLogger::info("[{}][{}] Verification mcu control done", "UpdateSensorFirmwareRevA", __LINE__);

    const uint64_t bootDataOffset = controlOffset + header.controlLength;
    if (ProgramSectionRevA(header.bootDataAddress, header.bootDataLength, bootDataOffset, progress, 50, 99) < 0)
        return KV_UPGRADE_PROGRAM_FAIL;
    KvLogger::info("[{}][{}] start verification bootdata", "UpdateSensorFirmwareRevA", __LINE__);
    if (VerifyInBlocks(header.bootDataAddress, header.bootDataLength, bootDataOffset) != 0)
        return KV_UPGRADE_VERIFY_FAIL;
    KvLogger::info("[{}][{}] Verification bootdata done", "UpdateSensorFirmwareRevA", __LINE__);

    if (entryPath == 2 && SendStartApplication() != 0)
        return KV_UPGRADE_START_APP_FAIL;
    camera->SetBSLMode(0);
    ReportProgress(progress, 100);
    return KV_UPGRADE_SUCCESS;
}

// Unlike the upgrade, this checks the MCU type before entering the loader. `same` starts true and
// is cleared only by a block whose CRC differs. A failed unlock leaves it true alongside
// KV_UPGRADE_INIT_FAIL, so `same` means something only with KV_UPGRADE_SUCCESS.
int KvQAPUTIFirmwareUpgrade::VerifyFirmwareRevA(bool stayInLoader, bool& same)
{
    if (imageMcuType != KV_MCU_TI)
        return KV_UPGRADE_MCU_MISMATCH;
    if (CheckDriver() != 0)
        return KV_UPGRADE_BSL_SWITCH_FAIL;
    // The loader gives a CRC only once unlocked, with the password the write sends (a loader that
    // refuses it is not asked again).
    int result = Unlock() == 0 ? KV_UPGRADE_SUCCESS : KV_UPGRADE_INIT_FAIL;
    same = true;
    for (const auto& section : KvQAPUSection::Firmware(header)) {
        if (result != KV_UPGRADE_SUCCESS)
            break;
        if (!ImageHolds(section.offset, section.length)) {
            result = KV_UPGRADE_INVALID_FIRMWARE;
            break;
        }
        // A mismatching block clears `same`, but the walk goes on. A failing block stops it with
        // KV_UPGRADE_VERIFY_FAIL.
        for (uint32_t done = 0; done < section.length && result == KV_UPGRADE_SUCCESS; done += kVerifyBlock) {
            const uint32_t block = std::min(kVerifyBlock, section.length - done);
            const int verified = VerifySectionRevA(section.address + done, block, section.offset + done, false);
            if (verified < 0)
                result = KV_UPGRADE_VERIFY_FAIL;
            else if (verified == 0)
                same = false;
        }
    }
    // The board is left as it was found: running its application, or in its boot loader.
    if (!stayInLoader) {
        // SendStartApplication's result is ignored here.
        if (entryPath == 2)
            SendStartApplication();
        camera->SetBSLMode(0);
    }
    return result;
}

// Hands KvQAPUSectionFlash::Run the loader steps. The region check uses EraseRange and throws the
// range away. Entry is CheckDriver, then the range erase, then programming into 0–95 followed by
// block verification. Leaving sends the start command on entryPath 2 only, clears the mode and
// waits kSectionDoneUs. Run reports 100 afterwards.
int KvQAPUTIFirmwareUpgrade::FlashSectionRevA(KV_FLASH_FW_TYPE type, bool fromImage, Progress progress)
{
    KvQAPUSectionFlash::Steps steps;
    steps.function = "FlashSectionRevA";
    steps.hasRegion = [this](KV_FLASH_FW_TYPE erased) {
        uint32_t start = 0;
        uint32_t end = 0;
        return EraseRange(erased, start, end);
    };
    steps.enterLoader = [this] { return CheckDriver(); };
    steps.erase = [this](KV_FLASH_FW_TYPE erased) { return CleanSensorFirmwareRevA(erased); };
    steps.write = [this](const KvQAPUSection& section, const Progress& reported) {
        if (ProgramSectionRevA(section.address, section.length, section.offset, reported, 0, 95) < 0)
            return -1;
        return VerifyInBlocks(section.address, section.length, section.offset);
    };
    steps.leaveLoader = [this] {
        if (entryPath == 2 && SendStartApplication() != 0)
            return -1;
        camera->SetBSLMode(0);
        KvSleepMicroseconds(kSectionDoneUs);
        return 0;
    };
    // The two places are copied from the record fields at this call.
    return KvQAPUSectionFlash(header, {productAddress, productLength}, {calibrationAddress, calibrationLength}, image,
                              ProductName())
        .Run(type, fromImage, steps, progress);
}
