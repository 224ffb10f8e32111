/*
 * Simulates the loader byte by byte under one mutex, which guards all state against the test
 * thread and the worker thread that runs the handlers. write() sorts each incoming message: a
 * one-byte 0xBB write arms the ready-register read, a two-byte head write is checked against the
 * last frame, and anything else goes to handleFrame(). handleFrame() validates the frame, logs it
 * and queues the acknowledgement plus any response frame in out_, and read() then hands those
 * bytes out. The test-side setters change flash, password, readiness and one-shot answer overrides
 * between calls.
 */
#include "harness/TiBootLoaderModel.h"

#include "harness/DeviceError.h"

#include <algorithm>
#include <cerrno>

namespace kvtest {

namespace {

constexpr std::uint8_t kHeader = 0x80;
constexpr std::uint8_t kAckHeader = 0x51;
constexpr std::uint8_t kAckCrc = 0x52;
constexpr std::uint8_t kAckLength = 0x53;
constexpr std::uint8_t kAckTooLarge = 0x54;
constexpr std::uint8_t kModeRegister = 0xBB;
constexpr std::uint8_t kReady = 0x51;
constexpr std::uint8_t kMessage = 0x3B;
constexpr std::uint8_t kCrcReport = 0x32;
constexpr std::uint8_t kStatusLocked = 4;
constexpr std::uint8_t kStatusPassword = 5;
constexpr std::uint8_t kStatusRange = 6;
constexpr std::uint8_t kStatusNotErased = 7;
constexpr std::uint8_t kStatusUnknown = 8;
// A program frame's data is a 4-byte address followed by at most this many bytes.
constexpr std::size_t kMaxData = 128;
// The application's vector table at the start of the flash: initial stack pointer, reset address.
constexpr std::size_t kVectorBytes = 8;

// Little-endian; the caller keeps at+3 in range, e.g. bytes 78 56 34 12 give 0x12345678.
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

}  // namespace

// The password stays all 0xFF until setPassword().
TiBootLoaderModel::TiBootLoaderModel() : flash_(kFlashSize)
{
    password_.fill(0xFF);
}

std::uint32_t TiBootLoaderModel::crc32(const Bytes& data)
{
    // The table is built once, on the first call.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // No final inversion, so empty data yields 0xFFFFFFFF.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : data)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc;
}

void TiBootLoaderModel::write(const Bytes& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Throwing here stands for a chip that does not acknowledge its address.
    if (!active_ || silent_)
        throw DeviceError(EREMOTEIO, "TI loader: not answering");
    // Arms the next read to answer the ready register instead of draining out_.
    if (data.size() == 1 && data[0] == kModeRegister) {
        modeRead_ = true;
        return;
    }
    // Only counted on mismatch, never rejected, and out_ is left as it is. A two-byte write not
    // starting with 0x80 goes to handleFrame() and gets the header error.
    if (data.size() == 2 && data[0] == kHeader) {
        // The head of the frame whose answer the host reads next (USB tunnel reads).
        if (static_cast<std::uint16_t>(data[0] << 8 | data[1]) != lastHead_)
            ++headMismatches_;
        return;
    }
    handleFrame(data);
}

Bytes TiBootLoaderModel::read(std::size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || silent_)
        throw DeviceError(EREMOTEIO, "TI loader: not answering");
    // The flag is cleared, so only one read answers the register, e.g. 0x51 0xFF 0xFF for a 3-byte
    // read while ready.
    if (modeRead_) {
        modeRead_ = false;
        Bytes answer(length, 0xFF);
        if (length > 0)
            answer[0] = ready_ ? kReady : 0x00;
        return answer;
    }
    Bytes answer;
    // A short queue is padded with the idle 0xFF, and bytes not read stay queued for the next
    // read.
    while (answer.size() < length) {
        if (out_.empty()) {
            answer.push_back(0xFF);
            continue;
        }
        answer.push_back(out_.front());
        out_.pop_front();
    }
    return answer;
}

