/*
 * Flashes the MCU behind a camera by talking to its NXP-style boot loader over I2C, through
 * RawI2CRead on MIPI cameras and through the generic I2C calls otherwise. Every message is a
 * frame: a six-byte head with start, type, 16-bit length and a CRC16 over the head's first four
 * bytes plus the payload. A command goes out, the loader answers with two ACK bytes and a response
 * frame, and the host sends its own ACK back; Exchange holds that pattern and the read, write and
 * erase helpers build on it. InitBSLModeRevB must run first: it switches the board into its
 * loader, settles mcuAddress through PingDevice and fills maxPacketSize, which DataPacketLimit
 * needs before any memory transfer. The public sequences (update, verify, section flash, erase
 * all) check the image before entering the loader, then erase, program, read back and finally
 * execute the application and switch the board out of loader mode.
 */
#include "firmware/KvQAPUNXPFirmwareUpgrade.h"

#include <algorithm>
#include <cstring>

#include "camera/KvKaveloCamera.h"
#include "camera/KvKaveloMIPICamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "firmware/FirmwareProgress.h"
#include "firmware/KvQAPUFlashLayout.h"
#include "firmware/KvQAPUSection.h"
#include "firmware/KvQAPUSectionFlash.h"
#include "firmware/LittleEndian.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"

namespace {

// WriteFrame tries each frame this many times and sleeps kWriteRetryUs only between attempts, so a
// bus that never accepts a write fails after two pauses, 400 ms in all.
constexpr int kWriteAttempts = 3;
constexpr uint32_t kWriteRetryUs = 200000;
// Sleeps before reading a reply: kAckWaitUs after each command or data frame, with kEraseWaitUs
// added in front for region erases, kEraseAllWaitUs in its place for the whole-flash erase, and
// kReadPacketWaitUs before each chunk in ReadMemoryByBSL.
constexpr uint32_t kAckWaitUs = 1000;
constexpr uint32_t kEraseWaitUs = 2000000;
constexpr uint32_t kEraseAllWaitUs = 200000;
constexpr uint32_t kReadPacketWaitUs = 200000;
// The ping answer is read in two parts: two bytes to check the type, then the remaining eight.
constexpr uint32_t kPingResponseLength = 10;
// Payloads start at this offset in every frame; bytes 4 and 5 hold the CRC.
constexpr uint32_t kFrameHead = 6;
// After a region erase only this many bytes are read back, and with no expected data, so the
// read-back checks that the loader answers reads of the region, not what the region holds.
constexpr uint32_t kEraseReadBack = 256;
// The kernel's i2c-dev driver moves at most this many bytes in one message.
constexpr uint32_t kI2cMessageLimit = 8192;

// Flash from kGapStart up to kGapEnd is the protected gap; GapMarked reads the marker inside it at
// kGapMarker to decide whether the gap is kept.
constexpr uint32_t kGapStart = 0x400;
constexpr uint32_t kGapEnd = 0x800;
constexpr uint32_t kGapMarker = 0x40C;
constexpr uint32_t kFirmwareStart = 0x800;
// The loader erases whole sectors.
constexpr uint32_t kEraseSector = 0x400;

constexpr uint8_t kTagGetProperty = 0x07;
constexpr uint32_t kPropertyCurrentVersion = 0x01;
constexpr uint32_t kPropertyMaxPacketSize = 0x0B;
constexpr uint32_t kPropertySystemDeviceId = 0x10;
// RunCommandPack appends three 32-bit words behind each of these four-byte heads.
const std::vector<uint8_t> kReadMemoryHead{0x03, 0x00, 0x00, 0x03};
const std::vector<uint8_t> kWriteMemoryHead{0x04, 0x01, 0x00, 0x03};
const std::vector<uint8_t> kEraseRegionHead{0x02, 0x00, 0x00, 0x03};
// Last word of the ExecuteDevice payload, after the entry point and a zero word.
constexpr uint32_t kExecuteStack = 0x1FFFE000;

// CRC of a frame: its first four bytes, then the payload from offset 6.
void FrameCrc(const uint8_t* frame, uint32_t payloadLength, uint8_t* out)
{
    // Bytes 4 and 5 are skipped, so the same routine serves Packet, which fills them, and
    // CheckCommand, which compares against them.
    std::vector<uint8_t> input(frame, frame + 4);
    input.insert(input.end(), frame + kFrameHead, frame + kFrameHead + payloadLength);
    KvQAPUNXPFirmwareUpgrade::CRC16(static_cast<uint32_t>(input.size()), input.data(), out);
}

}  // namespace

// mcuAddress is only the first address tried; PingDevice may replace it with kFallbackAddress.
KvQAPUNXPFirmwareUpgrade::KvQAPUNXPFirmwareUpgrade(KvKaveloCamera* camera, uint8_t mcuAddress,
                                                   std::vector<uint8_t>& image, FirmwareHeader& header,
                                                   uint32_t& productAddress, uint32_t& productLength,
                                                   uint32_t& calibrationAddress, uint32_t& calibrationLength,
                                                   KV_MCU_TYPE& imageMcuType)
    : camera(camera), mcuAddress(mcuAddress), image(image), header(header), productAddress(productAddress),
      productLength(productLength), calibrationAddress(calibrationAddress), calibrationLength(calibrationLength),
      imageMcuType(imageMcuType)
{
}

// Used only inside log messages.
const char* KvQAPUNXPFirmwareUpgrade::ProductName() const { return camera->GetCameraInfo().productName.c_str(); }

