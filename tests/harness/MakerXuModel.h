// UVC extension unit 3 of the maker's USB camera boards, plugged into a V4L2NodeModel as its
// extension-unit handler. Selectors, as the bridge firmware has them:
//   1  GET_CUR, 4 bytes   firmware version, most significant part first
//   2  SET_CUR, 1 byte    switch to the boot loader (value 1): runs the onBootloader() action
//   3  SET_CUR, 1 byte    reset the bridge
//   5  SET_CUR / GET_CUR  AP1302 register, 5 bytes: op (0 write, 1 read), register high and low,
//                         value high and low. A write goes to the ISP plugged with plugIsp(); a
//                         read SET (its value bytes zero) fetches the register, and the next
//                         GET_CUR answers op, register and value. Another op, a read SET with a
//                         value byte set, a GET_CUR without a read SET before it, no ISP plugged
//                         or a register the ISP refuses stall the control.
//   6  SET_CUR / GET_CUR  I2C tunnel, payload of tunnelSize() bytes (256 by default)
//   7  SET_CUR / GET_CUR  1 byte: the on-sensor-profile flag, kept as set and handed to the
//                         listener (setOspFlagListener), as the firmware hands it to the MCU
//   9  SET_CUR, 1 byte    reset the ISP (0 or 1)
//  12  SET_CUR / GET_CUR  1 byte: the boot-loader mode of the board's MCU, kept as set and handed
//                         to the listener (setBootLoaderListener), as the firmware switches the MCU
// Like the UVC driver: another unit or an unknown selector ENOENT, a query the control does not
// take EBADRQC, a size other than the control's ENOBUFS. GET_LEN and GET_INFO answer as UVC does.
//
// Tunnel payload (SET_CUR): [0] 7-bit address << 1 | read bit, [1] register length n (0, 1, 2 or 4),
// [2..] register address big-endian, then the data length big-endian, then (writes) the data.
// A read with n = 0 carries the low register byte at [2] and the length at [3..4] (no address
// phase on the wire). The firmware runs the I2C transfer on the SET: a write goes out as one
// message (address bytes, data), a read as the address message followed by a read message, on
// the chip plugged at that address. The reply of a read (GET_CUR) is the request payload with the
// data read at offset 4 + n. A payload the firmware cannot parse, a record that does not fit, or
// an address without chip (NAK) stalls the control: EPIPE, as the UVC driver reports a stall.
//
// Fault: vanishAfter(bytes) makes the camera leave in the middle of a write, as one pulled out or
// dying does: once the tunnel has carried that many more bytes of write data, the write message
// that would go past them is not sent, and it and every later query fail with ENODEV, as the UVC
// driver answers for a device that is gone; the `gone` action runs once then (on the worker
// thread, under the model's lock: e.g. fail the node's other requests with DeviceModel::failNext).
// reappear() brings the camera back.
#pragma once

#include "harness/Bytes.h"
#include "harness/I2cChip.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kvtest {

class V4L2NodeModel;

class MakerXuModel {
public:
    static constexpr std::uint8_t kUnit = 3;

    // One extension-unit request as it reached the firmware.
    struct Request {
        std::uint8_t selector = 0;
        std::uint8_t query = 0;
        std::uint16_t size = 0;
        Bytes data;  // SET_CUR: the bytes received; GET queries: the bytes answered
        int error = 0;
    };
    // One I2C transaction the tunnel ran (or refused).
    struct Transaction {
        std::uint8_t address = 0;
        bool read = false;
        std::uint8_t registerLength = 0;
        std::uint32_t reg = 0;
        std::uint16_t length = 0;
        Bytes data;  // written, or read
        int error = 0;
    };

    // A new model answering the node's extension-unit queries.
    static std::shared_ptr<MakerXuModel> install(V4L2NodeModel& node);

    // The handler body: 0 or an errno.
    int handle(const uvc_xu_control_query& query, std::vector<std::uint8_t>& data);

    void plug(std::uint8_t address, std::shared_ptr<I2cChip> chip);
    void unplug(std::uint8_t address);
    // The AP1302 that selector 5 reaches (16-bit registers, as AP1302Model answers them).
    void plugIsp(std::shared_ptr<I2cChip> isp);
    void setBootLoaderMode(std::uint8_t mode);
    // Called with the mode of every SET_CUR of selector 12.
    void setBootLoaderListener(std::function<void(std::uint8_t)> listener);
    std::uint8_t bootLoaderMode() const;
    std::uint8_t ospFlag() const;
    // Called with the flag of every SET_CUR of selector 7 (on the worker thread, under the
    // model's lock).
    void setOspFlagListener(std::function<void(std::uint8_t)> listener);
    void setFirmwareVersion(const std::array<std::uint8_t, 4>& version);
    void setTunnelSize(std::uint16_t size);
    // Runs when the boot-loader switch arrives (on the worker thread, under the model's lock: only
    // schedule work there, e.g. the USB device's re-enumeration with kvtest::afterSleeping).
    void onBootloader(std::function<void()> action);
    std::uint16_t tunnelSize() const;

    void vanishAfter(std::size_t bytes, std::function<void()> gone = nullptr);
    // Runs `hook` once, as soon as the tunnel has carried `bytes` more bytes of write data to
    // chips, before the camera answers the request that brought them: the program writing waits
    // for that answer meanwhile, wherever its own output has got to (on the worker thread, under
    // the model's lock: the hook must not call this model).
    void whenWritten(std::size_t bytes, std::function<void()> hook);
    bool vanished() const;
    void reappear();
    // Bytes of write data the tunnel carried to chips so far.
    std::size_t writtenBytes() const;

    std::vector<Request> requests() const;
    std::vector<Transaction> transactions() const;
    void clearLog();

private:
    struct Selector {
        bool get = false;
        bool set = false;
        std::uint16_t size = 0;
    };

    bool selectorInfo(std::uint8_t selector, Selector& info) const;
    int runTunnel(const std::vector<std::uint8_t>& payload);
    int runIspAccess(const std::vector<std::uint8_t>& payload);
    int answerGet(std::uint8_t selector, std::vector<std::uint8_t>& data);

    mutable std::mutex mutex_;
    std::map<std::uint8_t, std::shared_ptr<I2cChip>> chips_;
    std::array<std::uint8_t, 4> version_{24, 7, 1, 0};
    std::uint16_t tunnelSize_ = 256;
    std::vector<std::uint8_t> reply_;
    std::shared_ptr<I2cChip> isp_;
    std::vector<std::uint8_t> ispReply_;
    std::uint8_t bootLoaderMode_ = 0;
    std::function<void(std::uint8_t)> bootLoaderListener_;
    std::uint8_t ospFlag_ = 0;
    std::function<void(std::uint8_t)> ospFlagListener_;
    std::vector<Request> requests_;
    std::vector<Transaction> transactions_;
    std::function<void()> bootloaderAction_;
    std::size_t written_ = 0;
    std::optional<std::size_t> vanishAt_;
    bool vanished_ = false;
    std::function<void()> gone_;
    std::optional<std::size_t> hookAt_;
    std::function<void()> writtenHook_;
};

}  // namespace kvtest
