/*
 * Serves an i2c-dev node. The ioctl, read and write handlers turn requests into Wire messages, and
 * transfer() runs them against the plugged chips through deliver(). Each message that reaches the
 * wire is logged in messages_, and every chip addressed gets stop() at the end. Shared state is
 * the chip map, each client's target address, and the written_ byte counter that vanishAfter()
 * measures against. The public setters and getters take lockState().
 */
#include "harness/I2cBusModel.h"

#include "harness/DeviceError.h"
#include "harness/Testbed.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>

namespace kvtest {

namespace {

// Used both for the MAJOR property and for the dev attribute of the node's records.
constexpr unsigned kI2cDevMajor = 89;
// i2c-dev refuses longer messages and shortens longer read()/write() calls to this.
constexpr std::size_t kMaxMessageLength = 8192;

}  // namespace

// By default a NAK fails with ENXIO and the adapter reports plain I2C only.
I2cBusModel::I2cBusModel(int bus, std::string adapterName)
    : bus_(bus), adapterName_(std::move(adapterName)), nakError_(ENXIO), functionality_(I2C_FUNC_I2C)
{
}

std::shared_ptr<I2cBusModel> I2cBusModel::install(Testbed& bed, int bus, std::string adapterName)
{
    auto model = std::make_shared<I2cBusModel>(bus, std::move(adapterName));
    bed.addFromString(model->records());
    bed.attach(model->devnode(), model);
    return model;
}

std::string I2cBusModel::devnode() const
{
    return "/dev/i2c-" + std::to_string(bus_);
}

std::string I2cBusModel::adapterPath() const
{
    return "/sys/devices/platform/kvtest-i2c." + std::to_string(bus_) + "/i2c-" + std::to_string(bus_);
}

std::string I2cBusModel::records() const
{
    const std::string bus = std::to_string(bus_);
    // Dropping the first four characters removes "/sys", since umockdev records start at /devices:
    // "/sys/devices/platform/kvtest-i2c.3/i2c-3" becomes "/devices/platform/kvtest-i2c.3/i2c-3".
    const std::string adapter = adapterPath().substr(4);
    // Attribute values end in an escaped "\n", so the attribute file ends with a newline as sysfs
    // files do.
    return "P: " + adapter + "\n"
           "E: SUBSYSTEM=i2c\n"
           "A: name=" + adapterName_ + "\\n\n"
           "\n"
           "P: " + adapter + "/i2c-dev/i2c-" + bus + "\n"
           "N: i2c-" + bus + "\n"
           "E: SUBSYSTEM=i2c-dev\n"
           "E: DEVNAME=/dev/i2c-" + bus + "\n"
           "E: MAJOR=" + std::to_string(kI2cDevMajor) + "\n"
           "E: MINOR=" + bus + "\n"
           "A: dev=" + std::to_string(kI2cDevMajor) + ":" + bus + "\\n\n"
           "A: name=" + adapterName_ + "\\n\n"
           "L: device=../../../i2c-" + bus + "\n";
}

std::string I2cBusModel::clientRecords(std::uint8_t address, const std::string& name) const
{
    char client[24];
    // Bus 3, address 0x50 gives the client name "3-0050".
    std::snprintf(client, sizeof client, "%d-%04x", bus_, address);
    return "P: " + adapterPath().substr(4) + "/" + client + "\n"
           "E: SUBSYSTEM=i2c\n"
           "A: name=" + name + "\\n\n";
}

void I2cBusModel::plug(std::uint8_t address, std::shared_ptr<I2cChip> chip, bool claimedByDriver)
{
    auto lock = lockState();
    // Plugging an address again replaces the chip and its claimed flag.
    chips_[address] = Plugged{std::move(chip), claimedByDriver};
}

void I2cBusModel::unplug(std::uint8_t address)
{
    auto lock = lockState();
    chips_.erase(address);
}

void I2cBusModel::setNakError(int error)
{
    auto lock = lockState();
    nakError_ = error;
}

void I2cBusModel::setFunctionality(unsigned long functionality)
{
    auto lock = lockState();
    functionality_ = functionality;
}

std::vector<I2cBusModel::Message> I2cBusModel::messages() const
{
    auto lock = lockState();
    return messages_;
}

void I2cBusModel::clearMessages()
{
    auto lock = lockState();
    messages_.clear();
}

std::vector<unsigned long> I2cBusModel::retriesSet() const
{
    auto lock = lockState();
    return retries_;
}

std::vector<unsigned long> I2cBusModel::timeoutsSet() const
{
    auto lock = lockState();
    return timeouts_;
}

std::string I2cBusModel::requestName(unsigned long code) const
{
    switch (code) {
    case I2C_RETRIES: return "I2C_RETRIES";
    case I2C_TIMEOUT: return "I2C_TIMEOUT";
    case I2C_SLAVE: return "I2C_SLAVE";
    case I2C_SLAVE_FORCE: return "I2C_SLAVE_FORCE";
    case I2C_TENBIT: return "I2C_TENBIT";
    case I2C_FUNCS: return "I2C_FUNCS";
    case I2C_RDWR: return "I2C_RDWR";
    case I2C_PEC: return "I2C_PEC";
    case I2C_SMBUS: return "I2C_SMBUS";
    default: return DeviceModel::requestName(code);
    }
}

void I2cBusModel::handleIoctl(IoctlCall& call)
{
    if (vanished_)
        return call.fail(ENODEV);
    switch (call.request()) {
    case I2C_RETRIES: return setLimit(call, retries_);
    case I2C_TIMEOUT: return setLimit(call, timeouts_);
    case I2C_SLAVE: return setSlave(call, false);
    case I2C_SLAVE_FORCE: return setSlave(call, true);
    case I2C_FUNCS:
        call.arg<unsigned long>() = functionality_;
        return call.succeed();
    case I2C_RDWR: return combinedTransfer(call);
    default: return DeviceModel::handleIoctl(call);
    }
}

void I2cBusModel::setLimit(IoctlCall& call, std::vector<unsigned long>& history)
{
    // The value is stored only when it fits an int; INT_MAX + 1 fails with EINVAL and is not
    // recorded.
    if (call.value() > static_cast<unsigned long>(INT_MAX)) {
        return call.fail(EINVAL);
    }
    history.push_back(call.value());
    call.succeed();
}

void I2cBusModel::setSlave(IoctlCall& call, bool force)
{
    const unsigned long address = call.value();
    if (address > 0x7f) {
        return call.fail(EINVAL);
    }
    // I2C_SLAVE_FORCE skips the claimed check. An address with no chip is accepted here and NAKs
    // only when a transfer reaches it.
    auto found = chips_.find(static_cast<std::uint8_t>(address));
    if (!force && found != chips_.end() && found->second.claimed) {
        return call.fail(EBUSY);
    }
    // Kept per client, so each open file has its own target address.
    slaveAddress_[call.client()] = static_cast<std::uint16_t>(address);
    call.succeed();
}

void I2cBusModel::combinedTransfer(IoctlCall& call)
{
    const auto& request = call.arg<i2c_rdwr_ioctl_data>();
    if (request.msgs == nullptr || request.nmsgs == 0 || request.nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        return call.fail(EINVAL);
    }
    const std::uint32_t count = request.nmsgs;
    // Maps the caller's message array through the msgs pointer inside the argument: count entries
    // of i2c_msg.
    IoctlBuffer msgs = call.resolve(offsetof(i2c_rdwr_ioctl_data, msgs), count * sizeof(i2c_msg));
    std::vector<IoctlBuffer> buffers;
    std::vector<Wire> wire;
    for (std::uint32_t i = 0; i < count; ++i) {
        const i2c_msg& msg = msgs.as<i2c_msg>(i);
        // Lengths and buffers are checked for every message before any flag check, so these errors
        // come before EOPNOTSUPP.
        if (msg.len > kMaxMessageLength) {
            return call.fail(EINVAL);
        }
        buffers.push_back(msgs.resolve(i * sizeof(i2c_msg) + offsetof(i2c_msg, buf), msg.len));
        const bool isRead = (msg.flags & I2C_M_RD) != 0;
        // A read starts as a buffer of msg.len zero bytes for the chip to fill; a write takes the
        // caller's bytes.
        wire.push_back(Wire{msg.addr, msg.flags, isRead ? Bytes(msg.len) : buffers.back().bytes()});
    }
    for (const Wire& message : wire) {
        if (message.flags & (I2C_M_TEN | I2C_M_RECV_LEN)) {
            return call.fail(EOPNOTSUPP);
        }
    }
    // The functionality check comes after the checks on the request itself, so a malformed request
    // fails with EINVAL even on an SMBus-only adapter.
    if (!plainTransfers()) {
        return call.fail(EOPNOTSUPP);
    }
    const int error = transfer(wire);
    if (error != 0) {
        return call.fail(error);
    }
    // Like i2c-dev, read data reaches the caller only when the whole transfer succeeded.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (wire[i].flags & I2C_M_RD) {
            buffers[i].assign(wire[i].data);
        }
    }
    // Success returns the number of messages, as i2c-dev does.
    call.succeed(static_cast<long>(count));
}