// CRC-16 with polynomial 0x1021, initial value 0, most significant bit first. For the single byte
// 0x80: crc becomes 0x8000, the first shift overflows and XORs to 0x1021, three plain shifts give
// 0x8108, the next overflows to 0x1231, and three more give 0x9188, which goes to out through
// WriteLittleEndian16. Always returns 0.
int KvQAPUNXPFirmwareUpgrade::CRC16(uint32_t length, const uint8_t* data, uint8_t* out)
{
    uint16_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>(crc << 1 ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    WriteLittleEndian16(out, crc);
    return 0;
}

std::vector<uint8_t> KvQAPUNXPFirmwareUpgrade::CommandFrame(const std::vector<uint8_t>& payload)
{
    // The payload size is cast to 16 bits, the width of the frame's length field.
    return Packet(kCommand, payload.data(), static_cast<uint16_t>(payload.size()));
}

std::vector<uint8_t> KvQAPUNXPFirmwareUpgrade::DataFrame(const uint8_t* data, uint16_t length)
{
    return Packet(kData, data, length);
}

std::vector<uint8_t> KvQAPUNXPFirmwareUpgrade::Packet(uint8_t type, const uint8_t* payload, uint16_t length)
{
    // For an eight-byte payload the frame is 14 bytes: the start and type bytes, length 8 in bytes
    // 2 and 3, the CRC in bytes 4 and 5, and the payload from 6.
    std::vector<uint8_t> frame(kFrameHead + length, 0);
    frame[0] = kStart;
    frame[1] = type;
    WriteLittleEndian16(frame.data() + 2, length);
    std::copy(payload, payload + length, frame.begin() + kFrameHead);
    // The CRC is computed last, once the length and payload it covers are in place.
    FrameCrc(frame.data(), length, frame.data() + 4);
    return frame;
}

int KvQAPUNXPFirmwareUpgrade::ReadFrom(uint8_t address, uint16_t count, uint8_t* buffer)
{
    // MIPI cameras read the bytes straight from the address; others go through the generic read
    // with a zero register and zero register width.
    if (camera->GetCameraInfo().interfaceType == INTERFACE_MIPI_CSI2)
        return camera->RawI2CRead(address, count, buffer);
    return camera->GenericI2CRead(address, 0, 0, count, buffer);
}

int KvQAPUNXPFirmwareUpgrade::BSLRead(uint16_t count, uint8_t* buffer) { return ReadFrom(mcuAddress, count, buffer); }

// The frame's first byte goes out as the one-byte register and the rest as data. Returns 0 on the
// first accepted write and -1 after kWriteAttempts failures; every failed attempt logs a warning.
int KvQAPUNXPFirmwareUpgrade::WriteFrame(const std::vector<uint8_t>& frame, uint8_t address, const char* who,
                                         bool reportFailure)
{
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        std::vector<uint8_t> rest(frame.begin() + 1, frame.end());
        if (camera->GenericI2CWrite(address, 1, frame[0], static_cast<uint16_t>(rest.size()), rest.data()) == 0)
            return 0;
        KvLogger::warn("[{}][{}] I2C write failed on attempt {}/{}", who, __LINE__, attempt, kWriteAttempts);
        if (attempt < kWriteAttempts)
            KvSleepMicroseconds(kWriteRetryUs);
    }
    // PingAt passes false so a silent first candidate address does not log an error before the
    // fallback is tried.
    if (reportFailure)
        KvLogger::error("[{}][{}] {}", who, __LINE__, ProductName());
    return -1;
}

int KvQAPUNXPFirmwareUpgrade::WriteFrame(const std::vector<uint8_t>& frame, const char* who)
{
    return WriteFrame(frame, mcuAddress, who, true);
}

// Accepts a response frame only if it is at least kResponseLength long, has the command type,
// carries a matching CRC over length minus six payload bytes, and has a zero status word.
int KvQAPUNXPFirmwareUpgrade::CheckCommand(uint32_t length, const uint8_t* frame)
{
    if (length < kResponseLength || frame[1] != kCommand)
        return -1;
    uint8_t crc[2];
    FrameCrc(frame, length - kFrameHead, crc);
    if (crc[0] != frame[4] || crc[1] != frame[5]) {
        KvLogger::error("[{}][{}] Verification CRC: 0x{:02x},0x{:02x}", "CheckCommand", __LINE__, crc[0], crc[1]);
        KvLogger::error("[{}][{}] Verification Response: 0x{:02x},0x{:02x}", "CheckCommand", __LINE__, frame[4],
                        frame[5]);
        return -1;
    }
    // The status is the 32-bit word right after the payload's first four bytes.
    const uint32_t status = ReadLittleEndian32(frame + 10);
    if (status != 0) {
        KvLogger::error("[{}][{}] Command Status Error: 0x{:08x}", "CheckCommand", __LINE__, status);
        return -1;
    }
    return 0;
}

// A two-byte frame with no length or CRC; the loader expects it after each response and each data
// chunk it sends.
int KvQAPUNXPFirmwareUpgrade::SendAckByBSL() { return WriteFrame({kStart, kAck}, "SendAckByBSL"); }

// Returns 0 on success, -4 if the command frame was not written, -1 if the second ACK byte is
// wrong, -2 if the response could not be read or failed CheckCommand, and -3 if the host's own ACK
// was not written. response and ack stay filled for the caller, which uses them for logging or to
// read returned properties.
int KvQAPUNXPFirmwareUpgrade::Exchange(const std::vector<uint8_t>& frame, uint32_t waitUs, bool longWait,
                                       const char* who, std::vector<uint8_t>& response, std::vector<uint8_t>& ack)
{
    if (WriteFrame(frame, who) != 0)
        return -4;
    if (longWait)
        KvSleepMicroseconds(kEraseWaitUs);
    KvSleepMicroseconds(waitUs);
    // ack is zeroed first and the read's result is not checked, so a failed read shows up as a
    // wrong ACK byte.
    ack.assign(2, 0);
    BSLRead(2, ack.data());
    if (ack[1] != kAck)
        return -1;
    response.assign(kResponseLength, 0);
    if (BSLRead(kResponseLength, response.data()) < 0 || CheckCommand(kResponseLength, response.data()) != 0)
        return -2;
    // Without this ACK the loader would still be waiting when the next command arrives.
    if (WriteFrame({kStart, kAck}, who) != 0)
        return -3;
    return 0;
}

