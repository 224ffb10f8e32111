// The MCU of the maker's QAPU boards as an I2C chip: a byte register map behind a 16-bit register
// pointer, and a window onto the AP1302. One object may sit on an I2cBusModel and behind a
// MakerXuModel's tunnel at once, so both paths see the same registers.
//
// Registers the library shares across its parts (values big-endian), with test-side setters:
//   0x3000  4 bytes   firmware version: year, month, revision, build
//   0x3006  2 bytes   check state (high byte), check setup (low byte)
//   0x3008  2 bytes   sensor chip ID
//   0x300A  2 bytes   sensor customer ID
//   0x3020  2 bytes   MCU type in the second byte (0 TI, 1 NXP)
//   0x3100/0x3102/0x3104  width, height, pixel format (low byte)
//   0x3108  2 bytes   throughput
//   0x312A  4 bytes   current exposure (0x312A upper half, 0x312C lower half)
//   0x312E  2 bytes   current gain in the second byte
//   0x3176  1 byte    work mode: non-zero working, zero standby
//   0x3178  2 bytes   on-sensor-profile flag in the first byte (the second kept as written); a
//                     flag written by the bus (or handed over with takeOspFlag) becomes the first
//                     byte of the profile image at 0x4100, whose checksum the firmware keeps
//   0x317A  2 bytes   trigger mode word
//   0x3184  2 bytes   reset byte (first): bit 0 timestamp, bit 1 frame counter. The bits act
//                     when the bus writes them (the timestamp or the counter starts again at 0)
//                     and clear themselves
//   0x3186  8 bytes   timestamp: signed seconds, then the fraction in units of 2^-32 s
//   0x318E  1 byte    frame counter
//   0x3190..0x319A    eHDR words: mode, exposure count, ratio min/max, ATM weight/max
//   0x4000  boot-data header (version 3)
//   0x4100  80 bytes  on-sensor profile image, its flag in the first byte, the sum of bytes 0 to
//                     77 in the last two (little-endian)
//   0x4800  40 bytes of lens intrinsics, served from the calibration section of the boot
//           loader's flash (its first 40 bytes) when a loader is attached
//   0x5000  IMU block: status and mode command, accelerometer, gyroscope, temperature and time
//           words, self-test status (0x5033) and control (0x5034), ISPU result (0x5036, 28 bytes)
//
// Product check: writing check setup 1 at 0x3006/0x3007 starts the sensor check; the check state
// reads back non-zero until the poll set by setCheckPolls() (the n-th read of 0x3006 reads 00 00;
// 0: never), as the firmware clears it when the check is done.
//
// Boot-loader mode: with a boot loader attached (attachBootLoader), setBootLoaderMode(1) hands the
// bus to it: while it is active every message at the MCU's address goes to the loader, or, for a
// loader that answers at an address of its own (plugged there by the test), the MCU does not
// acknowledge at all. The loader leaves by itself when it starts the application; the mode
// (bootLoaderMode) is the board's switch and stays as the last request set it until the library
// turns it back.
//
// Application in flash: after runFromFlash(), while its boot loader is not active, the MCU runs
// the application the loader's flash holds, as a real board does after an upgrade: the firmware
// version at 0x3000 and the boot-data header at 0x4000 come from the version-3 boot-data header
// at the boot-data address of the flash (0x10000 unless setBootDataAddress says otherwise). The
// version bytes are the header's maker firmware version (offset 103, two bytes), then the low
// bytes of its vendor firmware version (offset 105) and its customer number (offset 107): a
// header of 24, 8, 1, 0 reads 24.08.01.00. A flash whose boot-data header is not a version-3
// header (erased, or cut short by a failed write) holds no application: the version reads
// 00 00 00 00 and the header as the flash holds it.
//
// Power cycle (powerCycle): the board's switch comes back at 0 and the MCU comes out of reset.
// What it starts then is what its flash lets it start (BootLoaderChip::holdsApplication): the
// application when its vector table is programmed, else the boot loader, which then holds the
// MCU's address as it does in boot-loader mode. An application whose boot data a cut write left
// erased runs and answers the version 00 00 00 00 (above).
//
// Wire the mode to the board's switch: MakerXuModel::setBootLoaderListener (selector 12),
// V4L2NodeModel::setControlListener (control 0x982900 of the sensor sub-device) or a
// BootModeSwitchFile written by a hook command (followSwitch).
//
// A register may be scripted (scriptReads): each read of it by the bus answers the next byte of
// the script, the last one for good; a status that changes while the library polls.
//
// AP1302 window: a write message whose 4-byte register address is 0xF000xxxx goes to AP1302
// register xxxx (with the 16-bit values that follow, if any); the next read message reads there.
// A message that starts in the window region (first byte 0xF0) with a shorter address, or with a
// second address byte other than 0x00, is not acknowledged (EREMOTEIO), nor is any window access
// without an AP1302 behind it.
#pragma once

