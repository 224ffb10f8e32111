// The product information of a MIPI camera record: how to reach the board (I2C bus and address),
// its sensor sub-device and its product family, per board family; and the probe that tells QAPE
// boards from QAPU boards by their boot-data header.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "discovery/I2cClientName.h"
#include "discovery/KvMIPIEnumeratorV4L2.h"
#include "discovery/MediaNodeQuery.h"
#include "firmware/KvWriteLock.h"
#include "foundation/KvLogger.h"
#include "io/FixedText.h"
#include "models/KvQAPUCamera.h"

using mipi_discovery::I2cClientAddress;

namespace {

constexpr const char* kSensorNames = "(qapo|qapu|ov5640)";
constexpr const char* kVideo4LinuxClass = "/sys/class/video4linux/";
constexpr const char* kFirstSubdev = "/dev/v4l-subdev0";
constexpr int kMediaNodesTried = 10;
// The longest piece of a name listing handled as one line.
constexpr size_t kMaxLineLength = 255;

struct DirCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

DirHandle OpenDirectoryOrThrow(const std::string& path)
{
    DirHandle directory(::opendir(path.c_str()));
    if (!directory) {
        throw std::filesystem::filesystem_error("directory iterator cannot open directory", path,
                                                std::error_code(errno, std::generic_category()));
    }
    return directory;
}

// "/dev/" + the name of the first character device in /dev with these numbers; empty when none.
// Problems go to the standard error stream.
std::string FindCharDeviceNode(unsigned major, unsigned minor)
{
    try {
        const DirHandle directory = OpenDirectoryOrThrow("/dev/");
        while (const dirent* entry = ::readdir(directory.get())) {
            const std::string path = std::string("/dev/") + entry->d_name;
            struct stat status {};
            if (::stat(path.c_str(), &status) != 0) {
                std::cerr << "Error getting stats for file: " << std::quoted(path) << std::endl;
                continue;
            }
            if (S_ISCHR(status.st_mode) && ::major(status.st_rdev) == major && ::minor(status.st_rdev) == minor)
                return path;
        }
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "Filesystem error: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Standard exception: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown exception occurred." << std::endl;
    }
    return {};
}

// The names of all sub-devices, as the concatenated "name" attributes of
// /sys/class/video4linux/v4l-subdev* in byte-wise order, cut into lines that keep their line end
// (a line longer than kMaxLineLength comes in pieces). Read directly, no shell involved.
std::vector<std::string> ReadSubdevNameLines()
{
    std::vector<std::string> entries;
    if (DirHandle directory{::opendir(kVideo4LinuxClass)}) {
        while (const dirent* entry = ::readdir(directory.get())) {
            if (std::strncmp(entry->d_name, "v4l-subdev", std::strlen("v4l-subdev")) == 0)
                entries.emplace_back(entry->d_name);
        }
    }
    std::sort(entries.begin(), entries.end());

    std::string text;
    for (const std::string& entry : entries) {
        std::ifstream file(kVideo4LinuxClass + entry + "/name", std::ios::binary);
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t lineEnd = end == std::string::npos ? text.size() : end + 1;
        const size_t length = std::min(lineEnd - start, kMaxLineLength);
        lines.push_back(text.substr(start, length));
        start += length;
    }
    return lines;
}

void TraceClient(const char* function, const std::string& name, const I2cClientAddress& address)
{
    KvLogger::trace("[{}][{}] {} ", function, __LINE__, name);
    KvLogger::trace("[{}][{}] i2c_addr = {}", function, __LINE__, address.bus);
    KvLogger::trace("[{}][{}] i2c_subaddr = {}", function, __LINE__, address.address);
}

}  // namespace

int KvMIPIEnumeratorV4L2::GetActiveNodeMIPIProductInfo(cameraInfo& info)
{
    const auto slash = info.subdevNode.rfind('/');
    const std::string name = slash == std::string::npos ? info.subdevNode : info.subdevNode.substr(slash + 1);

    std::string line;
    std::ifstream file(kVideo4LinuxClass + name + "/name");
    if (file)
        std::getline(file, line);

    I2cClientAddress address;
    if (mipi_discovery::SplitByExpression(line, address))
        mipi_discovery::ApplyI2cClientAddress(address, info, "GetActiveNodeMIPIProductInfo");
    info.productType = mipi_discovery::ProductTypeOfClient(line);
    return 0;
}