int KvQAPUNXPFirmwareUpgrade::SimpleCommand(const std::vector<uint8_t>& frame, uint32_t waitUs, const char* who)
{
    std::vector<uint8_t> response;
    std::vector<uint8_t> ack;
    const int result = Exchange(frame, waitUs, false, who, response, ack);
    // Only -1 and -2 are logged here; -4 and -3 come from WriteFrame, which already logs its
    // failures.
    if (result == -1 || result == -2)
        KvLogger::error("[{}][{}] {}", who, __LINE__, ProductName());
    return result == 0 ? 0 : -1;
}

// Returns 0 only if the ping is written, the second byte of the answer is kPingResponse and the
// remaining eight bytes are read; nothing is logged on failure.
int KvQAPUNXPFirmwareUpgrade::PingAt(uint8_t address)
{
    if (WriteFrame({kStart, kPing}, address, "PingDevice", false) != 0)
        return -1;
    KvSleepMicroseconds(kAckWaitUs);
    uint8_t answer[kPingResponseLength] = {};
    if (ReadFrom(address, 2, answer) != 0 || answer[1] != kPingResponse)
        return -1;
    return ReadFrom(address, kPingResponseLength - 2, answer + 2) == 0 ? 0 : -1;
}

int KvQAPUNXPFirmwareUpgrade::PingDevice()
{
    // The configured address is tried first and the fallback only if it differs, so the fallback
    // is never pinged twice.
    std::vector<uint8_t> candidates{mcuAddress};
    if (mcuAddress != kFallbackAddress)
        candidates.push_back(kFallbackAddress);
    for (uint8_t candidate : candidates) {
        if (PingAt(candidate) == 0) {
            // From here on every frame and read goes to the address that answered.
            mcuAddress = candidate;
            return 0;
        }
    }
    KvLogger::error("[{}][{}] {}", "PingDevice", __LINE__, ProductName());
    return -1;
}

int KvQAPUNXPFirmwareUpgrade::GetSystemDeviceId()
{
    // A property query: four-byte head, then the property ID as a 32-bit word.
    std::vector<uint8_t> payload{kTagGetProperty, 0, 0, 1};
    AppendLittleEndian32(payload, kPropertySystemDeviceId);
    std::vector<uint8_t> response;
    std::vector<uint8_t> ack;
    const int result = Exchange(CommandFrame(payload), kAckWaitUs, false, "GetSystemDeviceId", response, ack);
    // On a wrong ACK the log shows the second ACK byte that was received.
    if (result == -1)
        KvLogger::error("[{}][{}] {} response[1]: {:#x}", "GetSystemDeviceId", __LINE__, ProductName(), ack[1]);
    else if (result == -2)
        KvLogger::error("[{}][{}] {}", "GetSystemDeviceId", __LINE__, ProductName());
    return result == 0 ? 0 : -1;
}

int KvQAPUNXPFirmwareUpgrade::GetBSLVersion()
{
    std::vector<uint8_t> payload{kTagGetProperty, 0, 0, 1};
    AppendLittleEndian32(payload, kPropertyCurrentVersion);
    return SimpleCommand(CommandFrame(payload), kAckWaitUs, "GetBSLVersion");
}

int KvQAPUNXPFirmwareUpgrade::GetMaxPacketSize()
{
    std::vector<uint8_t> payload{kTagGetProperty, 0, 0, 1};
    AppendLittleEndian32(payload, kPropertyMaxPacketSize);
    std::vector<uint8_t> response;
    std::vector<uint8_t> ack;
    const int result = Exchange(CommandFrame(payload), kAckWaitUs, false, "GetMaxPacketSize", response, ack);
    // The size counts once the response passed its check, whether or not our ACK then went out.
    if (result == 0 || result == -3)
        maxPacketSize = static_cast<int32_t>(ReadLittleEndian32(response.data() + 14));
    if (result == -1 || result == -2)
        KvLogger::error("[{}][{}] {}", "GetMaxPacketSize", __LINE__, ProductName());
    return result == 0 ? 0 : -1;
}

int KvQAPUNXPFirmwareUpgrade::PackCommand(const std::vector<uint8_t>& payload, bool longWait, const char* who)
{
    std::vector<uint8_t> response;
    std::vector<uint8_t> ack;
    const int result = Exchange(CommandFrame(payload), kAckWaitUs, longWait, who, response, ack);
    if (result == -1)
        KvLogger::error("[{}][{}] {} response: 0x{:02x},0x{:02x}", who, __LINE__, ProductName(), ack[0], ack[1]);
    else if (result == -2)
        KvLogger::error("[{}][{}] {} CheckCommand failed", who, __LINE__, ProductName());
    return result == 0 ? 0 : -1;
}

// The payload is the four-byte head plus first, second and a zero word, 16 bytes, sent as a
// 22-byte frame; longWait adds the erase delay before the ACK is read.
int KvQAPUNXPFirmwareUpgrade::RunCommandPack(const std::vector<uint8_t>& head, uint32_t first, uint32_t second,
                                             bool longWait)
{
    std::vector<uint8_t> payload(head);
    AppendLittleEndian32(payload, first);
    AppendLittleEndian32(payload, second);
    AppendLittleEndian32(payload, 0);
    return PackCommand(payload, longWait, "RunCommandPack");
}

int KvQAPUNXPFirmwareUpgrade::StartReadMemoryByBSL(uint32_t address, uint32_t count)
{
    if (RunCommandPack(kReadMemoryHead, address, count, false) != 0) {
        KvLogger::error("[{}][{}] {}", "StartReadMemoryByBSL", __LINE__, ProductName());
        return -1;
    }
    return 0;
}

