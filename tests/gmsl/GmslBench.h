// Simulated GMSL2 hardware for the link-margin tests: a MAX96717 and a deserializer joined by a
// GmslLink, either behind the I2C tunnel of a USB camera (MakerXuModel on /dev/video0) or on an
// i2c-dev bus, and helpers that render what crossed the tunnel or the bus.
#pragma once

#include <linux/i2c.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/KvKaveloMIPICamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "harness/DeviceError.h"
#include "harness/FakeCommand.h"
#include "harness/GmslDeserializerModel.h"
#include "harness/GmslLink.h"
#include "harness/I2cBusModel.h"
#include "harness/MakerXuModel.h"
#include "harness/Max96717Model.h"
#include "harness/RegisterChip.h"
#include "harness/SleepLog.h"
#include "harness/Testbed.h"
#include "harness/V4L2NodeModel.h"

namespace gmsltest {

using DesModel = kvtest::GmslDeserializerModel::Model;

// The maker's USB camera base as the link-margin test meets it.
class UsbCamera : public KvKaveloUVCCamera {
public:
    explicit UsbCamera(const cameraInfo& info) : KvKaveloUVCCamera(info, 0x48, 0x48, 0x4000) {}
};

// The maker's MIPI camera base.
class MipiCamera : public KvKaveloMIPICamera {
public:
    explicit MipiCamera(const cameraInfo& info) : KvKaveloMIPICamera(info, info.i2cAddress, info.i2cAddress) {}
};

inline cameraInfo UsbRecord()
{
    cameraInfo info;
    info.interfaceType = INTERFACE_USB;
    info.productType = KVCAM_PRODUCT_TYPE_QAPO;
    info.productName = "DRA-GMSL";
    info.cardName = "DRA Camera";
    info.videoNode = "/dev/video0";
    return info;
}

inline cameraInfo MipiRecord(int bus, uint8_t sensor, int mediaDeviceType)
{
    cameraInfo info;
    info.interfaceType = INTERFACE_MIPI_CSI2;
    info.productType = KVCAM_PRODUCT_TYPE_QAPU;
    info.productName = "QAPU-GMSL";
    info.videoNode = "/dev/video0";
    info.mediaDevicePath = "/dev/media0";
    info.mediaDeviceType = mediaDeviceType;
    info.i2cBus = bus;
    info.i2cNode = "/dev/i2c-" + std::to_string(bus);
    info.i2cAddress = sensor;
    info.subdevNode = "/dev/v4l-subdev3";
    return info;
}

// "R27 001A=08" / "W40 14C8=6D" for one tunnel transaction of one byte.
inline std::vector<std::string> Render(const std::vector<kvtest::MakerXuModel::Transaction>& transactions)
{
    std::vector<std::string> out;
    for (const auto& t : transactions) {
        char text[32];
        std::snprintf(text, sizeof(text), "%c%02x %04X=%02X%s", t.read ? 'R' : 'W', t.address,
                      static_cast<unsigned>(t.reg), t.data.empty() ? 0 : t.data[0], t.error ? "!" : "");
        out.push_back(text);
    }
    return out;
}

// The same for the messages of an i2c-dev bus: a register address message and, for reads, the
// read message after it.
inline std::vector<std::string> Render(const std::vector<kvtest::I2cBusModel::Message>& messages)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        if (m.flags & I2C_M_RD || m.bytes.size() < 2)
            continue;
        const unsigned reg = (m.bytes[0] << 8) | m.bytes[1];
        const bool read = m.bytes.size() == 2 && i + 1 < messages.size() && (messages[i + 1].flags & I2C_M_RD);
        const unsigned value = read ? (messages[i + 1].bytes.empty() ? 0 : messages[i + 1].bytes[0]) : m.bytes[2];
        char text[32];
        std::snprintf(text, sizeof(text), "%c%02x %04X=%02X", read ? 'R' : 'W', m.address, reg, value);
        out.push_back(text);
    }
    return out;
}

