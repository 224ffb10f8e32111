/*
 * Serves the loader's I2C traffic one transfer at a time under a single mutex. write() sorts each
 * packet by its type byte and routes it to handleCommand(), handleData() or handleHostAck(), which
 * move phase_ along Idle, AckResponse, ReceiveData or SendData, AckFinal, with Leave deactivating
 * the loader. Each reply is queued as bytes in out_, and read() only drains that queue. The
 * test-side setters arm one-shot faults that handleCommand() and handleData() consume, and the
 * accessors return copies of what was recorded.
 */
#include "harness/NxpBootLoaderModel.h"

#include "harness/DeviceError.h"

#include <algorithm>
#include <cerrno>

namespace kvtest {

namespace {

constexpr std::uint8_t kStart = 0x5A;
constexpr std::uint8_t kAck = 0xA1;
constexpr std::uint8_t kNak = 0xA2;
constexpr std::uint8_t kCommand = 0xA4;
constexpr std::uint8_t kData = 0xA5;
constexpr std::uint8_t kPing = 0xA6;
constexpr std::uint8_t kPingResponse = 0xA7;
constexpr std::uint8_t kGenericResponse = 0xA0;
constexpr std::uint8_t kReadMemoryResponse = 0xA3;
constexpr std::uint8_t kPropertyResponse = 0xA7;
constexpr std::uint32_t kStatusInvalidArgument = 4;
constexpr std::uint32_t kStatusAlignment = 101;
constexpr std::uint32_t kStatusUnknownCommand = 10000;
constexpr std::uint32_t kStatusNotErased = 10104;
constexpr std::uint32_t kStatusRange = 10200;
constexpr std::uint32_t kStatusUnknownProperty = 10300;
constexpr std::uint32_t kSector = 0x400;
// The first word of the application at its entry point.
constexpr std::uint32_t kEntryWord = 4;
// The application's vector table at the start of the flash: initial stack pointer, reset address.
constexpr std::size_t kVectorBytes = 8;
constexpr std::uint32_t kVersion = 0x4B020100;
constexpr std::uint32_t kDeviceId = 0x12344321;

// The caller must make sure bytes[at..at+3] exist; handleCommand() does this through its
// parameter-count check.
std::uint32_t le32(const Bytes& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void putLe32(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The parameters each command takes; -1 for a tag this loader does not know.
int parameterCount(std::uint8_t tag)
{
    switch (tag) {
    case 0x07: return 1;
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x09: return 3;
    case 0x0B:
    case 0x0D: return 0;
    default: return -1;
    }
}

// The sum is widened to 64 bits so it cannot wrap; for example 0xFFFFFFFF + 4 is out of range
// instead of wrapping round to 3.
bool inFlash(std::uint32_t address, std::uint32_t count)
{
    return static_cast<std::uint64_t>(address) + count <= NxpBootLoaderModel::kFlashSize;
}

// Removes only the first matching entry, so a tag queued twice affects the next two commands with
// that tag.
template <class T>
bool takeTag(std::vector<T>& list, std::uint8_t tag)
{
    const auto found = std::find(list.begin(), list.end(), tag);
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}

}  // namespace

NxpBootLoaderModel::NxpBootLoaderModel() : flash_(kFlashSize) {}

// Table-driven MSB-first CRC with polynomial 0x1021 and initial value 0. The table is built once,
// on first use.
std::uint16_t NxpBootLoaderModel::crc16(const Bytes& data)
{
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> t(256);
        for (unsigned n = 0; n < 256; ++n) {
            unsigned c = n << 8;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
            t[n] = static_cast<std::uint16_t>(c);
        }
        return t;
    }();
    std::uint16_t crc = 0;
    for (std::uint8_t byte : data)
        crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ byte) & 0xFF]);
    return crc;
}

void NxpBootLoaderModel::write(const Bytes& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The throw leaves every piece of state untouched, so nothing is recorded while the address is
    // not acknowledged.
    if (!active_ || silent_)
        throw DeviceError(EREMOTEIO, "NXP loader: not answering");
    // A pending answer the host never read is dropped here, and later reads get the idle 0x00.
    if (data.size() < 2 || data[0] != kStart) {
        ++protocolErrors_;
        out_.clear();
        return;
    }
    switch (data[1]) {
    // A ping clears the queue and returns to Idle, which abandons any data phase or response still
    // waiting for the host's ACK.
    case kPing:
        ++pings_;
        out_.clear();
        phase_ = Phase::Idle;
        {
            // The CRC covers these 8 bytes and is appended low byte first, making a 10-byte
            // answer.
            Bytes answer{kStart, kPingResponse, 0x00, 0x02, 0x01, 0x50, 0x00, 0x00};
            const std::uint16_t crc = crc16(answer);
            answer.push_back(static_cast<std::uint8_t>(crc));
            answer.push_back(static_cast<std::uint8_t>(crc >> 8));
            out_.insert(out_.end(), answer.begin(), answer.end());
        }
        return;
    // An ACK does not clear out_, so an answer it queues goes after any bytes still unread.
    case kAck:
        return handleHostAck();
    case kCommand:
        return handleCommand(data);
    case kData:
        return handleData(data);
    // An unknown packet type is counted but leaves out_ and phase_ as they are.
    default:
        ++protocolErrors_;
    }
}