int KvMIPIEnumeratorV4L2::GetMIPIProductInfoFromMediaDevice(cameraInfo& info)
{
    const auto found = nodeEntities.find(info.videoNode);
    if (found == nodeEntities.end() || !mediaDevice)
        return -1;
    libCamera::MediaEntity* entity = found->second;
    if (mediaInfo.type == MEDIA_DEVICE_INTEL_IPU6 && !Contains(entity->name(), "CSI-2"))
        return -1;

    // TI receivers pass several streams through one pad: follow their routes to the sensor.
    const bool byRoute = mediaInfo.type == MEDIA_DEVICE_TI_CSI2RX && !activeMode;
    const int sensorId = byRoute ? mediaDevice->getSendorEntityIdByRoute(kSensorNames, entity)
                                 : mediaDevice->getSensorEntityIdxByEntity(kSensorNames, entity);
    const libCamera::MediaEntity* sensor = sensorId < 0 ? nullptr : mediaDevice->getEntityById(sensorId);
    if (!sensor)
        return -1;

    info.subdevNode = FindCharDeviceNode(sensor->deviceMajor(), sensor->deviceMinor());

    I2cClientAddress address;
    if (mipi_discovery::SplitByExpression(sensor->name(), address))
        mipi_discovery::ApplyI2cClientAddress(address, info, "GetMIPIProductInfoFromMediaDevice");
    info.productType = mipi_discovery::ProductTypeOfClient(sensor->name());
    return 0;
}

int KvMIPIEnumeratorV4L2::GetIMX6SMIPIProductInfo(cameraInfo& info)
{
    constexpr const char* function = "GetIMX6SMIPIProductInfo";
    try {
        for (const std::string& line : ReadSubdevNameLines()) {
            if (!Contains(line, "qapu") && !Contains(line, "qapo-ap1302"))
                continue;
            I2cClientAddress address;
            if (!mipi_discovery::SplitByScan(line, address))
                continue;
            mipi_discovery::ApplyI2cClientAddress(address, info, function);
            info.productType = mipi_discovery::ProductTypeOfClient(line);
            TraceClient(function, line, address);
            break;
        }

        struct stat status {};
        if (::stat(kFirstSubdev, &status) == 0) {
            info.subdevNode = kFirstSubdev;
            KvLogger::debug("[{}][{}] Get subdev name: {}", function, __LINE__, info.subdevNode);
        } else {
            KvLogger::debug("[{}][{}] Failed to get subdev name", function, __LINE__);
        }
        return 0;
    } catch (const std::exception&) {
        KvLogger::error("dmesg Failed");
        return -1;
    }
}

int KvMIPIEnumeratorV4L2::GetIMX8MMMIPIProductInfo(cameraInfo& info)
{
    constexpr const char* function = "GetIMX8MMMIPIProductInfo";
    std::string clientDirectory;

    for (int i = 0; i < kMediaNodesTried; ++i) {
        const std::string mediaPath = "/dev/media" + std::to_string(i);
        const UniqueFd fd = mipi_discovery::OpenReadWrite(mediaPath);
        if (!fd)
            break;
        std::vector<media_v2_entity> entities;
        if (!mipi_discovery::ReadTopologyEntities(fd.get(), entities))
            continue;

        info.mediaDevicePath = mediaPath;
        for (const media_v2_entity& entity : entities) {
            const std::string name = mipi_discovery::EntityName(entity);
            if (!Contains(name, "qapu") && !Contains(name, "qapo"))
                continue;
            const auto space = name.find(' ');
            if (space == std::string::npos)
                continue;
            const auto digit = name.find_first_of("0123456789", space);
            if (digit == std::string::npos)
                throw std::out_of_range("no I2C bus number in the entity name: " + name);
            // The client's sysfs directory is named by the whole "bus-address" part of the name.
            const auto end = name.find(' ', digit);
            clientDirectory = name.substr(digit, end == std::string::npos ? std::string::npos : end - digit);

            I2cClientAddress address;
            if (!mipi_discovery::SplitByScanFrom(name, digit, address))
                continue;
            mipi_discovery::ApplyI2cClientAddress(address, info, function);
            info.productType = mipi_discovery::ProductTypeOfClient(name);
            TraceClient(function, name, address);
            break;
        }
    }

    // Throws a file-system error when there is no such client or it has no sub-device.
    const DirHandle directory = OpenDirectoryOrThrow("/sys/bus/i2c/devices/" + clientDirectory + "/video4linux/");
    while (const dirent* entry = ::readdir(directory.get())) {
        if (Contains(entry->d_name, "v4l-subdev")) {
            info.subdevNode = std::string("/dev/") + entry->d_name;
            break;
        }
    }
    return 0;
}

void KvMIPIEnumeratorV4L2::ProbeQAPE(cameraInfo& record)
{
    // A board another program is writing is not asked: its boot loader would answer, in the
    // middle of that write. It is listed as its sub-device names it.
    if (!KvWriteLock::WriterOf(record).empty())
        return;
    // A short-lived camera of the board's family; only its open, header reads and close are used.
    auto camera = std::make_unique<KvQAPUCamera>(record);
    camera->Open();

    uint8_t version = 0;
    if (camera->GetHeaderVersion(version) == 0 && version == 3) {
        auto header = std::make_unique<KvHeaderV3>();
        if (camera->GetBootdataHeaderV3(header) >= 0) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(header.get());
            std::string name = FixedFieldText(header->productName);
            name += '-';
            name += static_cast<char>(bytes[3]);
            record.productName = name;
            if (Contains(name, "QAPE"))
                record.productType = KVCAM_PRODUCT_TYPE_QAPE;
        }
    }
    camera->Close();
}