#include "harness/BootLoaderChip.h"
#include "harness/BootModeSwitchFile.h"
#include "harness/RegisterChip.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace kvtest {

class MakerMcuModel : public RegisterChip {
public:
    static constexpr std::uint32_t kFirmwareVersion = 0x3000;
    static constexpr std::uint32_t kCheckState = 0x3006;
    static constexpr std::uint32_t kSensorChipId = 0x3008;
    static constexpr std::uint32_t kSensorCustomId = 0x300A;
    static constexpr std::uint32_t kMcuType = 0x3020;
    static constexpr std::uint32_t kWidth = 0x3100;
    static constexpr std::uint32_t kHeight = 0x3102;
    static constexpr std::uint32_t kPixelFormat = 0x3104;
    static constexpr std::uint32_t kThroughput = 0x3108;
    static constexpr std::uint32_t kCurrentExposure = 0x312A;
    static constexpr std::uint32_t kCurrentGain = 0x312E;
    static constexpr std::uint32_t kWorkMode = 0x3176;
    static constexpr std::uint32_t kOspFlag = 0x3178;
    static constexpr std::uint32_t kBootDataHeader = 0x4000;
    static constexpr std::uint32_t kIntrinsics = 0x4800;
    static constexpr std::uint32_t kIntrinsicsLength = 40;
    static constexpr std::uint32_t kOspProfile = 0x4100;
    static constexpr std::uint32_t kTrigger = 0x317A;
    static constexpr std::uint32_t kReset = 0x3184;
    static constexpr std::uint32_t kTimestamp = 0x3186;
    static constexpr std::uint32_t kFrameCount = 0x318E;
    static constexpr std::uint32_t kEhdrMode = 0x3190;
    static constexpr std::uint32_t kImuControl = 0x5000;
    static constexpr std::uint32_t kImuAccelerometer = 0x5002;
    static constexpr std::uint32_t kImuGyroscope = 0x500E;
    static constexpr std::uint32_t kImuTemperature = 0x501A;
    static constexpr std::uint32_t kImuTime = 0x501E;
    static constexpr std::uint32_t kImuSelfTestStatus = 0x5033;
    static constexpr std::uint32_t kImuSelfTestControl = 0x5034;
    static constexpr std::uint32_t kImuIspu = 0x5036;

    explicit MakerMcuModel(std::shared_ptr<I2cChip> ap1302 = nullptr);

    void write(const Bytes& data) override;
    Bytes read(std::size_t length) override;
    void stop() override;

    // Test side: writes a 16-bit value big-endian at `address` (two registers).
    void setWord(std::uint32_t address, std::uint16_t value);
    std::uint16_t word(std::uint32_t address) const;

    void setFirmwareVersion(const std::array<std::uint8_t, 4>& version);
    void setCheckState(std::uint8_t state, std::uint8_t setup);
    void setSensorChipId(std::uint16_t id);
    void setSensorCustomId(std::uint16_t id);
    void setMcuType(std::uint8_t type);
    void setSensorFormat(std::uint16_t width, std::uint16_t height, std::uint8_t pixelFormat);
    void setThroughput(std::uint16_t throughput);
    void setCurrentExposure(std::uint32_t exposure);
    void setCurrentGain(std::uint8_t gain);
    void setWorkMode(bool working);
    void setBootDataHeader(const Bytes& header);
    void setCheckPolls(int polls);