I2cChip* I2cBusModel::chipAt(std::uint16_t address) const
{
    // Addresses above 0x7f never match a chip, so they NAK.
    const auto found = address <= 0x7f ? chips_.find(static_cast<std::uint8_t>(address)) : chips_.end();
    return found == chips_.end() ? nullptr : found->second.chip.get();
}

void I2cBusModel::vanishAfter(std::size_t bytes)
{
    auto lock = lockState();
    // The limit is counted from what has been written so far: with written_ at 10, vanishAfter(5)
    // sets vanishAt_ to 15.
    vanishAt_ = written_ + bytes;
}

void I2cBusModel::reappear()
{
    auto lock = lockState();
    vanished_ = false;
    // written_ is not reset, so a later vanishAfter() counts on from the total so far.
    vanishAt_.reset();
}

bool I2cBusModel::vanished() const
{
    auto lock = lockState();
    return vanished_;
}

int I2cBusModel::transfer(std::vector<Wire>& wire)
{
    // Only write payload counts; read messages never move the vanish point.
    std::size_t writing = 0;
    for (const Wire& message : wire)
        if (!(message.flags & I2C_M_RD))
            writing += message.data.size();
    // With written_ 10 and vanishAt_ 15, a transfer writing 6 bytes (16 > 15) vanishes the adapter
    // before any chip sees it, and written_ stays 10. Writing exactly 5 bytes reaches 15 and still
    // succeeds.
    if (vanishAt_ && written_ + writing > *vanishAt_)
        vanished_ = true;
    if (vanished_)
        return ENODEV;
    written_ += writing;
    std::vector<I2cChip*> addressed;
    int error = 0;
    for (Wire& message : wire) {
        I2cChip* chip = chipAt(message.address);
        // Each distinct chip is listed once, in order of first use, so a chip addressed by several
        // messages is stopped once.
        if (chip != nullptr && std::find(addressed.begin(), addressed.end(), chip) == addressed.end()) {
            addressed.push_back(chip);
        }
        // The first failure ends the transfer; the messages after it are neither delivered nor
        // logged.
        error = deliver(message, chip);
        if (error != 0) {
            break;
        }
    }
    // The adapter ends every transfer, failed ones too, with a STOP.
    for (I2cChip* chip : addressed) {
        try {
            chip->stop();
        } catch (const DeviceError& failure) {
            // Every addressed chip is still stopped. A stop's errno is returned only when no
            // message failed before it.
            error = error != 0 ? error : failure.error();
        }
    }
    return error;
}