// Always returns exactly length bytes and pads with 0x00 once out_ runs dry. For example, reading
// 4 bytes with 2 queued gives those 2 bytes followed by 00 00.
Bytes NxpBootLoaderModel::read(std::size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || silent_)
        throw DeviceError(EREMOTEIO, "NXP loader: not answering");
    Bytes answer;
    while (answer.size() < length) {
        if (out_.empty()) {
            answer.push_back(0x00);
            continue;
        }
        answer.push_back(out_.front());
        out_.pop_front();
    }
    return answer;
}

// The CRC covers the 4 header bytes plus the payload but is placed before the payload on the wire.
// corrupt flips the low bit of each CRC byte.
void NxpBootLoaderModel::queuePacket(std::uint8_t type, const Bytes& payload, bool corrupt)
{
    Bytes head{kStart, type, static_cast<std::uint8_t>(payload.size()), static_cast<std::uint8_t>(payload.size() >> 8)};
    Bytes covered = head;
    covered.insert(covered.end(), payload.begin(), payload.end());
    std::uint16_t crc = crc16(covered);
    if (corrupt)
        crc ^= 0x0101;
    head.push_back(static_cast<std::uint8_t>(crc));
    head.push_back(static_cast<std::uint8_t>(crc >> 8));
    out_.insert(out_.end(), head.begin(), head.end());
    out_.insert(out_.end(), payload.begin(), payload.end());
}

void NxpBootLoaderModel::queueResponse(std::uint8_t tag, std::uint32_t status, std::uint32_t value, bool corrupt)
{
    // The 12-byte payload is tag, flags 0, reserved 0, and a count of 2 parameters, followed by
    // status and value. With the 6-byte header this makes the 18-byte response.
    Bytes payload{tag, 0x00, 0x00, 0x02};
    putLe32(payload, status);
    putLe32(payload, value);
    queuePacket(kCommand, payload, corrupt);
}

// A command or data packet with a sound length and CRC; otherwise NAKed.
static bool soundPacket(const Bytes& data)
{
    if (data.size() < 6)
        return false;
    const std::size_t length = data[2] | data[3] << 8;
    // The stated length has to match exactly. For example, a 16-byte payload needs 22 bytes in
    // total.
    if (data.size() != length + 6)
        return false;
    Bytes covered(data.begin(), data.begin() + 4);
    covered.insert(covered.end(), data.begin() + 6, data.end());
    const std::uint16_t crc = NxpBootLoaderModel::crc16(covered);
    return data[4] == static_cast<std::uint8_t>(crc) && data[5] == static_cast<std::uint8_t>(crc >> 8);
}

void NxpBootLoaderModel::handleCommand(const Bytes& data)
{
    out_.clear();
    // This also checks that the parameter count agrees with the size: 3 parameters need 10 + 12 =
    // 22 bytes. It also guarantees that raw[8] and every parameter read below exist.
    if (!soundPacket(data) || data.size() < 10 || data[9] * 4u + 10 != data.size()) {
        ++protocolErrors_;
        out_.insert(out_.end(), {kStart, kNak});
        return;
    }
    // A command outside Idle is counted as an error but still served, and that is how the host
    // ends an abandoned data phase.
    if (phase_ != Phase::Idle)
        ++protocolErrors_;
    Command command;
    command.tag = data[6];
    command.flags = data[7];
    command.raw = data;
    for (std::size_t i = 0; i < data[9]; ++i)
        command.parameters.push_back(le32(data, 10 + 4 * i));
    // The command is recorded before the fault checks, so commands() and tags() include NAKed and
    // failed commands as well.
    commands_.push_back(command);

    // A NAK takes priority over the other faults: a corrupt or fail entry for this tag stays
    // queued for a later command.
    if (takeTag(nakTags_, command.tag)) {
        out_.insert(out_.end(), {kStart, kNak});
        phase_ = Phase::Idle;
        return;
    }
    out_.insert(out_.end(), {kStart, kAck});
    const bool corrupt = takeTag(corruptTags_, command.tag);
    const auto failed = std::find_if(failTags_.begin(), failTags_.end(),
                                     [&](const auto& entry) { return entry.first == command.tag; });
    std::uint8_t responseTag = kGenericResponse;
    std::uint32_t value = command.tag;
    std::uint32_t status = 0;
    // This is reset before run(), so only commands that open a data phase or leave the loader
    // change what the next ACK does.
    afterAck_ = Phase::Idle;
    // An injected failure skips run() entirely, so the command has no side effect (no erase, no
    // data phase), and the response value is the command's tag.
    if (failed != failTags_.end()) {
        status = failed->second;
        failTags_.erase(failed);
    } else {
        status = run(command, responseTag, value);
    }
    queueResponse(responseTag, status, value, corrupt);
    phase_ = Phase::AckResponse;
}