// Golden traces are written one test per line; compared token by token.
inline std::vector<std::string> Tokens(const std::string& golden)
{
    std::istringstream in(golden);
    std::vector<std::string> out;
    std::string a;
    std::string b;
    while (in >> a >> b)
        out.push_back(a + " " + b);
    return out;
}

// A chip that only answers its device ID at register 0x000D.
inline std::shared_ptr<kvtest::RegisterChip> IdChip(uint8_t id)
{
    auto chip = std::make_shared<kvtest::RegisterChip>(2);
    chip->set(0x000D, id);
    return chip;
}

// A serializer at `serAddress` and a deserializer at `desAddress` on link `link`, joined.
struct LinkHardware {
    LinkHardware(DesModel model, int link = 0)
        : cable(std::make_shared<kvtest::GmslLink>()),
          ser(std::make_shared<kvtest::Max96717Model>(cable)),
          des(std::make_shared<kvtest::GmslDeserializerModel>(model))
    {
        des->connect(link, cable);
    }
    std::shared_ptr<kvtest::GmslLink> cable;
    std::shared_ptr<kvtest::Max96717Model> ser;
    std::shared_ptr<kvtest::GmslDeserializerModel> des;
};

// A chip in front of another that refuses (NAKs) every write to one register, which then keeps its
// value; everything else reaches the chip behind.
class RefusingChip : public kvtest::I2cChip {
public:
    RefusingChip(std::shared_ptr<kvtest::I2cChip> chip, std::uint16_t refused) : chip_(std::move(chip)), refused_(refused)
    {
    }
    void write(const kvtest::Bytes& data) override
    {
        if (data.size() > 2 && ((data[0] << 8) | data[1]) == refused_)
            throw kvtest::DeviceError(EIO, "write refused");
        chip_->write(data);
    }
    kvtest::Bytes read(std::size_t length) override { return chip_->read(length); }
    void stop() override { chip_->stop(); }

private:
    std::shared_ptr<kvtest::I2cChip> chip_;
    std::uint16_t refused_;
};

// A chip in front of another whose first read of one register answers `glitch` instead of what
// the register holds, as a read disturbed on the bus; everything else reaches the chip behind.
class GlitchingChip : public kvtest::I2cChip {
public:
    GlitchingChip(std::shared_ptr<kvtest::I2cChip> chip, std::uint16_t reg, std::uint8_t glitch)
        : chip_(std::move(chip)), reg_(reg), glitch_(glitch)
    {
    }
    void write(const kvtest::Bytes& data) override
    {
        if (data.size() >= 2)
            pointer_ = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
        chip_->write(data);
    }
    kvtest::Bytes read(std::size_t length) override
    {
        kvtest::Bytes bytes = chip_->read(length);
        if (!glitched_ && pointer_ == reg_ && !bytes.empty()) {
            bytes[0] = glitch_;
            glitched_ = true;
        }
        return bytes;
    }
    void stop() override { chip_->stop(); }

private:
    std::shared_ptr<kvtest::I2cChip> chip_;
    std::uint16_t reg_;
    std::uint8_t glitch_;
    std::uint16_t pointer_ = 0;
    bool glitched_ = false;
};

// A chip in front of another whose reads of one register fail (NAK), as a register the host cannot
// read; everything else reaches the chip behind.
class UnreadableChip : public kvtest::I2cChip {
public:
    UnreadableChip(std::shared_ptr<kvtest::I2cChip> chip, std::uint16_t reg) : chip_(std::move(chip)), reg_(reg) {}
    void write(const kvtest::Bytes& data) override
    {
        if (data.size() >= 2)
            pointer_ = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
        chip_->write(data);
    }
    kvtest::Bytes read(std::size_t length) override
    {
        if (pointer_ == reg_)
            throw kvtest::DeviceError(EIO, "read refused");
        return chip_->read(length);
    }
    void stop() override { chip_->stop(); }

private:
    std::shared_ptr<kvtest::I2cChip> chip_;
    std::uint16_t reg_;
    std::uint16_t pointer_ = 0;
};

