// The FX3 running the flash programmer (04b4:4720), as the lab's gadget plays it once the boot
// loader started a programmer image. It keeps the board's I2C EEPROMs (device selects 0-7, 64 KiB
// each, erased to 0xFF) and takes:
//   0xC0 0xB0  8 bytes in                      identity "FX3PROG" and a zero byte
//   0x40 0xBA  wValue select, wIndex offset    write EEPROM device `select`, 1..2048 bytes
//   0xC0 0xBB  wValue select, wIndex offset    read it back, 1..2048 bytes
//   0x40 0xB1  1 byte out                      reboot
// and stalls everything else (its SPI flash is not played). A known request with another request
// type, a device select past 7 or an access past the end of a device is a fault of the host, and
// stalls. holdsImage() tells whether the EEPROMs, read one after the other from select 0 on as the
// boot ROM reads them, begin with the image the host was meant to write.
#pragma once

#include "ControlRequest.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Fx3Programmer {
public:
    explicit Fx3Programmer(std::vector<std::uint8_t> image);

    // Whether the device takes the request (false: it stalls). An OUT request's data then goes to
    // received(); an IN request is answered with reply().
    bool takes(const ControlRequest& request);
    void received(const ControlRequest& request, const std::vector<std::uint8_t>& data);
    std::vector<std::uint8_t> reply(const ControlRequest& request) const;

    bool holdsImage() const;
    std::size_t eepromBytesWritten() const { return written_; }
    int eepromReads() const { return reads_; }
    int reboots() const { return reboots_; }
    const std::vector<std::string>& faults() const { return faults_; }

private:
    bool takesEeprom(const ControlRequest& request, std::uint8_t type);
    bool refuse(const std::string& fault);

    static constexpr std::size_t kDevices = 8;
    static constexpr std::size_t kDeviceSize = 65536;

    const std::vector<std::uint8_t> image_;
    std::array<std::vector<std::uint8_t>, kDevices> eeproms_;
    std::size_t written_ = 0;
    mutable int reads_ = 0;
    int reboots_ = 0;
    std::vector<std::string> faults_;
};
