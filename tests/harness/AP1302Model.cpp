/*
 * Simulates a register-addressed chip over raw byte messages. A write sets a big-endian 16-bit
 * register pointer and then stores consecutive 16-bit words, and a read returns words from that
 * pointer; each word moves the pointer by 2. A few registers have behaviour: the status register
 * starts transfers to simulated sensors, the system-state register runs a standby/wake countdown,
 * the chip-id register depends on bare-boot progress, and the 0xE000 block drives a second,
 * engine-based sensor read path. Tests inject refusals, busy and stuck states and hangs through
 * the setters and inspect the access, transfer and engine logs. One mutex guards all state: public
 * entry points lock it, and the private helpers expect it to be held already.
 */
#include "harness/AP1302Model.h"

#include "harness/DeviceError.h"

#include <algorithm>
#include <cerrno>

namespace kvtest {

namespace {

constexpr std::uint16_t kOperandOneHigh = 0x60A0;
constexpr std::uint16_t kOperandOneLow = 0x60A2;
constexpr std::uint16_t kOperandTwoHigh = 0x60A4;
constexpr std::uint16_t kOperandTwoLow = 0x60A6;
constexpr std::uint16_t kLengthHigh = 0x60A8;
constexpr std::uint16_t kLengthLow = 0x60AA;
// Writing one of these two values to kStatus starts a transfer; completeTransfer ignores any other
// value and leaves the status word unchanged.
constexpr std::uint16_t kReadCommand = 0x6032;
constexpr std::uint16_t kWriteCommand = 0x0301;
constexpr std::uint16_t kPending = 0x0001;
constexpr std::uint16_t kTransferError = 0x0008;
constexpr std::uint16_t kStandbyBit = 0x0200;
constexpr std::uint16_t kWakeCommand = 0x0380;
constexpr std::uint16_t kChipIdRegister = 0x3000;

constexpr std::uint16_t kStartRegister = 0xF05A;
constexpr std::uint16_t kStartCommand = 0x0014;
constexpr std::uint16_t kErrorRegister = 0x0006;
constexpr std::uint16_t kBootStage = 0x6002;
constexpr std::uint16_t kBareStage = 0x0002;

constexpr std::uint16_t kEngineGo = 0xE000;
constexpr std::uint16_t kEngineControl = 0xE004;
constexpr std::uint16_t kEngineSensor = 0xE008;
constexpr std::uint16_t kEngineRegister = 0xE00C;
constexpr std::uint16_t kEngineData = 0xE010;
// Engine control words: an address phase must succeed before a read phase can return data.
constexpr std::uint32_t kEngineAddressPhase = 0x00000008;
constexpr std::uint32_t kEngineReadPhase = 0x00000001;
constexpr std::uint32_t kEngineNak = 0x00000010;

}  // namespace

// Registers not set here read as zero, since reads go through map lookups that default to 0.
AP1302Model::AP1302Model(std::uint16_t ispId)
{
    registers_[kIspId] = ispId;
    registers_[kSystemState] = 0;
    registers_[kStatus] = 0;
}

// Each attempt is counted, refused or not. Example: refuse(reg, 2, err, Writes, 1) lets the first
// write through, refuses the second and third, then allows writes again; reads neither trigger it
// nor use up the skip.
void AP1302Model::checkRefusal(std::uint16_t reg, bool write)
{
    ++attempts_[reg];
    auto it = refusals_.find(reg);
    if (it == refusals_.end())
        return;
    Refusal& refusal = it->second;
    const bool applies = refusal.direction == Direction::Both || (write == (refusal.direction == Direction::Writes));
    if (!applies || refusal.count == 0)
        return;
    if (refusal.skip > 0) {
        --refusal.skip;
        return;
    }
    --refusal.count;
    // In a multi-word write, the words before the refused one are already stored, and pointer_
    // stays on the refused register.
    throw DeviceError(refusal.error, "AP1302 refuses the register");
}

void AP1302Model::write(const Bytes& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (data.size() < 2)
        throw DeviceError(EIO, "AP1302: message shorter than a register address");
    if (data.size() % 2 != 0)
        throw DeviceError(EIO, "AP1302: registers are 16 bits wide");
    // A 2-byte message only sets the pointer, which serves as the address phase for a following
    // read.
    pointer_ = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
    for (std::size_t i = 2; i < data.size(); i += 2) {
        checkRefusal(pointer_, true);
        writeRegister(pointer_, static_cast<std::uint16_t>((data[i] << 8) | data[i + 1]));
        // The uint16 cast makes the pointer wrap from 0xFFFE back to 0.
        pointer_ = static_cast<std::uint16_t>(pointer_ + 2);
    }
}

Bytes AP1302Model::read(std::size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An odd length throws before any register is read; a length of 0 returns an empty result.
    if (length % 2 != 0)
        throw DeviceError(EIO, "AP1302: registers are 16 bits wide");
    Bytes out;
    for (std::size_t i = 0; i < length; i += 2) {
        checkRefusal(pointer_, false);
        const std::uint16_t value = readRegister(pointer_);
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
        pointer_ = static_cast<std::uint16_t>(pointer_ + 2);
    }
    return out;
}

// High half at reg and low half at reg+2; halves never written read as 0, and find avoids
// inserting them. E.g. 0x0000 and 0x0008 give 8.
std::uint32_t AP1302Model::word32(std::uint16_t reg) const
{
    auto half = [this](std::uint16_t r) -> std::uint32_t {
        auto it = registers_.find(r);
        return it == registers_.end() ? 0 : it->second;
    };
    return (half(reg) << 16) | half(static_cast<std::uint16_t>(reg + 2));
}

void AP1302Model::setWord32(std::uint16_t reg, std::uint32_t value)
{
    registers_[reg] = static_cast<std::uint16_t>(value >> 16);
    registers_[static_cast<std::uint16_t>(reg + 2)] = static_cast<std::uint16_t>(value);
}

// When not bare, the id is always returned. In bare mode it reads 0 until the start command; after
// that the count of reads decides. With chipIdReads 3, reads one and two give 0 and read three
// onward gives the id; a negative count never answers.
std::uint16_t AP1302Model::readChipId()
{
    if (!bare_)
        return registers_[kIspId];
    if (!started_)
        return 0;
    ++chipIdReadsSeen_;
    const bool answers = bareBoot_.chipIdReads >= 0 && chipIdReadsSeen_ >= bareBoot_.chipIdReads;
    return answers ? registers_[kIspId] : 0;
}

void AP1302Model::runEngine()
{
    const std::uint32_t control = word32(kEngineControl);
    const std::uint32_t address = word32(kEngineSensor);
    const std::uint32_t reg = word32(kEngineRegister);
    // Addresses above 0x7F cannot name a sensor and are treated like an unknown one.
    const auto sensor = address <= 0x7F ? sensors_.find(static_cast<std::uint8_t>(address)) : sensors_.end();
    const bool failing = sensor != sensors_.end() &&
                         std::find(failingEngineSensors_.begin(), failingEngineSensors_.end(), sensor->first) !=
                             failingEngineSensors_.end();
    if (control == kEngineAddressPhase) {
        // The address phase acknowledges (control cleared to 0) only for a known sensor and a
        // 16-bit register; otherwise it NAKs. Failing sensors still acknowledge here.
        engineAddressed_ = sensor != sensors_.end() && reg <= 0xFFFF;
        engineSensor_ = static_cast<std::uint8_t>(address);
        engineRegister_ = static_cast<std::uint16_t>(reg);
        setWord32(kEngineControl, engineAddressed_ ? 0 : kEngineNak);
        return;
    }
    // The read phase succeeds only right after a successful address phase for the same sensor, and
    // only if that sensor is not marked failing. Any other control value NAKs.
    if (control == kEngineReadPhase && engineAddressed_ && sensor != sensors_.end() &&
        sensor->first == engineSensor_ && !failing) {
        const std::uint16_t value = sensorRead(sensor->second, engineRegister_);
        setWord32(kEngineData, value);
        engineReads_.emplace_back(engineSensor_, engineRegister_);
    } else {
        setWord32(kEngineControl, kEngineNak);
    }
    // The address is consumed, so each read needs a fresh address phase.
    engineAddressed_ = false;
}

std::uint16_t AP1302Model::readRegister(std::uint16_t reg)
{
    std::uint16_t value = registers_[reg];
    if (reg == kIspId) {
        value = readChipId();
    } else if (reg == static_cast<std::uint16_t>(kEngineGo + 2) && (engineHung_ || enginePending_ > 0)) {
        if (!engineHung_ && --enginePending_ == 0)
            registers_[reg] = 0;
        value = 1;
    } else if (reg == kStatus) {
        // The last pending read completes the transfer but still returns kPending; the result only
        // shows on the next read. A stuck status overrides every value, but transfers still
        // complete.
        if (pendingReads_ > 0) {
            --pendingReads_;
            value = kPending;
            if (pendingReads_ == 0)
                completeTransfer();
        } else {
            value = registers_[kStatus];
        }
        if (stuck_)
            value = stuckStatus_;
    } else if (reg == kSystemState && wakeCountdown_ >= 0) {
        if (wakeCountdown_ == 0) {
            registers_[kSystemState] &= static_cast<std::uint16_t>(~kStandbyBit);
            wakeCountdown_ = -1;
        } else {
            --wakeCountdown_;
        }
        value = registers_[kSystemState];
    }
    // The log holds the value actually returned, including injected ones; refused reads never get
    // here.
    accesses_.push_back({false, reg, value});
    return value;
}

void AP1302Model::writeRegister(std::uint16_t reg, std::uint16_t value)
{
    // Every write is logged before it takes effect, including writes to kStatus, which are not
    // stored.
    accesses_.push_back({true, reg, value});
    if (reg == kStatus) {
        startTransfer(value);
        return;
    }
    // The start command acts only once per bare boot. It resets the chip-id read count, loads the
    // BareBoot error and stage words, and is then also stored at kStartRegister by the
    // fall-through below.
    if (reg == kStartRegister && bare_ && !started_ && value == kStartCommand) {
        started_ = true;
        chipIdReadsSeen_ = 0;
        registers_[kErrorRegister] = bareBoot_.errorWord;
        registers_[kBootStage] = bareBoot_.stageAfterStart;
    }
    if (reg == static_cast<std::uint16_t>(kEngineGo + 2)) {
        registers_[reg] = value;
        // The go word counts as set only when the high half is 0 and the low half is 1. Before
        // started_ the engine hangs until setEngineHung(false).
        if (word32(kEngineGo) == 1) {
            if (!started_) {
                engineHung_ = true;
                return;
            }
            runEngine();
            // With no busy reads configured, the go register clears immediately.
            enginePending_ = engineBusyReads_;
            if (enginePending_ == 0)
                registers_[reg] = 0;
        }
        return;
    }
    // Writes here are never stored. Only the wake command with the standby bit set and wakeReads_
    // at 0 or more starts a countdown; a negative wakeReads_ means the chip never wakes by itself.
    if (reg == kSystemState) {
        if (value == kWakeCommand && (registers_[kSystemState] & kStandbyBit) != 0 && wakeReads_ >= 0)
            wakeCountdown_ = wakeReads_;
        return;
    }
    registers_[reg] = value;
}

void AP1302Model::startTransfer(std::uint16_t command)
{
    // A command while a transfer is pending is lost, as on the chip.
    if (pendingReads_ > 0)
        return;
    pendingCommand_ = command;
    // With busyCycles_ at 0 the transfer completes during the status write itself.
    if (busyCycles_ > 0) {
        pendingReads_ = busyCycles_;
    } else {
        completeTransfer();
    }
}

std::uint16_t AP1302Model::sensorRead(Sensor& sensor, std::uint16_t reg) const
{
    // The fuse window covers even offsets only. E.g. base 0x3800 with four words covers
    // 0x3800–0x3806, and 0x3803 falls through to the plain register map. A base of 0 disables the
    // window.
    if (sensor.fuseBase != 0 && reg >= sensor.fuseBase && reg < sensor.fuseBase + 2 * sensor.fuse.size() &&
        (reg - sensor.fuseBase) % 2 == 0) {
        const bool unlocked = sensor.registers[0x304C] == 0x0100 && sensor.registers[0x304A] == 0x0210;
        // Fuse words read as 0 unless the two sensor registers hold exactly these values.
        return unlocked ? sensor.fuse[(reg - sensor.fuseBase) / 2] : 0;
    }
    auto it = sensor.registers.find(reg);
    return it == sensor.registers.end() ? 0 : it->second;
}

void AP1302Model::completeTransfer()
{
    // Any other length still logs the transfer, unanswered and with error status.
    const bool lengthOk = registers_[kLengthHigh] == 0 && registers_[kLengthLow] == 2;
    Transfer transfer;
    std::uint16_t status = kTransferError;
    if (pendingCommand_ == kReadCommand) {
        const std::uint16_t op1 = registers_[kOperandOneHigh];
        transfer.sensor = static_cast<std::uint8_t>(op1 & 0xFF);
        transfer.reg = registers_[kOperandOneLow];
        auto sensor = sensors_.find(transfer.sensor);
        // For a read, the low byte of operand one high is the sensor and operand one low is the
        // register. The high byte must be 0x03, and operand two low must hold the address of
        // kOperandTwoHigh, where the result is stored. Bare mode fails every transfer.
        if (!bare_ && lengthOk && (op1 & 0xFF00) == 0x0300 && registers_[kOperandTwoLow] == kOperandTwoHigh &&
            sensor != sensors_.end()) {
            transfer.value = sensorRead(sensor->second, transfer.reg);
            registers_[kOperandTwoHigh] = transfer.value;
            transfer.answered = true;
            status = 0;
        }
    } else if (pendingCommand_ == kWriteCommand) {
        const std::uint16_t op2 = registers_[kOperandTwoHigh];
        transfer.write = true;
        transfer.sensor = static_cast<std::uint8_t>(op2 & 0xFF);
        transfer.reg = registers_[kOperandTwoLow];
        transfer.value = registers_[kOperandOneLow];
        auto sensor = sensors_.find(transfer.sensor);
        // For a write, op2's low byte is the sensor, op2 low is the register and op1 low is the
        // value. op2's high byte must be 0xF3 and op1 high must be 0.
        if (!bare_ && lengthOk && (op2 & 0xFF00) == 0xF300 && registers_[kOperandOneHigh] == 0 && sensor != sensors_.end()) {
            sensor->second.registers[transfer.reg] = transfer.value;
            transfer.answered = true;
            status = 0;
        }
    } else {
        // An unknown command leaves the status unchanged and logs nothing.
        return;
    }
    registers_[kStatus] = status;
    transfers_.push_back(transfer);
}

// Sets the value directly, with no logging, refusal check or special-register behaviour.
void AP1302Model::setRegister(std::uint16_t reg, std::uint16_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    registers_[reg] = value;
}

std::uint16_t AP1302Model::registerValue(std::uint16_t reg) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registers_.find(reg);
    return it == registers_.end() ? 0 : it->second;
}