int KvQAPUNXPFirmwareUpgrade::ReadMemoryChunkByBSL(uint32_t count, std::vector<uint8_t>& crcBuffer,
                                                   std::vector<uint8_t>& frame)
{
    // A chunk of count bytes comes back as one frame of count plus six bytes, read in a single
    // transfer; InitBSLModeRevB refuses packet sizes that would not fit one.
    frame.assign(count + kFrameHead, 0);
    if (BSLRead(static_cast<uint16_t>(frame.size()), frame.data()) < 0) {
        KvLogger::error("[{}][{}] BSLRead failed", "ReadMemoryChunkByBSL", __LINE__);
        return -1;
    }
    // Anything but a data frame here, such as an early command response, ends the read.
    if (frame[1] != kData) {
        KvLogger::error("[{}][{}] Get error response 0x{:02X}, expected 0xA5", "ReadMemoryChunkByBSL", __LINE__,
                        frame[1]);
        return -1;
    }
    // crcBuffer is reused across chunks by its caller so each chunk does not allocate a new
    // buffer.
    crcBuffer.assign(frame.begin(), frame.begin() + 4);
    crcBuffer.insert(crcBuffer.end(), frame.begin() + kFrameHead, frame.end());
    uint8_t crc[2];
    CRC16(static_cast<uint32_t>(crcBuffer.size()), crcBuffer.data(), crc);
    if (crc[0] != frame[4] || crc[1] != frame[5]) {
        KvLogger::error("[{}][{}] ReadMemory CRC: 0x{:02x},0x{:02x}", "ReadMemoryChunkByBSL", __LINE__, crc[0], crc[1]);
        KvLogger::error("[{}][{}] ReadMemory Response: 0x{:02x},0x{:02x}", "ReadMemoryChunkByBSL", __LINE__, frame[4],
                        frame[5]);
        return -1;
    }
    return 0;
}

// After the last data chunk the loader sends a final command response; it is checked and
// acknowledged so the loader is ready for the next command.
int KvQAPUNXPFirmwareUpgrade::FinishReadMemoryByBSL()
{
    std::vector<uint8_t> response(kResponseLength, 0);
    if (BSLRead(kResponseLength, response.data()) < 0) {
        KvLogger::error("[{}][{}] BSLRead failed", "FinishReadMemoryByBSL", __LINE__);
        return -1;
    }
    if (CheckCommand(kResponseLength, response.data()) != 0) {
        KvLogger::error("[{}][{}] {}", "FinishReadMemoryByBSL", __LINE__, ProductName());
        return -1;
    }
    return SendAckByBSL();
}

// Rejects a null buffer or zero count, and fails if maxPacketSize has not been read yet. Reading
// 100 bytes with a limit of 32 takes chunks of 32, 32, 32 and 4, each acknowledged, before the
// final response.
int KvQAPUNXPFirmwareUpgrade::ReadMemoryByBSL(uint32_t address, uint32_t count, uint8_t* out)
{
    if (out == nullptr || count == 0)
        return -1;
    const uint32_t limit = DataPacketLimit(false);
    if (limit == 0)
        return -1;
    if (StartReadMemoryByBSL(address, count) != 0)
        return -1;
    std::vector<uint8_t> crcBuffer;
    std::vector<uint8_t> frame;
    for (uint32_t done = 0; done < count;) {
        // Waits before every chunk, the first one included.
        KvSleepMicroseconds(kReadPacketWaitUs);
        const uint32_t n = std::min(limit, count - done);
        if (ReadMemoryChunkByBSL(n, crcBuffer, frame) != 0)
            return -1;
        // Only the payload is copied; the six-byte head of each frame is dropped.
        std::memcpy(out + done, frame.data() + kFrameHead, n);
        if (SendAckByBSL() != 0)
            return -1;
        done += n;
    }
    return FinishReadMemoryByBSL();
}

int KvQAPUNXPFirmwareUpgrade::ExecuteDevice()
{
    // The payload carries the flash layout's entry point, a zero word and kExecuteStack.
    std::vector<uint8_t> payload{0x09, 0x00, 0x00, 0x03};
    // The application's entry point, which every control section the client writes holds.
    AppendLittleEndian32(payload, KvQAPUFlashLayout::For(KV_MCU_NXP)->EntryPoint());
    AppendLittleEndian32(payload, 0);
    AppendLittleEndian32(payload, kExecuteStack);
    return PackCommand(payload, false, "ExecuteDevice");
}

int KvQAPUNXPFirmwareUpgrade::ResetDevice()
{
    // A reset command with no parameter words, checked like any other command.
    return SimpleCommand(CommandFrame({0x0B, 0x00, 0x00, 0x00}), kAckWaitUs, "ResetDevice");
}

int KvQAPUNXPFirmwareUpgrade::FlashEraseAllUnsecureCommand()
{
    // Waits kEraseAllWaitUs instead of kAckWaitUs before the ACK, since the whole flash is erased.
    if (SimpleCommand(CommandFrame({0x0D, 0x00, 0x00, 0x00}), kEraseAllWaitUs, "FlashEraseAllUnsecureCommand") != 0)
        return -1;
    KvLogger::info("[{}][{}] all region erased", "FlashEraseAllUnsecureCommand", __LINE__);
    return 0;
}

// ---- Transfer limits ----

uint32_t KvQAPUNXPFirmwareUpgrade::WritableFrameBytes() const
{
    // A frame goes out as register byte 0x5A plus the rest as data.
    if (auto* usb = dynamic_cast<KvKaveloUVCCamera*>(camera))
        return static_cast<uint32_t>(usb->MaxTunnelData(1)) + 1;
    // One more than the write data size, because the frame's first byte travels as the register
    // byte.
    return KvKaveloMIPICamera::kMaxWriteData + 1;
}

