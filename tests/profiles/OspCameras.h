// The three camera families on the shared boards of the model tests, with their on-sensor
// profile stored where each family keeps it, and camera classes that hand out a format list.
#pragma once

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ProfileFixtures.h"
#include "harness/SleepLog.h"
#include "models/KvDRACamera.h"
#include "models/KvDROCamera.h"
#include "models/KvQAPUCamera.h"
#include "models/ModelBoards.h"

namespace profiletest {

// Hands out a fixed format list and counts how often it was asked.
template <class Camera>
class Listing : public Camera {
public:
    using Camera::Camera;
    int GetFormatList(std::vector<KvFormat>& list) override
    {
        ++listCalls;
        list = formats;
        return 0;
    }
    std::vector<KvFormat> formats;
    int listCalls = 0;
};

// Refuses every read of one register and passes the others on.
template <class Camera>
class FailingRead : public Camera {
public:
    FailingRead(cameraInfo info, uint32_t failing) : Camera(std::move(info)), failing(failing) {}
    int GenericI2CRead(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length, uint8_t* buffer) override
    {
        return reg == failing ? -1 : Camera::GenericI2CRead(device, registerLength, reg, length, buffer);
    }
    uint32_t failing;
};

// "R 54 @4000 +80": the reads the tunnel ran (device, register, length).
inline std::vector<std::string> TunnelReads(const std::vector<kvtest::MakerXuModel::Transaction>& transactions)
{
    std::vector<std::string> out;
    for (const auto& t : transactions) {
        char line[48];
        std::snprintf(line, sizeof(line), "%s %02x @%04x +%u", t.read ? "R" : "W", t.address, t.reg, t.length);
        out.push_back(line);
    }
    return out;
}

enum class Board { QapuMipi, DroUsb, DraUsb };

inline const char* BoardName(Board board)
{
    switch (board) {
    case Board::QapuMipi: return "QAPU on MIPI";
    case Board::DroUsb: return "DRO on USB";
    default: return "DRA on USB";
    }
}

// "[Function][12] text" and "[Function] [12] text" with every source line shown as "#".
inline std::string WithoutLineNumbers(const std::string& message)
{
    return std::regex_replace(message, std::regex(R"(\[[0-9]+\])"), "[#]");
}

// The recorded waits without the 1 ms pause that follows every transfer on a MIPI I2C bus.
inline std::vector<uint32_t> WaitsBesideTransfers()
{
    std::vector<uint32_t> out;
    for (uint32_t us : kvtest::recordedSleeps()) {
        if (us != 1000)
            out.push_back(us);
    }
    return out;
}

inline KvFormat Format(uint16_t width, uint16_t height, uint16_t rate, KV_IMAGE_FORMAT format)
{
    KvFormat f;
    f.width = width;
    f.height = height;
    f.framerate = rate;
    f.format = format;
    return f;
}

class OspBoardsTest : public modeltest::BoardsTest {
protected:
    // Stores the header and the image where the board's family keeps them: the MCU's 0x4000 and
    // 0x4100 (QAPU and DRO), or the DRA's EEPROM at offset 0 and behind the content (0x4000).
    void Store(Board board, const Bytes& image, const Bytes& header = HeaderV3())
    {
        if (board == Board::DraUsb) {
            eeprom->fill(0, header);
            eeprom->fill(0x4000, image);
        } else {
            mcu->setBootDataHeader(header);
            mcu->set(kvtest::MakerMcuModel::kOspProfile, image);
        }
    }

    // A new camera of the board's family, opened, with empty device logs.
    struct Opened {
        std::shared_ptr<Listing<KvQAPUCamera>> qapu;
        std::shared_ptr<Listing<KvDROCamera>> dro;
        std::shared_ptr<KvDRACamera> dra;
        OSPProfile* member = nullptr;
        KvKaveloCamera* camera = nullptr;
    };
    Opened Open(Board board, bool open = true)
    {
        Opened o;
        if (board == Board::QapuMipi) {
            o.qapu = std::make_shared<Listing<KvQAPUCamera>>(modeltest::MipiRecord());
            o.member = &o.qapu->OSPProfileMember();
            o.camera = o.qapu.get();
        } else if (board == Board::DroUsb) {
            o.dro = std::make_shared<Listing<KvDROCamera>>(modeltest::UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
            o.member = &o.dro->OSPProfileMember();
            o.camera = o.dro.get();
        } else {
            o.dra = std::make_shared<KvDRACamera>(modeltest::UsbRecord(KVCAM_PRODUCT_TYPE_QAPO, "DRA-AR0234"));
            o.member = &o.dra->OSPProfileMember();
            o.camera = o.dra.get();
        }
        if (open) {
            EXPECT_EQ(o.camera->Open(), 0);
            ClearLogs();
        }
        return o;
    }
};

}  // namespace profiletest