void AP1302Model::setBusyCycles(int reads)
{
    std::lock_guard<std::mutex> lock(mutex_);
    busyCycles_ = reads;
}

void AP1302Model::setStuckStatus(std::uint16_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stuck_ = true;
    stuckStatus_ = value;
}

void AP1302Model::setStandby(bool standby)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (standby)
        registers_[kSystemState] |= kStandbyBit;
    else
        registers_[kSystemState] &= static_cast<std::uint16_t>(~kStandbyBit);
}

void AP1302Model::setWakeReads(int reads)
{
    std::lock_guard<std::mutex> lock(mutex_);
    wakeReads_ = reads;
}

void AP1302Model::refuse(std::uint16_t reg, int count, int error, Direction direction, int skip)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any earlier refusal for the same register.
    refusals_[reg] = {count, error, direction, skip};
}

void AP1302Model::addSensor(std::uint8_t id, std::uint16_t chipId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates the sensor if needed and keeps any registers it already has.
    sensors_[id].registers[kChipIdRegister] = chipId;
}

void AP1302Model::removeSensor(std::uint8_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sensors_.erase(id);
}

void AP1302Model::setSensorRegister(std::uint8_t id, std::uint16_t reg, std::uint16_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A missing sensor is created here too, so it starts answering transfers.
    sensors_[id].registers[reg] = value;
}