uint32_t KvQAPUNXPFirmwareUpgrade::ReadableFrameBytes() const
{
    if (auto* usb = dynamic_cast<KvKaveloUVCCamera*>(camera))
        return usb->MaxTunnelData(0);
    // On non-UVC cameras reads are bounded by the i2c-dev message limit.
    return kI2cMessageLimit;
}

uint32_t KvQAPUNXPFirmwareUpgrade::DataPacketLimit(bool writing) const
{
    // Returns 0 when GetMaxPacketSize has not yet stored a positive size, which every caller
    // treats as failure.
    if (maxPacketSize <= 0) {
        KvLogger::error("[{}][{}] {} Invalid max packet size: {}", "DataPacketLimit", __LINE__, ProductName(),
                        maxPacketSize);
        return 0;
    }
    const uint32_t size = static_cast<uint32_t>(maxPacketSize);
    if (!writing)
        return size;
    // Host data packets are cut to what one write of the camera carries.
    const uint32_t writable = WritableFrameBytes();
    // With maxPacketSize 512 and a writable frame of 257 bytes, each data packet carries 251
    // bytes; a writable size of six or less yields 0.
    return writable > kFrameHead ? std::min(size, writable - kFrameHead) : 0;
}

bool KvQAPUNXPFirmwareUpgrade::ImageHolds(uint64_t offset, uint32_t length) const
{
    return KvQAPUSection::ImageHolds(image, offset, length);
}

// ---- Flashing sequences ----

int KvQAPUNXPFirmwareUpgrade::InitBSLModeRevB()
{
    // The steps run in a fixed order: enter loader mode, find the loader's address, then query
    // device ID, version and packet size; any failure stops there, before anything is erased.
    if (camera->SetBSLMode(1) != 0) {
        KvLogger::error("[{}][{}] {} Failed to enter BSL mode.", "InitBSLModeRevB", __LINE__, ProductName());
        return -1;
    }
    KvLogger::info("[{}][{}] Start to ping device.", "InitBSLModeRevB", __LINE__);
    if (PingDevice() != 0) {
        KvLogger::error("[{}][{}] {} Failed to ping the device.", "InitBSLModeRevB", __LINE__, ProductName());
        return -1;
    }
    KvLogger::info("[{}][{}] Ping device done.", "InitBSLModeRevB", __LINE__);
    KvLogger::info("[{}][{}] Start to get system device ID.", "InitBSLModeRevB", __LINE__);
    if (GetSystemDeviceId() != 0) {
        KvLogger::error("[{}][{}] {} Failed to get system device ID.", "InitBSLModeRevB", __LINE__, ProductName());
        return -1;
    }
    KvLogger::info("[{}][{}] Get system device ID done.", "InitBSLModeRevB", __LINE__);
    KvLogger::info("[{}][{}] Start to get BSL version.", "InitBSLModeRevB", __LINE__);
    if (GetBSLVersion() != 0) {
        KvLogger::error("[{}][{}] {} Failed to get BSL version.", "InitBSLModeRevB", __LINE__, ProductName());
        return -1;
    }
    KvLogger::info("[{}][{}] Get BSL version done.", "InitBSLModeRevB", __LINE__);
    KvLogger::info("[{}][{}] Start to get Max Packet Size.", "InitBSLModeRevB", __LINE__);
    if (GetMaxPacketSize() != 0) {
        KvLogger::error("[{}][{}] {} Failed to get Max Packet Size.", "InitBSLModeRevB", __LINE__, ProductName());
        return -1;
    }
    KvLogger::info("[{}][{}] Get Max Packet Size done. Size: {}", "InitBSLModeRevB", __LINE__, maxPacketSize);
    // A loader that takes no data, or whose data packets this camera cannot read in one
    // transfer, is refused before anything is erased.
    if (maxPacketSize <= 0) {
        KvLogger::error("[{}][{}] {} Invalid max packet size: {}", "InitBSLModeRevB", __LINE__, ProductName(),
                        maxPacketSize);
        return -1;
    }
    const uint32_t readable = ReadableFrameBytes();
    // With readable 8192, a max packet size of 8187 is refused, since its frame would be 8193
    // bytes.
    if (static_cast<uint32_t>(maxPacketSize) + kFrameHead > readable) {
        KvLogger::error("[{}][{}] {} Max packet size {} exceeds what the camera reads in one transfer ({} bytes).",
                        "InitBSLModeRevB", __LINE__, ProductName(), maxPacketSize, readable);
        return -1;
    }
    return 0;
}

int KvQAPUNXPFirmwareUpgrade::EraseFlashRegionRevB(uint32_t address, uint32_t length)
{
    // longWait is true, so two extra seconds pass before the loader's ACK is read.
    if (RunCommandPack(kEraseRegionHead, address, length, true) != 0) {
        KvLogger::error("[{}][{}] {}", "EraseFlashRegionRevB", __LINE__, ProductName());
        return -1;
    }
    if (length == 0)
        return 0;
    // A zero-length erase skips the read-back; otherwise up to kEraseReadBack bytes are read with
    // no comparison and no progress.
    if (VerifyData(address, std::min(length, kEraseReadBack), nullptr, nullptr, 0, 100) != 0) {
        KvLogger::error("[{}][{}] {}", "EraseFlashRegionRevB", __LINE__, ProductName());
        return -1;
    }
    return 0;
}

