// The USB bridges of the firmware tests: boot images, temporary files, and a USB tree whose FX3
// boot loaders come back as the flash programmer once the programmer image starts on them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KvLogApi.h"
#include "harness/Bytes.h"
#include "harness/Fx20Model.h"
#include "harness/Fx3BootLoaderModel.h"
#include "harness/Fx3ProgrammerModel.h"
#include "harness/LogCapture.h"
#include "harness/SleepLog.h"
#include "harness/Testbed.h"
#include "harness/TestbedTest.h"
#include "harness/UsbDeviceTree.h"

namespace bridgetest {

using kvtest::Bytes;

// A folder of this process for the test files; CYUSB_ROOT points at it before any test bed exists.
inline std::string MakeScratchFolder()
{
    char pattern[] = "/tmp/kvbridge-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    const std::string folder = made != nullptr ? made : "/tmp";
    ::setenv("CYUSB_ROOT", folder.c_str(), 1);
    static struct Cleanup {
        std::string path;
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{folder};
    return folder;
}
inline const std::string kScratch = MakeScratchFolder();

inline std::string WriteFile(const std::string& name, const Bytes& bytes)
{
    const std::string path = kScratch + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline std::string WriteText(const std::string& name, const std::string& text)
{
    return WriteFile(name, Bytes(text.begin(), text.end()));
}

inline void Put32(Bytes& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

struct Fx3Section {
    uint32_t address;
    Bytes data;  // a multiple of 4 bytes
};

// An FX3 boot image: "CY", the control byte, 0xB0, the sections, the terminating section with
// `entry` and the checksum (plus `checksumDelta`); without `terminate` the image just ends.
inline Bytes Fx3Image(const std::vector<Fx3Section>& sections, uint32_t entry = 0x40000100, uint8_t control = 0x00,
                      uint32_t checksumDelta = 0, bool terminate = true)
{
    Bytes image{'C', 'Y', control, 0xB0};
    uint32_t sum = 0;
    for (const auto& section : sections) {
        Put32(image, static_cast<uint32_t>(section.data.size() / 4));
        Put32(image, section.address);
        image.insert(image.end(), section.data.begin(), section.data.end());
        for (size_t i = 0; i < section.data.size(); i += 4)
            sum += static_cast<uint32_t>(section.data[i]) | section.data[i + 1] << 8 | section.data[i + 2] << 16 |
                   static_cast<uint32_t>(section.data[i + 3]) << 24;
    }
    if (terminate) {
        Put32(image, 0);
        Put32(image, entry);
        Put32(image, sum + checksumDelta);
    }
    return image;
}

inline Bytes Pattern(size_t length, uint8_t seed = 1)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// Where the synthetic flash programmer lives in the bridge's RAM, and what marks it there.
constexpr uint32_t kProgrammerAddress = 0x40003000;
inline const Bytes kProgrammerMark{'F', 'X', '3', 'P', 'R', 'O', 'G', '-', 'I', 'M', 'G', 0};

// The synthetic "cyfxflashprog.img" under CYUSB_ROOT: a marked section and some code.
inline std::string WriteProgrammerImage()
{
    Bytes code = kProgrammerMark;
    const Bytes rest = Pattern(4096, 0x33);
    code.insert(code.end(), rest.begin(), rest.end());
    return WriteFile("fx3_images/cyfxflashprog.img", Fx3Image({{kProgrammerAddress, code}}, kProgrammerAddress));
}

// The USB tree with its bridges; FX3 boot loaders that start the programmer image re-enumerate
// as the flash programmer at their port when the library next pauses.
class BridgeRig {
public:
    explicit BridgeRig(kvtest::Testbed& bed) : m_bed(bed), m_usb(bed) {}

    kvtest::UsbDeviceTree& usb() { return m_usb; }

    std::shared_ptr<kvtest::Fx3BootLoaderModel> addBootLoader(const std::string& port)
    {
        auto model = std::make_shared<kvtest::Fx3BootLoaderModel>();
        plugBootLoader(port, model, 0x00F3);
        return model;
    }

    void plugBootLoader(const std::string& port, std::shared_ptr<kvtest::Fx3BootLoaderModel> model, uint16_t productId)
    {
        m_usb.add(port, 0x04B4, productId, "480");
        attachBootLoader(port, model);
    }

    // The boot loader at `port` (added before by the test) is served by `model` from now on.
    void attachBootLoader(const std::string& port, std::shared_ptr<kvtest::Fx3BootLoaderModel> model)
    {
        attach(m_usb.node(port), model);
        startsProgrammerAt(port, *model);
    }

    // The device at `port` leaves and an FX3 boot loader served by `model` comes up there.
    void reenumerateAsBootLoader(const std::string& port, std::shared_ptr<kvtest::Fx3BootLoaderModel> model)
    {
        startsProgrammerAt(port, *model);
        reenumerate(port, 0x00F3, std::move(model));
    }

    std::shared_ptr<kvtest::Fx3ProgrammerModel> addProgrammer(const std::string& port)
    {
        m_usb.add(port, 0x04B4, 0x4720, "480");
        auto model = std::make_shared<kvtest::Fx3ProgrammerModel>();
        m_programmers[port] = model;
        attach(m_usb.node(port), model);
        return model;
    }

    std::shared_ptr<kvtest::Fx20Model> addFx20(const std::string& port)
    {
        m_usb.add(port, 0x04B4, 0x00E1, "5000");
        auto model = std::make_shared<kvtest::Fx20Model>();
        attach(m_usb.node(port), model);
        return model;
    }

    // The programmer that came up at `port` (null while none did).
    std::shared_ptr<kvtest::Fx3ProgrammerModel> programmer(const std::string& port) const
    {
        auto found = m_programmers.find(port);
        return found == m_programmers.end() ? nullptr : found->second;
    }

    // Sizes the EEPROM of programmers that come up later.
    void setProgrammerEeprom(size_t bytes) { m_eepromSize = bytes; }

    // The device at `port` leaves and a device with `productId` comes up there, served by `model`.
    void reenumerate(const std::string& port, uint16_t productId, std::shared_ptr<kvtest::DeviceModel> model)
    {
        const std::string old = m_usb.node(port);
        if (m_attached.erase(old) != 0)
            m_bed.detach(old);
        attach(m_usb.replace(port, 0x04B4, productId, "480"), std::move(model));
    }

    void attach(const std::string& node, std::shared_ptr<kvtest::DeviceModel> model)
    {
        m_bed.attach(node, std::move(model));
        m_attached.insert(node);
    }

private:
    static bool StartsProgrammer(uint32_t entry, const kvtest::Fx3BootLoaderModel::Memory& ram)
    {
        for (size_t i = 0; i < kProgrammerMark.size(); ++i) {
            auto found = ram.find(kProgrammerAddress + static_cast<uint32_t>(i));
            if (found == ram.end() || found->second != kProgrammerMark[i])
                return false;
        }
        return entry == kProgrammerAddress;
    }

    void startsProgrammerAt(const std::string& port, kvtest::Fx3BootLoaderModel& model)
    {
        model.onStart([this, port](uint32_t entry, const kvtest::Fx3BootLoaderModel::Memory& ram) {
            if (!StartsProgrammer(entry, ram))
                return;
            kvtest::afterSleeping(0, [this, port] { becomeProgrammer(port); });
        });
    }

    void becomeProgrammer(const std::string& port)
    {
        auto model = std::make_shared<kvtest::Fx3ProgrammerModel>();
        model->setEepromSize(m_eepromSize);
        m_programmers[port] = model;
        reenumerate(port, 0x4720, model);
    }

    kvtest::Testbed& m_bed;
    kvtest::UsbDeviceTree m_usb;
    std::map<std::string, std::shared_ptr<kvtest::Fx3ProgrammerModel>> m_programmers;
    std::set<std::string> m_attached;
    size_t m_eepromSize = 65536;
};

// The messages of `log` that end in `text` (the "[function][line] " prefix aside).
inline size_t CountEnding(const kvtest::LogCapture& log, const std::string& text)
{
    size_t count = 0;
    for (const auto& message : log.messages())
        if (message.size() >= text.size() && message.compare(message.size() - text.size(), text.size(), text) == 0)
            ++count;
    return count;
}

// An Intel HEX record with a correct checksum, line end included.
inline std::string HexRecord(unsigned type, unsigned address, const Bytes& data)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8 & 0xFF) + (address & 0xFF) + type;
    char text[16];
    std::snprintf(text, sizeof(text), ":%02X%04X%02X", static_cast<unsigned>(data.size()), address & 0xFFFF, type);
    std::string line = text;
    for (uint8_t byte : data) {
        std::snprintf(text, sizeof(text), "%02X", byte);
        line += text;
        sum += byte;
    }
    std::snprintf(text, sizeof(text), "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text + "\n";
}

// `data` as 16-byte data records from `address` on, with the end record.
inline std::string HexFile(uint32_t address, const Bytes& data)
{
    std::string text = HexRecord(4, 0, {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)});
    for (size_t offset = 0; offset < data.size(); offset += 16) {
        const size_t length = std::min<size_t>(16, data.size() - offset);
        text += HexRecord(0, (address + static_cast<uint32_t>(offset)) & 0xFFFF,
                          Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                data.begin() + static_cast<std::ptrdiff_t>(offset + length)));
    }
    return text + ":00000001FF\n";
}

// Records every progress value.
struct ProgressLog {
    std::vector<int> values;
    std::function<void(int)> callback()
    {
        return [this](int value) { values.push_back(value); };
    }
};

// A test with the bridges' rig in its test bed, the library's log captured and the progress an
// upgrade reports; sleeps are counted from zero.
class BridgeTest : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        rig = std::make_unique<BridgeRig>(bed);
        kvtest::clearSleeps();
    }

    std::unique_ptr<BridgeRig> rig;
    kvtest::LogCapture log;
    ProgressLog progress;
};

// Renames another image over the path when the library logs a line that holds `cue`, once.
class SwapOnLog {
public:
    SwapOnLog(std::string cue, std::string other, std::string path)
        : cue_(std::move(cue)), other_(std::move(other)), path_(std::move(path))
    {
        KvSetLogCallback(&SwapOnLog::Hear, this);
    }
    ~SwapOnLog() { KvClearLogCallback(); }
    SwapOnLog(const SwapOnLog&) = delete;
    SwapOnLog& operator=(const SwapOnLog&) = delete;
    bool swapped() const { return swapped_; }

private:
    static void Hear(KV_LOG_LEVEL, const char* text, void* self)
    {
        auto* swap = static_cast<SwapOnLog*>(self);
        if (swap->swapped_ || std::string(text).find(swap->cue_) == std::string::npos)
            return;
        std::filesystem::rename(swap->other_, swap->path_);
        swap->swapped_ = true;
    }

    std::string cue_;
    std::string other_;
    std::string path_;
    bool swapped_ = false;
};

}  // namespace bridgetest
