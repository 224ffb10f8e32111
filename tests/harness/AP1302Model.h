// An AP1302 image signal processor as an I2C chip: 16-bit registers behind a 16-bit register
// pointer (values most significant byte first, the pointer advancing one register per value), with
// its sensor-transfer unit and the image sensors behind it.
//
// Transfer unit: 0x60A8/0x60AA length, 0x60A0/0x60A2 operand one, 0x60A4/0x60A6 operand two,
// 0x60AC command and status. Writing 0x6032 to 0x60AC starts a sensor read (operand one =
// 0x0300|sensor and sensor register, operand two low = 0x60A4 as destination), 0x0301 a sensor
// write (operand one low = value, operand two = 0xF300|sensor and sensor register); the length must
// be 0:2. The status reads 0x0001 (pending) for busyCycles() reads after a start, then 0x0000; a
// transfer that the sensor does not answer, or with malformed operands, completes with 0x0008
// (error, not pending) and leaves 0x60A4 as it was.
//
// System state 0x601A: bit 9 set while the sensor stands by; writing 0x0380 wakes it after
// setWakeReads() further reads of 0x601A (never, with a negative count).
//
// Sensors: 16-bit registers; chip ID at 0x3000. Fuse-ID words at the fuse base read as set only
// after 0x304C := 0x0100 and 0x304A := 0x0210 have been written, else 0.
//
// Usable on an I2cBusModel (plug it at its address), behind the maker's MCU (MakerMcuModel) and
// behind the USB bridge's I2C tunnel (MakerXuModel).
#pragma once

#include "harness/I2cChip.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace kvtest {

class AP1302Model : public I2cChip {
public:
    static constexpr std::uint16_t kIspId = 0x0000;
    static constexpr std::uint16_t kSystemState = 0x601A;
    static constexpr std::uint16_t kStatus = 0x60AC;

    struct Access {
        bool write = false;
        std::uint16_t reg = 0;
        std::uint16_t value = 0;
        bool operator==(const Access& o) const { return write == o.write && reg == o.reg && value == o.value; }
    };
    // A completed sensor transfer.
    struct Transfer {
        bool write = false;
        std::uint8_t sensor = 0;
        std::uint16_t reg = 0;
        std::uint16_t value = 0;
        bool answered = false;
    };

    explicit AP1302Model(std::uint16_t ispId = 0x0265);

    void write(const Bytes& data) override;
    Bytes read(std::size_t length) override;

    // Test side.
    void setRegister(std::uint16_t reg, std::uint16_t value);
    std::uint16_t registerValue(std::uint16_t reg) const;
    void setBusyCycles(int reads);
    // The status register reads this value whatever the transfer unit does (a hung unit).
    void setStuckStatus(std::uint16_t value);
    void setStandby(bool standby);
    void setWakeReads(int reads);
    enum class Direction { Reads, Writes, Both };
    // After `skip` accesses of `reg` in that direction, the next `count` are refused with `error`
    // (an I2C NAK: the whole message fails).
    void refuse(std::uint16_t reg, int count, int error, Direction direction = Direction::Both, int skip = 0);
    void addSensor(std::uint8_t id, std::uint16_t chipId);
    void setSensorRegister(std::uint8_t id, std::uint16_t reg, std::uint16_t value);
    std::uint16_t sensorRegister(std::uint8_t id, std::uint16_t reg) const;
    void setFuseId(std::uint8_t id, std::uint16_t base, const std::vector<std::uint16_t>& words);

    std::vector<Access> accesses() const;
    std::vector<Transfer> transfers() const;
    // Completed reads of `reg` since the last clear.
    std::size_t readsOf(std::uint16_t reg) const;
    // Accesses of `reg` that were tried, refused ones included, since the last clear.
    std::size_t attemptsOn(std::uint16_t reg) const;
    void clearLog();

private:
    struct Sensor {
        std::map<std::uint16_t, std::uint16_t> registers;
        std::uint16_t fuseBase = 0;
        std::vector<std::uint16_t> fuse;
    };
    struct Refusal {
        int count = 0;
        int error = 0;
        Direction direction = Direction::Both;
        int skip = 0;
    };

    std::uint16_t readRegister(std::uint16_t reg);
    void writeRegister(std::uint16_t reg, std::uint16_t value);
    void startTransfer(std::uint16_t command);
    void completeTransfer();
    std::uint16_t sensorRead(Sensor& sensor, std::uint16_t reg) const;
    void checkRefusal(std::uint16_t reg, bool write);

    mutable std::mutex mutex_;
    std::map<std::uint16_t, std::uint16_t> registers_;
    std::map<std::uint8_t, Sensor> sensors_;
    std::map<std::uint16_t, Refusal> refusals_;
    std::map<std::uint16_t, std::size_t> attempts_;
    std::uint16_t pointer_ = 0;
    int busyCycles_ = 0;
    int pendingReads_ = 0;
    std::uint16_t pendingCommand_ = 0;
    bool stuck_ = false;
    std::uint16_t stuckStatus_ = 0;
    int wakeReads_ = 0;
    int wakeCountdown_ = -1;
    std::vector<Access> accesses_;
    std::vector<Transfer> transfers_;
};

}  // namespace kvtest