    // The boot loader the MCU hands the bus to in boot-loader mode.
    void attachBootLoader(std::shared_ptr<BootLoaderChip> loader, bool atOwnAddress = true);
    void setBootLoaderMode(std::uint8_t mode);
    // The last mode asked for (0 before any request).
    std::uint8_t bootLoaderMode() const;
    // Takes the mode from a switch file before every message.
    void followSwitch(std::shared_ptr<BootModeSwitchFile> file);
    // Mode changes asked for, in order.
    std::vector<std::uint8_t> modeRequests() const;
    // Every write message the bus sent to the MCU's address, in order, whoever took it (the
    // application, the AP1302 window or a boot loader holding the bus) and whether or not it was
    // acknowledged; clearMessagesWritten() forgets them.
    std::vector<Bytes> messagesWritten() const;
    void clearMessagesWritten();
    // The board loses its power and gets it back.
    void powerCycle();

    // The application the boot loader's flash holds answers the version and the boot-data header
    // from now on (set registers answer them until then).
    void runFromFlash();
    void setBootDataAddress(std::uint32_t address);
    // Whether the version and the header come from the flash now.
    bool runsFromFlash() const;

    // The on-sensor-profile flag as the USB bridge hands it over (MakerXuModel selector 7).
    void takeOspFlag(std::uint8_t flag);

    void setTimestamp(std::int32_t seconds, std::uint32_t fraction);
    void setFrameCount(std::uint8_t count);
    // A 32-bit big-endian word (IMU readings).
    void setLong(std::uint32_t address, std::uint32_t value);
    void setImuAxes(std::uint32_t address, const std::array<std::uint32_t, 3>& words);

    // Each bus read of `address` answers the next byte of `values`; the last one stays.
    void scriptReads(std::uint32_t address, const Bytes& values);
    // Bus reads of a scripted register so far.
    std::size_t scriptedReads(std::uint32_t address) const;
    // A read message that starts at `address` is not acknowledged (EREMOTEIO).
    void refuseReadsAt(std::uint32_t address);
    // A write message that stores bytes from `address` on is not acknowledged (EREMOTEIO) and
    // stores none of them: a register the firmware refuses. Setting the pointer to read it still works.
    void refuseWritesAt(std::uint32_t address);
    // Bytes written to `address` are acknowledged but not kept: it goes on reading the value it has
    // now, as a register does while the firmware is too busy to take a setting.
    void keepValueAt(std::uint32_t address);
    // Once the bus has written to `address`, reads that start there are not acknowledged: a board
    // that stops answering after a setting.
    void refuseReadsAfterWriteAt(std::uint32_t address);

protected:
    std::uint8_t registerRead(std::uint32_t address) override;
    void registerWritten(std::uint32_t address, std::uint8_t value) override;

private:
    // The loader while it holds the bus at this address; null otherwise. `nak` when the MCU stays
    // silent because the loader answers elsewhere.
    std::shared_ptr<BootLoaderChip> loaderOnBus(bool& nak) const;
    // The flag into the profile image, with the image's checksum made right. Under the chip's lock.
    void storeProfileFlag(std::uint8_t flag);
    // Runs the reset bits of the first reset byte and clears them. Under the chip's lock.
    void runResets(std::uint8_t bits);

    std::shared_ptr<I2cChip> ap1302_;
    void followSwitchFile();
    // The byte of the application's version or boot-data header at `address`, read from the
    // loader's flash. Under the chip's lock.
    std::uint8_t applicationByte(const BootLoaderChip& loader, std::uint32_t address) const;

    std::shared_ptr<BootLoaderChip> loader_;
    std::shared_ptr<BootModeSwitchFile> switchFile_;
    bool loaderAtOwnAddress_ = true;
    bool fromFlash_ = false;     // runFromFlash() was called
    std::uint32_t bootDataAddress_ = 0x10000;
    std::vector<std::uint8_t> modeRequests_;
    std::uint8_t switch_ = 0;  // the board's switch: the last request, or 0 after a power cycle
    int checkPolls_ = 1;
    int pollsLeft_ = 0;
    bool checking_ = false;
    mutable std::mutex modeMutex_;

    struct Script {
        Bytes values;
        std::size_t reads = 0;
    };

    mutable std::mutex sentMutex_;
    std::vector<Bytes> sent_;

    mutable std::mutex scriptMutex_;
    std::map<std::uint32_t, Script> scripts_;
    std::set<std::uint32_t> refusedReads_;
    std::set<std::uint32_t> refusedWrites_;
    std::map<std::uint32_t, std::uint8_t> keptValues_;
    std::set<std::uint32_t> refusedReadsAfterWrite_;
    bool forwarding_ = false;
};

}  // namespace kvtest
