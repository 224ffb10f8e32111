/*
 * Simulates the camera's extension unit. handle() takes each UVC query under one mutex and checks
 * the unit, selector, query kind and size against selectorInfo(). SET_CUR goes to runTunnel() for
 * I2C transfers to chips keyed by address, or to runIspAccess() for the ISP; GET_CUR is served by
 * answerGet() from the state earlier SETs left behind. Every query is appended to a request log
 * and every tunnel transfer to a transaction log, which tests read back or clear. A running count
 * of tunnel write bytes drives the one-shot hook and the vanish fault.
 */
#include "harness/MakerXuModel.h"

#include "harness/DeviceError.h"
#include "harness/V4L2NodeModel.h"

#include <cerrno>

namespace kvtest {

namespace {

constexpr std::uint8_t kSelectorVersion = 1;
constexpr std::uint8_t kSelectorBootloader = 2;
constexpr std::uint8_t kSelectorResetBridge = 3;
constexpr std::uint8_t kSelectorOspFlag = 7;
constexpr std::uint8_t kSelectorIsp = 5;
constexpr std::uint8_t kSelectorBootLoaderMode = 12;
constexpr std::uint16_t kIspPayload = 5;
constexpr std::uint8_t kIspWrite = 0;
constexpr std::uint8_t kIspRead = 1;
constexpr std::uint8_t kSelectorTunnel = 6;
constexpr std::uint8_t kSelectorResetIsp = 9;
constexpr std::uint8_t kInfoGet = 0x01;
constexpr std::uint8_t kInfoSet = 0x02;

}  // namespace

// The handler lambda holds its own shared_ptr copy, so the model stays alive as long as the node
// keeps the handler, even if the caller drops the returned pointer.
std::shared_ptr<MakerXuModel> MakerXuModel::install(V4L2NodeModel& node)
{
    auto model = std::make_shared<MakerXuModel>();
    node.setExtensionUnitHandler(
        [model](const uvc_xu_control_query& query, std::vector<std::uint8_t>& data) { return model->handle(query, data); });
    return model;
}

void MakerXuModel::onBootloader(std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bootloaderAction_ = std::move(action);
}

// The tunnel size is read at call time, so setTunnelSize() changes both the GET_LEN answer and the
// exact size a tunnel SET_CUR or GET_CUR must carry.
bool MakerXuModel::selectorInfo(std::uint8_t selector, Selector& info) const
{
    switch (selector) {
    case kSelectorVersion: info = {true, false, 4}; return true;
    case kSelectorBootloader:
    case kSelectorResetBridge:
    case kSelectorResetIsp: info = {false, true, 1}; return true;
    case kSelectorTunnel: info = {true, true, tunnelSize_}; return true;
    case kSelectorIsp: info = {true, true, kIspPayload}; return true;
    case kSelectorBootLoaderMode:
    case kSelectorOspFlag: info = {true, true, 1}; return true;
    default: return false;
    }
}

// The lock is held for the whole request, so every listener, hook and action below runs under it;
// a callback that calls back into this model would deadlock.
int MakerXuModel::handle(const uvc_xu_control_query& query, std::vector<std::uint8_t>& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The request copies the incoming buffer now, so a SET_CUR is logged with the bytes received
    // and a failed GET with what the caller passed in.
    Request request{query.selector, query.query, query.size, data, 0};
    auto finish = [&](int error) {
        request.error = error;
        // Only successful non-SET queries replace the logged bytes with the answer written into
        // data.
        if (query.query != UVC_SET_CUR && error == 0)
            request.data = data;
        requests_.push_back(request);
        return error;
    };
    // Checked before the unit and selector, so once vanished even an unknown selector gets ENODEV
    // rather than ENOENT.
    if (vanished_)
        return finish(ENODEV);

    Selector info;
    if (query.unit != kUnit || !selectorInfo(query.selector, info))
        return finish(ENOENT);

    switch (query.query) {
    case UVC_GET_LEN:
        if (query.size != 2)
            return finish(EINVAL);
        // Little-endian: the default tunnel size of 256 answers {0x00, 0x01}.
        data = {static_cast<std::uint8_t>(info.size), static_cast<std::uint8_t>(info.size >> 8)};
        return finish(0);
    case UVC_GET_INFO:
        if (query.size != 1)
            return finish(EINVAL);
        // Selector 6 answers 0x03, selector 1 answers 0x01, and the reset selectors answer 0x02.
        data = {static_cast<std::uint8_t>((info.get ? kInfoGet : 0) | (info.set ? kInfoSet : 0))};
        return finish(0);
    case UVC_SET_CUR:
        if (!info.set)
            return finish(EBADRQC);
        if (query.size != info.size)
            return finish(ENOBUFS);
        if (query.selector == kSelectorTunnel)
            return finish(runTunnel(data));
        if (query.selector == kSelectorIsp)
            return finish(runIspAccess(data));
        if (query.selector == kSelectorBootLoaderMode) {
            bootLoaderMode_ = data[0];
            if (bootLoaderListener_)
                bootLoaderListener_(bootLoaderMode_);
            return finish(0);
        }
        if (query.selector == kSelectorOspFlag) {
            ospFlag_ = data[0];
            if (ospFlagListener_)
                ospFlagListener_(ospFlag_);
            return finish(0);
        }
        // Only selector 9 validates its value: 0 and 1 succeed with no other effect, 2 or more
        // stall.
        if (query.selector == kSelectorResetIsp && data[0] > 1)
            return finish(EPIPE);
        // The boot-loader action runs only for value 1 and only if one is registered; selector 3
        // and any other value just succeed.
        if (query.selector == kSelectorBootloader && data[0] == 1 && bootloaderAction_)
            bootloaderAction_();
        return finish(0);
    case UVC_GET_CUR:
        if (!info.get)
            return finish(EBADRQC);
        if (query.size != info.size)
            return finish(ENOBUFS);
        return finish(answerGet(query.selector, data));
    default:
        return finish(EBADRQC);
    }
}

// Selector 6 is the only other readable selector, so it takes the final branch.
int MakerXuModel::answerGet(std::uint8_t selector, std::vector<std::uint8_t>& data)
{
    if (selector == kSelectorVersion) {
        data.assign(version_.begin(), version_.end());
        return 0;
    }
    if (selector == kSelectorBootLoaderMode) {
        data.assign(1, bootLoaderMode_);
        return 0;
    }
    if (selector == kSelectorOspFlag) {
        data.assign(1, ospFlag_);
        return 0;
    }
    if (selector == kSelectorIsp) {
        // The ISP reply is consumed by one GET_CUR, so a second GET without a new read SET stalls.
        if (ispReply_.empty())
            return EPIPE;
        data = ispReply_;
        ispReply_.clear();
        return 0;
    }
    // reply_ holds the payload of the last successful tunnel read, or nothing before the first;
    // resize pads with zeros or truncates to the current tunnel size.
    data = reply_;
    data.resize(tunnelSize_, 0);
    return 0;
}

// Byte 0 0x81 gives address 0x40 and a read. With n = 2 and bytes 0x30 0x1A, reg becomes 0x301A,
// the length comes from bytes 4 and 5, and data starts at offset 6. A write with n = 0 takes its
// length from bytes 2 and 3, with data at 4.
int MakerXuModel::runTunnel(const std::vector<std::uint8_t>& payload)
{
    Transaction t;
    t.address = payload[0] >> 1;
    t.read = (payload[0] & 0x01) != 0;
    t.registerLength = payload[1];
    const unsigned n = t.registerLength;
    if (n != 0 && n != 1 && n != 2 && n != 4) {
        t.error = EPIPE;
        transactions_.push_back(t);
        return EPIPE;
    }

    Bytes address;
    std::size_t dataOffset = 0;
    if (n == 0 && t.read) {
        t.reg = payload[2];
        t.length = static_cast<std::uint16_t>((payload[3] << 8) | payload[4]);
        dataOffset = 4;
    } else {
        for (unsigned i = 0; i < n; ++i) {
            t.reg = (t.reg << 8) | payload[2 + i];
            address.push_back(payload[2 + i]);
        }
        t.length = static_cast<std::uint16_t>((payload[2 + n] << 8) | payload[3 + n]);
        dataOffset = 4 + n;
    }
    // Also needed for reads: the reply copies t.length bytes into a copy of the payload at
    // dataOffset, so the record must fit there.
    if (dataOffset + t.length > payload.size()) {
        t.error = EPIPE;
        transactions_.push_back(t);
        return EPIPE;
    }

    auto chip = chips_.find(t.address);
    try {
        // A missing chip is thrown so it shares the stall path below and is logged as EPIPE, not
        // ENXIO.
        if (chip == chips_.end())
            throw DeviceError(ENXIO, "no chip at this address");
        if (t.read) {
            // The register address goes out as its own message before the read; a read with n = 0
            // skips it.
            if (!address.empty())
                chip->second->write(address);
            t.data = chip->second->read(t.length);
            // A short read is padded with 0xFF and a longer one cut to the requested length.
            t.data.resize(t.length, 0xFF);
            reply_ = payload;
            std::copy(t.data.begin(), t.data.end(), reply_.begin() + static_cast<std::ptrdiff_t>(dataOffset));
        } else {
            // The write that would cross the limit is neither sent nor counted. With written_ 100
            // and the limit 150, a 60-byte write vanishes and a 50-byte one passes. gone_ runs
            // once, because later queries stop at the vanished check in handle() until reappear()
            // clears it.
            if (vanishAt_ && written_ + t.length > *vanishAt_) {
                vanished_ = true;
                t.error = ENODEV;
                transactions_.push_back(t);
                if (gone_)
                    gone_();
                return ENODEV;
            }
            written_ += t.length;
            // The hook fires before this message reaches the chip. It is moved out and cleared
            // before being called, so it runs exactly once even if it blocks or throws.
            if (hookAt_ && written_ >= *hookAt_) {
                hookAt_.reset();
                std::function<void()> hook = std::move(writtenHook_);
                writtenHook_ = nullptr;
                hook();
            }
            Bytes message = address;
            message.insert(message.end(), payload.begin() + static_cast<std::ptrdiff_t>(dataOffset),
                           payload.begin() + static_cast<std::ptrdiff_t>(dataOffset + t.length));
            // The transaction logs only the data bytes, without the register address prefix.
            t.data.assign(message.begin() + static_cast<std::ptrdiff_t>(address.size()), message.end());
            chip->second->write(message);
        }
        // Each successful transfer ends with stop() on the chip.
        chip->second->stop();
    } catch (const DeviceError&) {
        // chip is end() when the missing-chip throw fired, so there is nothing to stop. Chip
        // errors are reported as a stall, and written_ keeps any bytes already counted.
        if (chip != chips_.end())
            chip->second->stop();
        t.error = EPIPE;
        transactions_.push_back(t);
        return EPIPE;
    }
    transactions_.push_back(t);
    return 0;
}

// ispReply_ is cleared first, so any SET on selector 5, even a failed one or a write, discards a
// pending read answer.
int MakerXuModel::runIspAccess(const std::vector<std::uint8_t>& payload)
{
    ispReply_.clear();
    const std::uint8_t op = payload[0];
    if ((op != kIspWrite && op != kIspRead) || !isp_)
        return EPIPE;
    // A read request carries the register and two zero bytes where a write has the value.
    if (op == kIspRead && (payload[3] != 0 || payload[4] != 0))
        return EPIPE;
    try {
        if (op == kIspWrite) {
            // A write sends register and value (payload bytes 1 to 4) as one message.
            isp_->write(Bytes(payload.begin() + 1, payload.end()));
        } else {
            isp_->write(Bytes{payload[1], payload[2]});
            Bytes value = isp_->read(2);
            // A short read is padded with 0xFF, as in the tunnel.
            value.resize(2, 0xFF);
            ispReply_ = {op, payload[1], payload[2], value[0], value[1]};
        }
        isp_->stop();
    } catch (const DeviceError&) {
        isp_->stop();
        return EPIPE;
    }
    return 0;
}

void MakerXuModel::plugIsp(std::shared_ptr<I2cChip> isp)
{
    std::lock_guard<std::mutex> lock(mutex_);
    isp_ = std::move(isp);
}

// Sets the mode without calling the listener; only a SET_CUR through handle() notifies it.
void MakerXuModel::setBootLoaderMode(std::uint8_t mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bootLoaderMode_ = mode;
}

void MakerXuModel::setBootLoaderListener(std::function<void(std::uint8_t)> listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bootLoaderListener_ = std::move(listener);
}

std::uint8_t MakerXuModel::bootLoaderMode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bootLoaderMode_;
}