std::uint16_t AP1302Model::sensorRegister(std::uint8_t id, std::uint16_t reg) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto sensor = sensors_.find(id);
    if (sensor == sensors_.end())
        return 0;
    auto it = sensor->second.registers.find(reg);
    return it == sensor->second.registers.end() ? 0 : it->second;
}

void AP1302Model::setFuseId(std::uint8_t id, std::uint16_t base, const std::vector<std::uint16_t>& words)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Also creates the sensor if absent.
    sensors_[id].fuseBase = base;
    sensors_[id].fuse = words;
}

void AP1302Model::bootBare(const BareBoot& bare)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bare_ = true;
    started_ = false;
    bareBoot_ = bare;
    chipIdReadsSeen_ = 0;
    // Chip-id reads give 0 until the start command is written.
    registers_[kBootStage] = kBareStage;
}

bool AP1302Model::started() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

void AP1302Model::setEngineBusyReads(int reads)
{
    std::lock_guard<std::mutex> lock(mutex_);
    engineBusyReads_ = reads;
}

void AP1302Model::setEngineHung(bool hung)
{
    std::lock_guard<std::mutex> lock(mutex_);
    engineHung_ = hung;
}

void AP1302Model::failEngineReads(std::uint8_t sensor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only read phases fail; address phases for this sensor still acknowledge.
    failingEngineSensors_.push_back(sensor);
}

std::vector<std::pair<std::uint8_t, std::uint16_t>> AP1302Model::engineReads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return engineReads_;
}

std::vector<AP1302Model::Access> AP1302Model::accesses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return accesses_;
}

std::vector<AP1302Model::Transfer> AP1302Model::transfers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return transfers_;
}

std::size_t AP1302Model::readsOf(std::uint16_t reg) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    // Counts only logged reads, so clearLog resets it and refused reads are not included;
    // attemptsOn covers those.
    for (const Access& a : accesses_)
        if (!a.write && a.reg == reg)
            ++count;
    return count;
}

std::size_t AP1302Model::attemptsOn(std::uint16_t reg) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = attempts_.find(reg);
    return it == attempts_.end() ? 0 : it->second;
}

// Only the logs are cleared; registers, sensors, refusals and injected states remain.
void AP1302Model::clearLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    attempts_.clear();
    accesses_.clear();
    transfers_.clear();
    engineReads_.clear();
}

}  // namespace kvtest