// Fills address and length with the flash to erase for type and returns false, after logging, for
// a calibration or product record that does not fit its section or has address 0, and for an
// unknown type.
bool KvQAPUNXPFirmwareUpgrade::EraseRegion(KV_FLASH_FW_TYPE type, uint32_t& address, uint32_t& length) const
{
    const KvQAPUFlashLayout& layout = *KvQAPUFlashLayout::For(KV_MCU_NXP);
    switch (type) {
    case KV_FLASH_FW_FIRMWARE:
        // From behind the protected gap up to the calibration section, whatever the image says.
        address = kFirmwareStart;
        // The length comes from the flash layout, not from the image header.
        length = layout.FirmwareEnd() - kFirmwareStart;
        return true;
    case KV_FLASH_FW_CALIBRATION:
    case KV_FLASH_FW_PRODUCT_INFO: {
        // The record's bytes in whole erase sectors, which never reach past the 1 KiB section.
        const bool calibration = type == KV_FLASH_FW_CALIBRATION;
        address = calibration ? calibrationAddress : productAddress;
        const uint32_t bytes = calibration ? calibrationLength : productLength;
        // Rounded up to whole sectors: 0x150 bytes give 0x400, 0x400 stays 0x400, 0x401 gives
        // 0x800.
        length = (bytes + kEraseSector - 1) / kEraseSector * kEraseSector;
        // The fit check uses the record's own byte count, not the rounded length.
        if (address != 0 && layout.FitsSection(type, address, bytes))
            return true;
        KvLogger::error("[{}][{}] Invalid erase region 0x{:08x} - 0x{:08x}", "CleanSensorFirmwareRevB", __LINE__,
                        address, static_cast<uint64_t>(address) + bytes);
        return false;
    }
    case KV_FLASH_FW_FIRST_KIB:
        address = 0;
        length = kGapStart;
        return true;
    default:
        KvLogger::error("[{}][{}] Unsupported flash section type {}", "CleanSensorFirmwareRevB", __LINE__,
                        static_cast<int>(type));
        return false;
    }
}

// Erases only when EraseRegion accepts the type, so an invalid region never reaches the loader.
int KvQAPUNXPFirmwareUpgrade::CleanSensorFirmwareRevB(KV_FLASH_FW_TYPE type)
{
    uint32_t address = 0;
    uint32_t length = 0;
    if (!EraseRegion(type, address, length))
        return -1;
    return EraseFlashRegionRevB(address, length);
}

int KvQAPUNXPFirmwareUpgrade::ProgramSectionRevB(uint32_t address, uint32_t length, uint64_t offset,
                                                 Progress progress, int start, int end)
{
    // The image range is checked before the write command, so a short image never starts a write.
    if (!ImageHolds(offset, length))
        return -1;
    const uint32_t limit = DataPacketLimit(true);
    if (limit == 0)
        return -1;
    // The loader is told the full address and length first; the data frames that follow must add
    // up to that length.
    if (RunCommandPack(kWriteMemoryHead, address, length, false) != 0)
        return -1;
    uint32_t last = static_cast<uint32_t>(start);
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(limit, length - done);
        // Each data frame carries the next n image bytes, n being at most DataPacketLimit(true).
        const std::vector<uint8_t> frame = DataFrame(image.data() + offset + done, static_cast<uint16_t>(n));
        if (WriteFrame(frame, "ProgramSectionRevB") != 0)
            return -1;
        KvSleepMicroseconds(kAckWaitUs);
        uint8_t ack[2] = {0, 0};
        // ack is zeroed and the read's result unchecked, so a failed read counts as a missing ACK.
        BSLRead(2, ack);
        if (ack[1] != kAck) {
            KvLogger::error("[{}][{}] {} Check ack failed response[1] = {:#x}", "ProgramSectionRevB", __LINE__,
                            ProductName(), ack[1]);
            return -1;
        }
        done += n;
        ReportProgressGrowth(progress, start, end, done, length, last);
    }
    // Once every chunk is acknowledged, the loader sends a final response for the whole write,
    // which is checked and then acknowledged.
    std::vector<uint8_t> response(kResponseLength, 0);
    BSLRead(kResponseLength, response.data());
    if (CheckCommand(kResponseLength, response.data()) != 0) {
        KvLogger::error("[{}][{}] {}", "ProgramSectionRevB", __LINE__, ProductName());
        return -1;
    }
    return SendAckByBSL();
}

// Reads length bytes at address and, when expected is not null, compares each chunk with the
// matching part of expected; a null expected only checks that every frame arrives with a good CRC.
int KvQAPUNXPFirmwareUpgrade::VerifyData(uint32_t address, uint32_t length, const uint8_t* expected,
                                         Progress progress, int start, int end)
{
    const uint32_t limit = DataPacketLimit(false);
    if (limit == 0)
        return -1;
    if (StartReadMemoryByBSL(address, length) != 0)
        return -1;
    std::vector<uint8_t> crcBuffer;
    std::vector<uint8_t> frame;
    uint32_t last = static_cast<uint32_t>(start);
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(limit, length - done);
        if (ReadMemoryChunkByBSL(n, crcBuffer, frame) != 0)
            return -1;
        // The logged index is the start of the chunk that differs, not the exact byte.
        if (expected != nullptr && std::memcmp(frame.data() + kFrameHead, expected + done, n) != 0) {
            KvLogger::error("[{}][{}] Verification data failed at index {}", "VerifyData", __LINE__, done);
            return -1;
        }
        if (SendAckByBSL() != 0)
            return -1;
        done += n;
        ReportProgressGrowth(progress, start, end, done, length, last);
    }
    return FinishReadMemoryByBSL();
}

bool KvQAPUNXPFirmwareUpgrade::GapMarked()
{
    uint8_t marker[2] = {0, 0};
    // A failed read counts as no marker, so the gap is erased and written in full.
    if (ReadMemoryByBSL(kGapMarker, sizeof marker, marker) != 0) {
        KvLogger::warn("[{}][{}] Failed to read control gap marker after switching BSL mode, use full control flash.",
                       "UpdateSensorFirmwareRevB", __LINE__);
        return false;
    }
    KvLogger::info("[{}][{}] control gap marker[0x40c]: 0x{:02x}, marker[0x40d]: 0x{:02x}", "UpdateSensorFirmwareRevB",
                   __LINE__, marker[0], marker[1]);
    // The gap is kept only for this exact pair of marker bytes.
    return marker[0] == 0xFE && marker[1] == 0x3D;
}

