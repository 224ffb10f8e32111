// An i2c-dev bus node "/dev/i2c-N" (character device 89:N) with pluggable chips, answering like
// the kernel's i2c-dev driver on an adapter that does plain I2C:
//   I2C_RETRIES, I2C_TIMEOUT   recorded (values above INT_MAX: EINVAL)
//   I2C_SLAVE, I2C_SLAVE_FORCE per-open target address for read()/write() (above 0x7f: EINVAL;
//                              I2C_SLAVE on an address claimed by a driver: EBUSY)
//   I2C_FUNCS                  the adapter's functionality bits (I2C_FUNC_I2C by default); an
//                              adapter without I2C_FUNC_I2C (SMBus only, as i2c-stub or a PC's
//                              SMBus controller) answers I2C_RDWR, read() and write() with
//                              EOPNOTSUPP, after i2c-dev's own checks of the request
//   I2C_RDWR                   combined transfer: msgs null, nmsgs 0 or above
//                              I2C_RDWR_IOCTL_MAX_MSGS: EINVAL; a message above 8192 bytes: EINVAL;
//                              a null buffer with a length: EFAULT; 10-bit or receive-length
//                              messages: EOPNOTSUPP; an address without chip: the NAK errno
//                              (ENXIO by default, EREMOTEIO on many adapters; setNakError()).
//                              Succeeds with the number of messages.
//   read(), write()            one message to the address set by I2C_SLAVE (at most 8192 bytes)
// Everything else (I2C_SMBUS, I2C_TENBIT, I2C_PEC) answers ENOTTY.
//
// The bus records every message that reached the wire, in order (a NAKed one with acked false;
// messages after a NAK never reach it), and every retry count and time-out set.
//
// Fault: vanishAfter(bytes) makes the adapter go in the middle of a write (its board unplugged
// or powered off): once the write messages have carried that many more bytes, the transfer that
// would go past them reaches no chip, and it and every later request fail with ENODEV.
#pragma once

#include "harness/DeviceModel.h"
#include "harness/I2cChip.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvtest {

class Testbed;

class I2cBusModel : public DeviceModel {
public:
    struct Message {
        std::uint16_t address = 0;
        std::uint16_t flags = 0;  // I2C_M_RD for reads
        Bytes bytes;              // written bytes, or the bytes the chip returned
        bool acked = true;
    };

    explicit I2cBusModel(int bus, std::string adapterName = "kvtest i2c adapter");

    // Adds the bus's sysfs entries (adapter i2c-N and its i2c-dev class device with node
    // /dev/i2c-N) to the test bed and attaches a new bus model to the node.
    static std::shared_ptr<I2cBusModel> install(Testbed& bed, int bus, std::string adapterName = "kvtest i2c adapter");

    int bus() const { return bus_; }
    std::string devnode() const;
    // Sysfs directory of the adapter, "/sys/devices/platform/kvtest-i2c.N/i2c-N".
    std::string adapterPath() const;
    // umockdev records of the adapter and its i2c-dev node.
    std::string records() const;
    // umockdev records of a client device "N-00aa" below the adapter (/sys/bus/i2c/devices/N-00aa)
    // with its "name" attribute, as a kernel driver bound to a chip leaves it.
    std::string clientRecords(std::uint8_t address, const std::string& name) const;

    // Chips, keyed by 7-bit address. A chip claimed by a driver answers I2C_SLAVE with EBUSY.
    void plug(std::uint8_t address, std::shared_ptr<I2cChip> chip, bool claimedByDriver = false);
    void unplug(std::uint8_t address);
    void setNakError(int error);
    void setFunctionality(unsigned long functionality);

    std::vector<Message> messages() const;
    void clearMessages();
    void vanishAfter(std::size_t bytes);
    // The adapter is back (its board powered again): requests reach the chips again.
    void reappear();
    bool vanished() const;
    std::vector<unsigned long> retriesSet() const;
    std::vector<unsigned long> timeoutsSet() const;

    std::string requestName(unsigned long code) const override;

protected:
    void handleIoctl(IoctlCall& call) override;
    void handleRead(ReadCall& call) override;
    void handleWrite(WriteCall& call) override;

private:
    struct Plugged {
        std::shared_ptr<I2cChip> chip;
        bool claimed = false;
    };
    // One message on the wire: the bytes to write, or room for (then) the bytes read.
    struct Wire {
        std::uint16_t address;
        std::uint16_t flags;
        Bytes data;
    };

    void setLimit(IoctlCall& call, std::vector<unsigned long>& history);
    void setSlave(IoctlCall& call, bool force);
    void combinedTransfer(IoctlCall& call);
    I2cChip* chipAt(std::uint16_t address) const;
    // Whether the adapter does plain I2C transfers (I2C_FUNC_I2C), not SMBus only.
    bool plainTransfers() const;
    std::uint16_t slaveOf(ClientId client) const;
    // Runs the messages as one transfer; returns 0 or the errno of the first refused message.
    int transfer(std::vector<Wire>& wire);
    int deliver(Wire& message, I2cChip* chip);

    const int bus_;
    const std::string adapterName_;
    std::map<std::uint8_t, Plugged> chips_;
    std::map<ClientId, std::uint16_t> slaveAddress_;
    int nakError_;
    unsigned long functionality_;
    std::vector<Message> messages_;
    std::vector<unsigned long> retries_;
    std::vector<unsigned long> timeouts_;
    std::size_t written_ = 0;
    std::optional<std::size_t> vanishAt_;
    bool vanished_ = false;
};

}  // namespace kvtest