// Queues the frame that follows an acknowledgement. For status 0 the body is 3B 00, so out_ gains
// 80 02 00 3B 00 and then 4 CRC bytes.
void TiBootLoaderModel::respond(std::uint8_t command, const Bytes& data)
{
    Bytes body{command};
    body.insert(body.end(), data.begin(), data.end());
    const std::size_t length = body.size();
    out_.push_back(kHeader);
    out_.push_back(static_cast<std::uint8_t>(length));
    out_.push_back(static_cast<std::uint8_t>(length >> 8));
    out_.insert(out_.end(), body.begin(), body.end());
    Bytes crc;
    putLe32(crc, crc32(body));
    out_.insert(out_.end(), crc.begin(), crc.end());
}

void TiBootLoaderModel::status(std::uint8_t value) { respond(kMessage, Bytes{value}); }

void TiBootLoaderModel::handleFrame(const Bytes& data)
{
    // An answer the host never read is dropped, so each frame is answered on its own.
    out_.clear();
    Frame frame;
    frame.raw = data;
    // Frames rejected early are logged with command 0, because the command is filled in only after
    // the checks pass.
    auto acknowledge = [&](std::uint8_t ack) {
        frame.ack = ack;
        out_.push_back(ack);
        frames_.push_back(frame);
    };
    // Eight bytes is the smallest frame: the header, 2 length bytes, 1 command byte and 4 CRC
    // bytes.
    if (data.size() < 8 || data[0] != kHeader)
        return acknowledge(kAckHeader);
    const std::size_t length = data[1] | data[2] << 8;
    // Recorded before the length and CRC checks, so a later head write matches even a frame that
    // fails them.
    lastHead_ = static_cast<std::uint16_t>(kHeader << 8 | data[1]);
    // The total is 3 + L + 4, e.g. L = 1 needs exactly 8 bytes.
    if (length == 0 || data.size() != length + 7)
        return acknowledge(kAckLength);
    const Bytes body(data.begin() + 3, data.begin() + 3 + static_cast<std::ptrdiff_t>(length));
    if (crc32(body) != le32(data, 3 + length))
        return acknowledge(kAckCrc);
    frame.command = body[0];
    frame.data.assign(body.begin() + 1, body.end());
    // This is checked before any override, so oversized program data is always refused.
    if (frame.command == 0x20 && frame.data.size() > 4 + kMaxData)
        return acknowledge(kAckTooLarge);

    // A one-shot override: the command is not run and no status follows.
    const auto ack = ackOverride_.find(frame.command);
    if (ack != ackOverride_.end()) {
        const std::uint8_t code = ack->second;
        ackOverride_.erase(ack);
        return acknowledge(code);
    }
    // Reached only without an ack override; no byte is queued, and out_ is already empty, so reads
    // return 0xFF.
    if (frame.command == 0x40) {
        // Start application: no answer, the loader is gone.
        frames_.push_back(frame);
        active_ = false;
        unlocked_ = false;
        return;
    }
    // A status override replaces running the command, once.
    acknowledge(0x00);
    const auto forced = statusOverride_.find(frame.command);
    if (forced != statusOverride_.end()) {
        const std::uint8_t code = forced->second;
        statusOverride_.erase(forced);
        return status(code);
    }
    if (frame.command == 0x12)
        return;
    const std::uint8_t result = run(frame.command, frame.data);
    // 0xFF means run() queued its own response.
    if (result != 0xFF)
        status(result);
}