std::uint8_t MakerXuModel::ospFlag() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ospFlag_;
}

void MakerXuModel::setOspFlagListener(std::function<void(std::uint8_t)> listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ospFlagListener_ = std::move(listener);
}

// Replaces any chip already plugged at that address.
void MakerXuModel::plug(std::uint8_t address, std::shared_ptr<I2cChip> chip)
{
    std::lock_guard<std::mutex> lock(mutex_);
    chips_[address] = std::move(chip);
}

void MakerXuModel::unplug(std::uint8_t address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    chips_.erase(address);
}

void MakerXuModel::setFirmwareVersion(const std::array<std::uint8_t, 4>& version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = version;
}

void MakerXuModel::setTunnelSize(std::uint16_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tunnelSize_ = size;
}

std::uint16_t MakerXuModel::tunnelSize() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tunnelSize_;
}

// The limit counts from the bytes written so far, and a second call replaces both the limit and
// the gone action.
void MakerXuModel::vanishAfter(std::size_t bytes, std::function<void()> gone)
{
    std::lock_guard<std::mutex> lock(mutex_);
    vanishAt_ = written_ + bytes;
    gone_ = std::move(gone);
}

// With bytes 0, the hook fires on the next tunnel write that passes the vanish check, even one
// with no data.
void MakerXuModel::whenWritten(std::size_t bytes, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hookAt_ = written_ + bytes;
    writtenHook_ = std::move(hook);
}

bool MakerXuModel::vanished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return vanished_;
}

// Leaves written_ and any pending write hook as they are; no further vanish happens until
// vanishAfter() is called again.
void MakerXuModel::reappear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    vanished_ = false;
    vanishAt_.reset();
    gone_ = nullptr;
}

std::size_t MakerXuModel::writtenBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

// Returned by value under the lock, so callers get a snapshot while the worker keeps appending.
std::vector<MakerXuModel::Request> MakerXuModel::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<MakerXuModel::Transaction> MakerXuModel::transactions() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return transactions_;
}

// Only the logs are emptied; byte counts, modes, flags and plugged chips stay.
void MakerXuModel::clearLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    transactions_.clear();
}

}  // namespace kvtest