int I2cBusModel::deliver(Wire& message, I2cChip* chip)
{
    Message logged{message.address, message.flags, {}, false};
    // Without a chip, the message fails with nakError_ and is logged with acked false and no
    // bytes.
    int error = nakError_;
    if (chip != nullptr) {
        try {
            if (message.flags & I2C_M_RD) {
                Bytes answer = chip->read(message.data.size());
                // Answers are fitted to the requested length: asked for 4, a chip returning 2
                // bytes gives them followed by 0xff 0xff. Longer answers are cut.
                answer.resize(message.data.size(), 0xff);
                message.data = std::move(answer);
            } else {
                chip->write(message.data);
            }
            logged.acked = true;
            logged.bytes = message.data;
            error = 0;
        } catch (const DeviceError& failure) {
            // A DeviceError from the chip gives its errno, and the message is logged as not acked.
            error = failure.error();
        }
    }
    messages_.push_back(std::move(logged));
    return error;
}

std::uint16_t I2cBusModel::slaveOf(ClientId client) const
{
    // i2c-dev starts every open file at address 0.
    const auto found = slaveAddress_.find(client);
    return found == slaveAddress_.end() ? 0 : found->second;
}

bool I2cBusModel::plainTransfers() const
{
    return (functionality_ & I2C_FUNC_I2C) != 0;
}

void I2cBusModel::handleRead(ReadCall& call)
{
    if (!plainTransfers()) {
        return call.fail(EOPNOTSUPP);
    }
    // The read length is capped at 8192, so read(10000) sends one 8192-byte read and replies with
    // those bytes.
    std::vector<Wire> wire{Wire{slaveOf(call.client()), I2C_M_RD, Bytes(std::min(call.length(), kMaxMessageLength))}};
    const int error = transfer(wire);
    if (error != 0) {
        return call.fail(error);
    }
    call.reply(wire.front().data);
}

void I2cBusModel::handleWrite(WriteCall& call)
{
    if (!plainTransfers()) {
        return call.fail(EOPNOTSUPP);
    }
    Bytes data = call.data();
    // Writes are cut to 8192 bytes, and the result reports the bytes actually sent, so
    // write(10000) returns 8192.
    data.resize(std::min(data.size(), kMaxMessageLength));
    std::vector<Wire> wire{Wire{slaveOf(call.client()), 0, std::move(data)}};
    const int error = transfer(wire);
    if (error != 0) {
        return call.fail(error);
    }
    call.succeed(static_cast<long>(wire.front().data.size()));
}

}  // namespace kvtest