std::uint32_t NxpBootLoaderModel::run(const Command& command, std::uint8_t& responseTag, std::uint32_t& value)
{
    const auto& p = command.parameters;
    // The count check below makes every index in range. The 0 fallback only covers the lookup
    // before that check.
    auto parameter = [&](std::size_t i) { return i < p.size() ? p[i] : 0u; };
    const int expected = parameterCount(command.tag);
    if (expected < 0)
        return kStatusUnknownCommand;
    // A reserved byte that is not 0, a parameter count the command does not take, or a memory
    // other than the internal flash (identifier 0) for the memory commands.
    const bool memoryCommand = command.tag == 0x02 || command.tag == 0x03 || command.tag == 0x04;
    // p[2] is safe here because each memory command expects exactly 3 parameters.
    if (command.raw[8] != 0 || p.size() != static_cast<std::size_t>(expected) || (memoryCommand && p[2] != 0))
        return kStatusInvalidArgument;
    switch (command.tag) {
    case 0x07:
        responseTag = kPropertyResponse;
        switch (parameter(0)) {
        case 0x01: value = kVersion; return 0;
        case 0x0B: value = maxPacket_; return 0;
        case 0x10: value = kDeviceId; return 0;
        default: value = 0; return kStatusUnknownProperty;
        }
    case 0x03: {
        responseTag = kReadMemoryResponse;
        // The response value is the byte count even when the range check fails.
        value = parameter(1);
        if (!inFlash(parameter(0), parameter(1)))
            return kStatusRange;
        dataAddress_ = parameter(0);
        dataLeft_ = parameter(1);
        // A zero-length read has no data phase, so the host's ACK of the response returns the
        // loader to Idle.
        afterAck_ = dataLeft_ > 0 ? Phase::SendData : Phase::Idle;
        return 0;
    }
    case 0x04:
        if (!inFlash(parameter(0), parameter(1)))
            return kStatusRange;
        dataAddress_ = parameter(0);
        dataLeft_ = parameter(1);
        dataStatus_ = 0;
        // A data phase opens only when flags bit 0 is set and the count is nonzero. Otherwise the
        // write finishes with just this response.
        afterAck_ = (command.flags & 0x01) && dataLeft_ > 0 ? Phase::ReceiveData : Phase::Idle;
        return 0;
    case 0x02: {
        const std::uint32_t start = parameter(0), count = parameter(1);
        // The range check runs before the alignment check. For example, start 0x3FC00 with count
        // 0x800 runs past 0x40000 and gives 10200, not 101.
        if (!inFlash(start, count))
            return kStatusRange;
        if (start % kSector != 0 || count % kSector != 0)
            return kStatusAlignment;
        flash_.erase(start, count);
        erases_.emplace_back(start, count);
        return 0;
    }
    case 0x09:
        // The MCU jumps to the address; an erased word there is no application to start.
        if (!inFlash(parameter(0), kEntryWord) || flash_.erased(parameter(0), kEntryWord))
            ++erasedStarts_;
        afterAck_ = Phase::Leave;
        return 0;
    case 0x0B:
        afterAck_ = Phase::Leave;
        return 0;
    case 0x0D:
        flash_.erase(0, kFlashSize);
        erases_.emplace_back(0, static_cast<std::uint32_t>(kFlashSize));
        return 0;
    default:
        return kStatusUnknownCommand;
    }
}

void NxpBootLoaderModel::handleHostAck()
{
    switch (phase_) {
    case Phase::AckResponse:
        // For ReceiveData, nothing is queued; the loader simply waits for the host's data packets.
        phase_ = afterAck_;
        if (phase_ == Phase::SendData)
            queueNextDataPacket();
        if (phase_ == Phase::Leave) {
            active_ = false;
            phase_ = Phase::Idle;
        }
        return;
    // Each host ACK sends the next chunk. Once every byte has gone, the final response is sent
    // with value 0x03, the ReadMemory tag.
    case Phase::SendData:
        if (dataLeft_ > 0)
            return queueNextDataPacket();
        queueResponse(kGenericResponse, 0, 0x03);
        phase_ = Phase::AckFinal;
        return;
    case Phase::AckFinal:
        phase_ = Phase::Idle;
        return;
    // An ACK in Idle or ReceiveData has nothing to acknowledge.
    default:
        ++protocolErrors_;
    }
}