// A chip in front of another that takes the first write to one register and then fails the
// message, as when the acknowledgement or the reply to the host is lost: the register holds the new
// value although the host saw the write fail. Later writes pass.
class LostAcknowledgementChip : public kvtest::I2cChip {
public:
    LostAcknowledgementChip(std::shared_ptr<kvtest::I2cChip> chip, std::uint16_t reg) : chip_(std::move(chip)), reg_(reg)
    {
    }
    void write(const kvtest::Bytes& data) override
    {
        chip_->write(data);
        if (!lost_ && data.size() > 2 && ((data[0] << 8) | data[1]) == reg_) {
            lost_ = true;
            throw kvtest::DeviceError(EIO, "acknowledgement lost");
        }
    }
    kvtest::Bytes read(std::size_t length) override { return chip_->read(length); }
    void stop() override { chip_->stop(); }

private:
    std::shared_ptr<kvtest::I2cChip> chip_;
    std::uint16_t reg_;
    bool lost_ = false;
};

// The registers a sweep may write on either chip of `link`, with the values a link holds before a
// sweep: none of them is a value a sweep writes, so any register left changed or put back wrong shows.
using RegisterValues = std::map<std::uint32_t, std::uint8_t>;
inline RegisterValues FoundSerializerRegisters()
{
    return {{0x14C9, 0x21}, {0x14CA, 0x12}, {0x14CE, 0x07}, {0x14BA, 0x1C}, {0x14C8, 0x6D}, {0x1485, 0xC4},
            {0x1484, 0x80}, {0x14A4, 0x01}, {0x1404, 0x31}, {0x1403, 0x0E}};
}
inline RegisterValues FoundDeserializerRegisters(int link)
{
    return {{0x1403, 0x02}, {kvtest::GmslDeserializerModel::txAmplitudeRegister(link), 0x19}};
}

inline void SeedFoundRegisters(LinkHardware& hardware, int link)
{
    for (const auto& r : FoundSerializerRegisters())
        hardware.ser->set(r.first, r.second);
    for (const auto& r : FoundDeserializerRegisters(link))
        hardware.des->set(r.first, r.second);
}

// Every register the bus wrote on `chip` that does not hold its found value now ("1403=8A, found
// 02"); a written register outside `found` is listed too. Empty when the chip is as found.
inline std::vector<std::string> ChangedRegisters(const kvtest::RegisterChip& chip, const RegisterValues& found)
{
    std::vector<std::string> changed;
    std::map<std::uint32_t, bool> seen;
    for (const auto& access : chip.accesses()) {
        if (!access.write || seen[access.address])
            continue;
        seen[access.address] = true;
        const auto expected = found.find(access.address);
        const std::uint8_t now = chip.get(access.address);
        char text[40];
        if (expected == found.end()) {
            std::snprintf(text, sizeof(text), "%04X=%02X, not a sweep register", access.address, now);
            changed.push_back(text);
        } else if (now != expected->second) {
            std::snprintf(text, sizeof(text), "%04X=%02X, found %02X", access.address, now, expected->second);
            changed.push_back(text);
        }
    }
    return changed;
}

// ChangedRegisters of both chips of `link`, the deserializer's marked "des ".
inline std::vector<std::string> ChangedLinkRegisters(const LinkHardware& hardware, int link)
{
    auto changed = ChangedRegisters(*hardware.ser, FoundSerializerRegisters());
    for (const auto& r : ChangedRegisters(*hardware.des, FoundDeserializerRegisters(link)))
        changed.push_back("des " + r);
    return changed;
}

// A USB camera node with the maker's extension unit; the chips plug behind its tunnel.
struct UsbBoard {
    explicit UsbBoard(kvtest::Testbed& bed)
        : udevadm("udevadm", ""), node(kvtest::V4L2NodeModel::install(bed, 0, "DRA Camera")),
          xu(kvtest::MakerXuModel::install(*node))
    {
    }
    kvtest::FakeCommand udevadm;
    std::shared_ptr<kvtest::V4L2NodeModel> node;
    std::shared_ptr<kvtest::MakerXuModel> xu;
};

}  // namespace gmsltest