// Erases the first KiB, then the gap unless it is kept, then the firmware region from 0x800; the
// first failure stops the rest.
int KvQAPUNXPFirmwareUpgrade::CleanForUpgrade(bool keepGap)
{
    KvLogger::info("[{}][{}] Start to clean sensor.", "UpdateSensorFirmwareRevB", __LINE__);
    if (CleanSensorFirmwareRevB(KV_FLASH_FW_FIRST_KIB) != 0) {
        KvLogger::error("[{}][{}] {} Failed to clean sensor.", "UpdateSensorFirmwareRevB", __LINE__, ProductName());
        return -1;
    }
    if (!keepGap && EraseFlashRegionRevB(kGapStart, kGapEnd - kGapStart) != 0) {
        KvLogger::error("[{}][{}] {} Failed to clean protected gap.", "UpdateSensorFirmwareRevB", __LINE__,
                        ProductName());
        return -1;
    }
    if (CleanSensorFirmwareRevB(KV_FLASH_FW_FIRMWARE) != 0) {
        KvLogger::error("[{}][{}] {} Failed to clean sensor.", "UpdateSensorFirmwareRevB", __LINE__, ProductName());
        return -1;
    }
    KvLogger::info("[{}][{}] Clean sensor done.", "UpdateSensorFirmwareRevB", __LINE__);
    return 0;
}

bool KvQAPUNXPFirmwareUpgrade::ControlSuitsLoader() const
{
    // Execute starts the application at the entry point behind the protected gap, and with the gap
    // kept the section is written from 0: a section elsewhere, or one that ends before the entry
    // point, would leave the MCU erased where it starts. Refused before the loader is entered.
    const KvQAPUFlashLayout& layout = *KvQAPUFlashLayout::For(KV_MCU_NXP);
    // Checked against the flash layout, not against what is on the board, so this needs no loader.
    if (layout.ControlMayStartAt(header.controlAddress) &&
        layout.ControlCoversEntry(header.controlAddress, header.controlLength))
        return true;
    KvLogger::error("[{}][{}] Invalid control section 0x{:08x}, length 0x{:08x}: it must start at 0x{:08x} and "
                    "reach past the entry point 0x{:08x}.",
                    "UpdateSensorFirmwareRevB", __LINE__, header.controlAddress, header.controlLength,
                    layout.FirmwareStart(), layout.EntryPoint());
    return false;
}

int KvQAPUNXPFirmwareUpgrade::ProgramControl(bool keepGap, const Progress& progress)
{
    // The control section starts right behind the firmware header in the image.
    const uint64_t controlOffset = sizeof(FirmwareHeader);
    const uint32_t controlLength = header.controlLength;
    if (!keepGap)
        return ProgramSectionRevB(header.controlAddress, controlLength, controlOffset, progress, 0, 30);
    // The protected gap is neither erased nor written; the section is placed from address 0 and
    // reaches past the gap (ControlSuitsLoader).
    if (controlLength <= kGapEnd || ProgramSectionRevB(0, kGapStart, controlOffset, nullptr, 0, 100) != 0)
        return -1;
    // With a 0x5000-byte control section this writes 0x400 bytes to 0, then 0x4800 bytes to 0x800
    // from image offset header plus 0x800; only the second write reports progress, from 0 to 30.
    return ProgramSectionRevB(kGapEnd, controlLength - kGapEnd, controlOffset + kGapEnd, progress, 0, 30);
}

int KvQAPUNXPFirmwareUpgrade::UpdateSensorFirmwareRevB(Progress progress)
{
    // Every image check is done before InitBSLModeRevB, so an unsuitable image leaves the board
    // untouched.
    if (imageMcuType != KV_MCU_NXP) {
        KvLogger::error("[{}][{}] Firmware is incompatible with this device.", "UpdateSensorFirmwareRevB", __LINE__);
        return KV_UPGRADE_MCU_MISMATCH;
    }
    const uint64_t controlOffset = sizeof(FirmwareHeader);
    // Boot data follows the control section directly in the image.
    const uint64_t bootDataOffset = controlOffset + header.controlLength;
    if (!ImageHolds(controlOffset, header.controlLength) || !ImageHolds(bootDataOffset, header.bootDataLength))
        return KV_UPGRADE_INVALID_FIRMWARE;
    if (!ControlSuitsLoader())
        return KV_UPGRADE_INVALID_FIRMWARE;
    if (InitBSLModeRevB() != 0)
        return KV_UPGRADE_INIT_FAIL;

    // The marker is read after the loader is entered and before any erase, since erasing would
    // destroy it.
    const bool keepGap = GapMarked();
    if (CleanForUpgrade(keepGap) != 0)
        return KV_UPGRADE_ERASE_FAIL;
    // Progress bands: control 0 to 30, its verification 30 to 50, boot data 50 to 80, its
    // verification 80 to 99, and 100 after the application starts.
    ReportProgress(progress, 0);
    if (ProgramControl(keepGap, progress) != 0)
        return KV_UPGRADE_PROGRAM_FAIL;

    KvLogger::info("[{}][{}] start verification mcu control", "UpdateSensorFirmwareRevB", __LINE__);
    // The whole control section is read back from header.controlAddress and compared with the
    // image, in both the kept-gap and the full case.
    if (VerifyData(header.controlAddress, header.controlLength, image.data() + controlOffset, progress, 30, 50) !=
        0) {
        KvLogger::error("[{}][{}] {}", "UpdateSensorFirmwareRevB", __LINE__, ProductName());
        return KV_UPGRADE_VERIFY_FAIL;
    }
    KvLogger::info("[{}][{}] Verification mcu control done", "UpdateSensorFirmwareRevB", __LINE__);

    if (ProgramSectionRevB(header.bootDataAddress, header.bootDataLength, bootDataOffset, progress, 50, 80) != 0)
        return KV_UPGRADE_PROGRAM_FAIL;
    KvLogger::info("[{}][{}] start verification bootdata", "UpdateSensorFirmwareRevB", __LINE__);
    if (VerifyData(header.bootDataAddress, header.bootDataLength, image.data() + bootDataOffset, progress, 80, 99) !=
        0) {
        KvLogger::error("[{}][{}] {}", "UpdateSensorFirmwareRevB", __LINE__, ProductName());
        return KV_UPGRADE_VERIFY_FAIL;
    }
    KvLogger::info("[{}][{}] Verification bootdata done", "UpdateSensorFirmwareRevB", __LINE__);

    KvLogger::info("[{}][{}] Start to execute device.", "UpdateSensorFirmwareRevB", __LINE__);
    if (ExecuteDevice() != 0) {
        KvLogger::error("[{}][{}] {} Failed to execute the device.", "UpdateSensorFirmwareRevB", __LINE__,
                        ProductName());
        return KV_UPGRADE_START_APP_FAIL;
    }
    KvLogger::info("[{}][{}] execute device done.", "UpdateSensorFirmwareRevB", __LINE__);
    // The result of leaving loader mode is not checked; success is reported once Execute has been
    // accepted.
    camera->SetBSLMode(0);
    ReportProgress(progress, 100);
    return KV_UPGRADE_SUCCESS;
}