void NxpBootLoaderModel::queueNextDataPacket()
{
    out_.clear();
    // The read is sent in chunks. For example, 70 bytes with a maximum of 32 go out as 32, 32 and
    // 6 bytes, and the final response follows the host's third ACK.
    const std::uint32_t count = std::min(maxPacket_, dataLeft_);
    const Bytes payload = flash_.read(dataAddress_, count);
    queuePacket(kData, payload);
    dataAddress_ += count;
    dataLeft_ -= count;
}

void NxpBootLoaderModel::handleData(const Bytes& data)
{
    out_.clear();
    // soundPacket() runs first and ensures at least 6 bytes, so the unsigned subtraction after it
    // cannot wrap.
    if (phase_ != Phase::ReceiveData || !soundPacket(data) || data.size() - 6 > maxPacket_ ||
        data.size() - 6 > dataLeft_) {
        ++protocolErrors_;
        out_.insert(out_.end(), {kStart, kNak});
        return;
    }
    const std::size_t count = data.size() - 6;
    dataPackets_.push_back(count);
    // A countdown: with n = 2 the first packet is programmed and the second is NAKed. A NAKed
    // packet is still logged in dataPackets_, but dataAddress_ and dataLeft_ do not move, so the
    // host resends it. Zero disables the countdown.
    if (nakDataIn_ > 0 && --nakDataIn_ == 0) {
        out_.insert(out_.end(), {kStart, kNak});
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // A byte that fails to program does not stop the loop. The packet is still ACKed and the
        // failure is reported only in the final status.
        if (!flash_.program(static_cast<std::uint32_t>(dataAddress_ + i), data[6 + i]))
            dataStatus_ = kStatusNotErased;
    }
    dataAddress_ += static_cast<std::uint32_t>(count);
    dataLeft_ -= static_cast<std::uint32_t>(count);
    out_.insert(out_.end(), {kStart, kAck});
    if (dataLeft_ == 0) {
        // The final response is queued after the ACK, so the host reads 5A A1 first and then the
        // response with value 0x04, the WriteMemory tag.
        queueResponse(kGenericResponse, dataStatus_, 0x04);
        phase_ = Phase::AckFinal;
    }
}

bool NxpBootLoaderModel::holdsApplication() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the two vector words are checked; the rest of the flash can be blank.
    return !flash_.erased(0, kVectorBytes);
}

void NxpBootLoaderModel::setActive(bool active)
{
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = active;
    // Switching the loader either way discards unread answers and any transaction in progress.
    out_.clear();
    phase_ = Phase::Idle;
}

bool NxpBootLoaderModel::active() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

Bytes NxpBootLoaderModel::flash(std::uint32_t address, std::size_t length) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_.read(address, length);
}

void NxpBootLoaderModel::setFlash(std::uint32_t address, const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    flash_.write(address, bytes);
}

void NxpBootLoaderModel::setMaxPacketSize(std::uint32_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    maxPacket_ = size;
}

void NxpBootLoaderModel::setSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void NxpBootLoaderModel::nakNextCommand(std::uint8_t tag)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nakTags_.push_back(tag);
}

void NxpBootLoaderModel::corruptNextResponseCrc(std::uint8_t tag)
{
    std::lock_guard<std::mutex> lock(mutex_);
    corruptTags_.push_back(tag);
}

void NxpBootLoaderModel::failNextCommand(std::uint8_t tag, std::uint32_t status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failTags_.emplace_back(tag, status);
}

void NxpBootLoaderModel::nakDataPacket(std::size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nakDataIn_ = n;
}

void NxpBootLoaderModel::flipBitAfterProgram(std::uint32_t address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    flash_.weakenCell(address);
}

std::vector<NxpBootLoaderModel::Command> NxpBootLoaderModel::commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<std::uint8_t> NxpBootLoaderModel::tags() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint8_t> list;
    for (const Command& command : commands_)
        list.push_back(command.tag);
    return list;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> NxpBootLoaderModel::erases() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return erases_;
}

std::vector<std::size_t> NxpBootLoaderModel::dataPacketSizes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dataPackets_;
}

int NxpBootLoaderModel::pings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pings_;
}

int NxpBootLoaderModel::erasedStarts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return erasedStarts_;
}

int NxpBootLoaderModel::protocolErrors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return protocolErrors_;
}

}  // namespace kvtest
