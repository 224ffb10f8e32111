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
// Bare boot (bootBare()): an AP1302 that found no boot data. The boot-data stage 0x6002 reads
// 0x0002 and the chip ID register 0x0000 reads 0 until the host starts the ISP by writing 0x0014 to
// 0xF05A; from then on 0x0000 reads the chip ID from the chipIdReads-th read on (never, with a
// negative count), 0x0006 reads errorWord and 0x6002 reads stageAfterStart. Without boot data the
// sensor-transfer unit at 0x60AC has no firmware behind it: every transfer ends in error.
//
// Sensor-interface engine (0xE000-0xE010, 32-bit registers as two 16-bit halves, high half at the
// lower address): 0xE008 sensor address, 0xE00C sensor register, 0xE004 control, 0xE000 go, 0xE010
// data. Writing 1 to 0xE000 runs the engine with the control word in 0xE004: 0x00000008 sends the
// register address to the sensor (0xE004 reads 0 when the sensor acknowledged, 0x00000010
// otherwise), 0x00000001 reads the 16-bit register addressed before into the low half of 0xE010
// (0xE004 stays 1, or reads 0x00000010 when no address phase came first or no sensor answers).
// 0xE000 reads 1 for engineBusyReads() reads after a go, then 0 (never 0 when the engine hangs:
// setEngineHung()). The engine runs only once the ISP has been started (bare boot) or has booted.
//
// Usable on an I2cBusModel (plug it at its address), behind the maker's MCU (MakerMcuModel) and
// behind the USB bridge's I2C tunnel (MakerXuModel).
#pragma once

#include "harness/I2cChip.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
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
    void removeSensor(std::uint8_t id);
    void setSensorRegister(std::uint8_t id, std::uint16_t reg, std::uint16_t value);
    std::uint16_t sensorRegister(std::uint8_t id, std::uint16_t reg) const;
    void setFuseId(std::uint8_t id, std::uint16_t base, const std::vector<std::uint16_t>& words);

    struct BareBoot {
        int chipIdReads = 1;
        std::uint16_t errorWord = 0;
        std::uint16_t stageAfterStart = 0;
    };
    void bootBare(const BareBoot& bare);
    bool started() const;
    void setEngineBusyReads(int reads);
    void setEngineHung(bool hung);
    // Sensor addresses that acknowledge their address phase but whose reads fail.
    void failEngineReads(std::uint8_t sensor);
    // Registers the engine read from a sensor, in order: (sensor, register).
    std::vector<std::pair<std::uint8_t, std::uint16_t>> engineReads() const;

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
    std::uint32_t word32(std::uint16_t reg) const;
    void setWord32(std::uint16_t reg, std::uint32_t value);
    void runEngine();
    std::uint16_t readChipId();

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

    bool bare_ = false;
    bool started_ = true;
    BareBoot bareBoot_;
    int chipIdReadsSeen_ = 0;
    int engineBusyReads_ = 0;
    int enginePending_ = 0;
    bool engineHung_ = false;
    bool engineAddressed_ = false;
    std::uint8_t engineSensor_ = 0;
    std::uint16_t engineRegister_ = 0;
    std::vector<std::uint8_t> failingEngineSensors_;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> engineReads_;
};

}  // namespace kvtest