// Runs a command; its status, or 0xFF when it answered by itself.
std::uint8_t TiBootLoaderModel::run(std::uint8_t command, const Bytes& data)
{
    switch (command) {
    case 0x21:
        // Only exactly 32 matching bytes unlock.
        if (data.size() != password_.size() || !std::equal(data.begin(), data.end(), password_.begin()))
            return kStatusPassword;
        unlocked_ = true;
        return 0;
    case 0x23: {
        if (!unlocked_)
            return kStatusLocked;
        if (data.size() != 8)
            return kStatusRange;
        const std::uint32_t start = le32(data, 0), end = le32(data, 4);
        // The end is inclusive, so 0..0x1FFFF erases all 0x20000 bytes and end = kFlashSize is
        // refused. erases_ logs only successful erases.
        if (start > end || end >= kFlashSize)
            return kStatusRange;
        flash_.erase(start, end - start + 1);
        erases_.emplace_back(start, end);
        return 0;
    }
    case 0x20: {
        if (!unlocked_)
            return kStatusLocked;
        if (data.size() < 5)
            return kStatusRange;
        const std::uint32_t address = le32(data, 0);
        // At least one byte follows the address, since a size below 5 was refused.
        const std::size_t count = data.size() - 4;
        if (address + count > kFlashSize)
            return kStatusRange;
        // The whole range is checked first, so status 7 leaves the flash untouched.
        if (!flash_.erased(address, count))
            return kStatusNotErased;
        for (std::size_t i = 0; i < count; ++i)
            flash_.program(static_cast<std::uint32_t>(address + i), data[4 + i]);
        return 0;
    }
    case 0x26: {
        if (!unlocked_)
            return kStatusLocked;
        if (data.size() != 8)
            return kStatusRange;
        const std::uint32_t start = le32(data, 0), length = le32(data, 4);
        // The 64-bit sum keeps start + length from wrapping past the flash end.
        if (static_cast<std::uint64_t>(start) + length > kFlashSize)
            return kStatusRange;
        Bytes report;
        putLe32(report, crc32(flash_.read(start, length)));
        // The CRC report takes the place of the status frame.
        respond(kCrcReport, report);
        return 0xFF;
    }
    default:
        return kStatusUnknown;
    }
}

void TiBootLoaderModel::setActive(bool active)
{
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = active;
    // Going inactive drops the unlock and pending answers; flash, password and overrides persist.
    if (!active) {
        unlocked_ = false;
        out_.clear();
    }
}

bool TiBootLoaderModel::holdsApplication() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Programming any of the vector bytes counts as holding an application.
    return !flash_.erased(0, kVectorBytes);
}

bool TiBootLoaderModel::active() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

Bytes TiBootLoaderModel::flash(std::uint32_t address, std::size_t length) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_.read(address, length);
}

void TiBootLoaderModel::setFlash(std::uint32_t address, const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    flash_.write(address, bytes);
}

void TiBootLoaderModel::setPassword(const std::array<std::uint8_t, 32>& password)
{
    std::lock_guard<std::mutex> lock(mutex_);
    password_ = password;
}

void TiBootLoaderModel::setReady(bool ready)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = ready;
}

void TiBootLoaderModel::setSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void TiBootLoaderModel::overrideAck(std::uint8_t command, std::uint8_t ack)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ackOverride_[command] = ack;
}

void TiBootLoaderModel::overrideStatus(std::uint8_t command, std::uint8_t status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    statusOverride_[command] = status;
}

void TiBootLoaderModel::flipBitAfterProgram(std::uint32_t address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    flash_.weakenCell(address);
}

std::vector<TiBootLoaderModel::Frame> TiBootLoaderModel::frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<std::uint8_t> TiBootLoaderModel::commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint8_t> list;
    // Frames rejected before parsing appear here as command 0.
    for (const Frame& frame : frames_)
        list.push_back(frame.command);
    return list;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> TiBootLoaderModel::erases() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return erases_;
}

int TiBootLoaderModel::headMismatches() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return headMismatches_;
}

bool TiBootLoaderModel::unlocked() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unlocked_;
}

// The head-mismatch count and pending overrides are kept.
void TiBootLoaderModel::clearLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    erases_.clear();
}

}  // namespace kvtest