// Sets same to false if any section on the board differs from the image. A read failure stops the
// loop and returns KV_UPGRADE_VERIFY_FAIL, and same then only reflects the sections compared
// before it.
int KvQAPUNXPFirmwareUpgrade::VerifyFirmwareRevB(bool stayInLoader, bool& same)
{
    if (imageMcuType != KV_MCU_NXP)
        return KV_UPGRADE_MCU_MISMATCH;
    const auto sections = KvQAPUSection::Firmware(header);
    for (const auto& section : sections) {
        if (!ImageHolds(section.offset, section.length))
            return KV_UPGRADE_INVALID_FIRMWARE;
    }
    if (InitBSLModeRevB() != 0)
        return KV_UPGRADE_INIT_FAIL;
    int result = KV_UPGRADE_SUCCESS;
    same = true;
    for (const auto& section : sections) {
        std::vector<uint8_t> held(section.length);
        // Zero-length sections are not read; their empty buffers compare equal.
        if (section.length > 0 && ReadMemoryByBSL(section.address, section.length, held.data()) != 0) {
            result = KV_UPGRADE_VERIFY_FAIL;
            break;
        }
        // The section's image range was checked before the loader was entered, so this comparison
        // stays inside the image.
        if (!std::equal(held.begin(), held.end(), image.begin() + static_cast<std::ptrdiff_t>(section.offset)))
            same = false;
    }
    // The board is left as it was found: running its application, or in its boot loader.
    if (!stayInLoader) {
        // Runs even after a read failure, and its results are not checked.
        ExecuteDevice();
        camera->SetBSLMode(0);
    }
    return result;
}

// Hands the loader steps to KvQAPUSectionFlash as callbacks, which decides when each runs; each
// callback returns 0 or -1 to it.
int KvQAPUNXPFirmwareUpgrade::FlashSectionRevB(KV_FLASH_FW_TYPE type, bool fromImage, Progress progress)
{
    KvQAPUSectionFlash::Steps steps;
    steps.function = "FlashSectionRevB";
    // Only asks whether a region exists; the address and length EraseRegion finds are dropped.
    steps.hasRegion = [this](KV_FLASH_FW_TYPE erased) {
        uint32_t address = 0;
        uint32_t length = 0;
        return EraseRegion(erased, address, length);
    };
    steps.enterLoader = [this] { return InitBSLModeRevB(); };
    steps.erase = [this](KV_FLASH_FW_TYPE erased) { return CleanSensorFirmwareRevB(erased); };
    // Writing reports progress from 0 to 60 and the read-back from 60 to 99, both on the
    // callback's own progress.
    steps.write = [this](const KvQAPUSection& section, const Progress& reported) {
        if (ProgramSectionRevB(section.address, section.length, section.offset, reported, 0, 60) != 0)
            return -1;
        if (VerifyData(section.address, section.length, image.data() + section.offset, reported, 60, 99) != 0) {
            KvLogger::error("[{}][{}] {}", "FlashSectionRevB", __LINE__, ProductName());
            return -1;
        }
        return 0;
    };
    steps.leaveLoader = [this] {
        if (ExecuteDevice() != 0) {
            KvLogger::error("[{}][{}] {} Failed to execute the device.", "FlashSectionRevB", __LINE__,
                            ProductName());
            return -1;
        }
        camera->SetBSLMode(0);
        return 0;
    };
    // The product and calibration records are passed as address and length pairs along with the
    // header and image.
    return KvQAPUSectionFlash(header, {productAddress, productLength}, {calibrationAddress, calibrationLength}, image,
                              ProductName())
        .Run(type, fromImage, steps, progress);
}

// Unlike the other sequences, this leaves the board in its boot loader: no Execute follows and
// loader mode is not switched off.
int KvQAPUNXPFirmwareUpgrade::FlashEraseAllUnsecure(Progress progress)
{
    if (InitBSLModeRevB() != 0)
        return -1;
    ReportProgress(progress, 0);
    if (FlashEraseAllUnsecureCommand() != 0)
        return -1;
    ReportProgress(progress, 100);
    return 0;
}
