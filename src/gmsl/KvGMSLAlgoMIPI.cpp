/*
 * Finds, for a MIPI CSI-2 camera, the GMSL serializer that carries its sensor, the deserializer
 * behind it and the link between them, then runs the shared sweeps. RunGMSLAlgo copies the camera
 * record into members and picks a discovery path by media-device type. On NXP, the media graph is
 * followed from the sensor entity to the serializer and deserializer entities, whose names hold
 * bus and address. On NVIDIA, the camera's I2C bus is scanned and sysfs ties the sensor to a
 * serializer. Both paths take the link as the index of the deserializer's channel-N sysfs
 * directory that lists the serializer.
 */
#include "gmsl/KvGMSLAlgoMIPI.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"
#include "io/MediaDevice.h"
#include "io/MediaEntity.h"
#include "io/MediaLink.h"
#include "io/MediaPad.h"

namespace {

constexpr const char* kI2cDevices = "/sys/bus/i2c/devices/";
// Channel index 0..3 becomes LinkId A..D by cast, matching the enum values.
constexpr int kChannels = 4;
// Tested against each pad's flags so that only pads carrying this flag are followed.
constexpr uint32_t kPadSource = 0x2;

struct DirCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string DeviceName(int bus, unsigned address)
{
    // Kernel I2C device naming: bus 7 and address 0x40 give "7-0040".
    return fmt::format("{}-{:04x}", bus, address);
}

std::string DeviceDirectory(int bus, unsigned address)
{
    return kI2cDevices + DeviceName(bus, address);
}

std::string ChannelDirectory(int bus, unsigned address, int channel)
{
    // For example, bus 7, address 0x48, channel 2 gives /sys/bus/i2c/devices/7-0048/channel-2.
    return DeviceDirectory(bus, address) + "/channel-" + std::to_string(channel);
}

std::string ToUpper(std::string text)
{
    // Cast to unsigned char first, since toupper on a negative char is undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool ParseDeviceName(const char* name, unsigned& bus, unsigned& address)
{
    // Only names of the form bus-hex address give two fields; ".", ".." and other entries are
    // rejected.
    return std::sscanf(name, "%u-%04x", &bus, &address) == 2;
}

// Addresses of the entries named bus-address, in directory order; empty when it does not open.
std::vector<uint8_t> AddrsInDir(const std::string& directory)
{
    std::vector<uint8_t> addresses;
    DirHandle dir(::opendir(directory.c_str()));
    if (!dir)
        return addresses;
    while (const dirent* entry = ::readdir(dir.get())) {
        unsigned bus = 0;
        unsigned address = 0;
        if (ParseDeviceName(entry->d_name, bus, address))
            addresses.push_back(static_cast<uint8_t>(address));
    }
    return addresses;
}

bool ReadFirstLine(const std::string& path, std::string& line)
{
    // fclose runs on every return through the unique_ptr.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file)
        return false;
    char buffer[256] = {};
    // An empty file gives false; a line longer than 255 characters is cut.
    if (std::fgets(buffer, sizeof(buffer), file.get()) == nullptr)
        return false;
    line = buffer;
    // sysfs name files end in a newline, which would break the comparisons.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return true;
}

bool IsMax96717SysfsDevice(int bus, uint8_t address)
{
    std::string name;
    if (!ReadFirstLine(DeviceDirectory(bus, address) + "/name", name))
        return false;
    // Upper-cased first, so the name matches in any case.
    return ToUpper(name) == "MAX96717";
}

bool DirectoryHolds(const std::string& directory, const std::string& name)
{
    DirHandle dir(::opendir(directory.c_str()));
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (name == entry->d_name)
            return true;
    }
    return false;
}

int FindChannelBySerBusAddr(int desBus, uint8_t desAddress, int serBus, uint8_t serAddress)
{
    const std::string target = DeviceName(serBus, serAddress);
    // The lowest channel listing the device wins; -1 when none lists it or no channel directory
    // opens.
    for (int channel = 0; channel < kChannels; ++channel) {
        if (DirectoryHolds(ChannelDirectory(desBus, desAddress, channel), target))
            return channel;
    }
    return -1;
}

bool IsDirectory(const std::string& path)
{
    struct stat status {};
    // stat follows symbolic links, so a link to a directory counts as one.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Addresses one level below a channel directory, for drivers that nest the devices.
std::vector<uint8_t> NestedAddrs(const std::string& channel)
{
    std::vector<uint8_t> addresses;
    DirHandle dir(::opendir(channel.c_str()));
    if (!dir)
        return addresses;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string path = channel + "/" + entry->d_name;
        // Skipping dot entries keeps "." and ".." from reading the channel itself or its parent.
        if (entry->d_name[0] == '.' || !IsDirectory(path))
            continue;
        // Only one level deep; deeper nesting is not read.
        const std::vector<uint8_t> inner = AddrsInDir(path);
        addresses.insert(addresses.end(), inner.begin(), inner.end());
    }
    return addresses;
}

// Serializer address -> the link of the multiplexer channel that lists it.
std::map<uint8_t, LinkId> SysfsLinkMap(int bus, uint8_t desAddress)
{
    std::map<uint8_t, LinkId> links;
    for (int channel = 0; channel < kChannels; ++channel) {
        const std::string directory = ChannelDirectory(bus, desAddress, channel);
        std::vector<uint8_t> addresses = AddrsInDir(directory);
        // The nested layout is tried only when the flat listing finds nothing.
        if (addresses.empty())
            addresses = NestedAddrs(directory);
        for (uint8_t address : addresses)
            links[address] = static_cast<LinkId>(channel);
    }
    return links;
}

// The first "supplier:i2c:bus-address" entry of a device directory.
bool FirstSupplier(DIR* directory, unsigned& bus, unsigned& address)
{
    // Reads on from the caller's handle, so entries before a match are consumed.
    while (const dirent* entry = ::readdir(directory)) {
        if (std::sscanf(entry->d_name, "supplier:i2c:%u-%04x", &bus, &address) == 2)
            return true;
    }
    return false;
}

// The first MAX96717 listed below an adapter directory.
bool FirstMax96717(DIR* directory, unsigned& bus, unsigned& address)
{
    while (const dirent* entry = ::readdir(directory)) {
        // The first MAX96717 in directory order, not the lowest address.
        if (ParseDeviceName(entry->d_name, bus, address) &&
            IsMax96717SysfsDevice(static_cast<int>(bus), static_cast<uint8_t>(address)))
            return true;
    }
    return false;
}

}  // namespace

KvGMSLAlgoMIPI::KvGMSLAlgoMIPI() = default;

KvGMSLAlgoMIPI::~KvGMSLAlgoMIPI()
{
    // Releases a graph still held if discovery ended without releasing it.
    ReleaseMediaDevice();
}

int KvGMSLAlgoMIPI::RunGMSLAlgo(std::shared_ptr<KvKaveloCamera> camera, GMSLMarginResult& result, int iterations,
                                std::function<void(int)> progress)
{
    // On failure, no member has changed yet.
    if (CheckRunArguments(camera, iterations) != 0)
        return -1;
    m_camera = std::move(camera);
    const cameraInfo& info = m_camera->GetCameraInfo();
    m_mediaDeviceType = info.mediaDeviceType;
    m_interfaceType = info.interfaceType;
    m_videoNode = info.videoNode;
    m_i2cBus = static_cast<uint8_t>(info.i2cBus);
    m_subdevNode = info.subdevNode;
    m_sensorAddress = info.i2cAddress;
    m_mediaDevicePath = info.mediaDevicePath;

    // On failure `result` is untouched; LocateFailed logs and returns -1.
    if (FindDesSerDevice() != 0)
        return LocateFailed();
    return RunSweeps(*m_serializer, *m_deserializer, m_link, result, iterations, progress);
}

int KvGMSLAlgoMIPI::FindDesSerDevice()
{
    // Only NXP and NVIDIA media devices have a discovery path.
    switch (m_mediaDeviceType) {
    case kMediaDeviceNxp: return FindNXPSerializer();
    case kMediaDeviceNvidia: return FindNVSerializer();
    default:
        KvLogger::error("Unsupported platform for GMSL link margin algorithm.");
        return -1;
    }
}

cameraInfo KvGMSLAlgoMIPI::ChipRecord(int bus, uint8_t address, const std::string& productName) const
{
    cameraInfo record;
    // Chips get the camera's interface type and video node, plus a /dev/i2c-N node for their own
    // bus, so a MIPI carrier talks on that bus.
    record.interfaceType = static_cast<KV_CAMERA_INTERFACE_TYPE>(m_interfaceType);
    record.productType = KVCAM_PRODUCT_TYPE_GENERIC_CAMERA;
    record.videoNode = m_videoNode;
    record.productName = productName;
    record.i2cBus = bus;
    record.i2cNode = "/dev/i2c-" + std::to_string(bus);
    record.i2cAddress = address;
    return record;
}

// ---- NXP ----

void KvGMSLAlgoMIPI::ReleaseMediaDevice()
{
    // Also called from the destructor; a second call finds nothing and returns.
    if (!m_mediaDevice)
        return;
    m_mediaDevice->release();
    m_mediaDevice.reset();
}

int KvGMSLAlgoMIPI::ActiveRouteDesSer(libCamera::MediaEntity* entity, std::string& output)
{
    if (entity == nullptr)
        return -1;
    // Every link of every source pad is visited, and the last one wins. `output` is left unchanged
    // when there are none, and the result is still 0.
    for (const libCamera::MediaPad* pad : entity->pads()) {
        if (pad == nullptr || (pad->flags() & kPadSource) == 0)
            continue;
        for (const libCamera::MediaLink* link : pad->links()) {
            if (link != nullptr && link->sink() != nullptr && link->sink()->entity() != nullptr)
                output = link->sink()->entity()->name();
        }
    }
    return 0;
}

libCamera::MediaEntity* KvGMSLAlgoMIPI::FindSensorEntity() const
{
    // Compares the subdev node's base name, for example "v4l-subdev3" from "/dev/v4l-subdev3",
    // with each entity's deviceNode().
    const auto slash = m_subdevNode.rfind('/');
    const std::string node = slash == std::string::npos ? m_subdevNode : m_subdevNode.substr(slash + 1);
    // Entities without a node have an empty name: an empty path must not pick one of them.
    if (node.empty())
        return nullptr;
    for (libCamera::MediaEntity* entity : m_mediaDevice->entities()) {
        if (entity != nullptr && entity->deviceNode() == node)
            return entity;
    }
    return nullptr;
}

int KvGMSLAlgoMIPI::ReadNxpGraph(NxpChips& chips)
{
    // Replaces any device still held; the caller releases it right after this returns.
    m_mediaDevice = std::make_unique<libCamera::MediaDevice>(m_mediaDevicePath);
    if (m_mediaDevice->populate() < 0)
        return -1;
    libCamera::MediaEntity* sensor = FindSensorEntity();
    if (sensor == nullptr)
        return -1;

    // The result is ignored; with no route the name stays empty and the parse below fails.
    ActiveRouteDesSer(sensor, chips.serializerName);
    // The entity name must be a word followed by bus-address; "%*s" skips the word. For example,
    // "name 7-40" gives bus 7, address 0x40.
    if (std::sscanf(chips.serializerName.c_str(), "%*s %d-%x", &chips.serializerBus, &chips.serializerAddress) < 2)
        return -1;
    libCamera::MediaEntity* serializer = m_mediaDevice->getEntityByName(chips.serializerName);
    if (serializer == nullptr)
        return -1;

    std::string deserializerName;
    if (ActiveRouteDesSer(serializer, deserializerName) != 0)
        return -1;
    char driver[64] = {};
    // Width 63 leaves room for the terminator in the 64-byte buffer.
    if (std::sscanf(deserializerName.c_str(), "%63s %d-%x", driver, &chips.deserializerBus,
                    &chips.deserializerAddress) < 3)
        return -1;
    // The upper-cased driver word is the fallback model name.
    chips.driverName = ToUpper(driver);
    return 0;
}

std::string KvGMSLAlgoMIPI::NxpDeserializerModel(const cameraInfo& record, uint8_t address) const
{
    // A temporary device on the deserializer's own bus. The record's product name, the driver
    // word, is returned when the ID read fails or the ID has no name.
    const GmslDevice probe(address, record);
    uint8_t id = 0;
    if (probe.ReadReg(kGmslDeviceIdRegister, id) != 0)
        return record.productName;
    const std::string model = GmslModelName(id);
    return model.empty() ? record.productName : model;
}

int KvGMSLAlgoMIPI::FindNXPSerializer()
{
    NxpChips chips;
    const int graph = ReadNxpGraph(chips);
    // Released before any return, so the graph is not held during the sweeps.
    ReleaseMediaDevice();
    if (graph != 0)
        return -1;

    const auto serAddress = static_cast<uint8_t>(chips.serializerAddress);
    const auto desAddress = static_cast<uint8_t>(chips.deserializerAddress);
    // Matches the serializer's bus-address name against the deserializer's channel directories.
    const int channel = FindChannelBySerBusAddr(chips.deserializerBus, desAddress, chips.serializerBus, serAddress);
    if (channel < 0) {
        KvLogger::error("[{}][{}] Failed to match serializer {}-{:04x} to a link channel under {}-{:04x}.",
                        "FindNXPSerializer", __LINE__, chips.serializerBus, serAddress, chips.deserializerBus,
                        desAddress);
        return -1;
    }
    m_link = static_cast<LinkId>(channel);
    // The serializer's record carries the full media entity name as its product name.
    m_serializer = std::make_unique<GmslDevice>(
        serAddress, ChipRecord(chips.serializerBus, serAddress, chips.serializerName));

    cameraInfo desRecord = ChipRecord(chips.deserializerBus, desAddress, chips.driverName);
    // The record is built first so the probe reads on the right bus node; only its name is
    // replaced afterwards.
    desRecord.productName = NxpDeserializerModel(desRecord, desAddress);
    m_deserializer = std::make_unique<GmslDevice>(desAddress, desRecord);

    KvLogger::info("Find Deserializer: {}(bus={}, 0x{:02x}), Serializer: MAX96717(bus={}, 0x{:02x}), Link: {}.",
                   desRecord.productName, chips.deserializerBus, desAddress, chips.serializerBus, serAddress,
                   ConvertLinktoString(m_link));
    return 0;
}

// ---- NVIDIA ----

bool KvGMSLAlgoMIPI::PickNvSerializer(const GmslScanResult& scan, LinkId sensorLink, uint8_t& serializer) const
{
    std::vector<uint8_t> addresses = scan.serializerAddresses;
    // A sorted copy keeps the index fallback below tied to ascending address order.
    std::sort(addresses.begin(), addresses.end());
    // Looked up on the camera's own bus under the scanned deserializer.
    const std::map<uint8_t, LinkId> sysfsLinks = SysfsLinkMap(m_i2cBus, scan.deserializerAddress);
    for (size_t i = 0; i < addresses.size(); ++i) {
        const uint8_t address = addresses[i];
        LinkId link = LinkId::A;
        const auto mapped = sysfsLinks.find(address);
        if (mapped != sysfsLinks.end()) {
            link = mapped->second;
            KvLogger::trace("Serializer 0x{:02x} mapped to Link {} by sysfs", address, ConvertLinktoString(link));
        } else if (ConventionalSerializerLink(address, link)) {
            KvLogger::trace("Serializer 0x{:02x} mapped to Link {} by conventional address", address,
                            ConvertLinktoString(link));
        } else {
            // By position: sorted indices 1..3 give B..D, and index 0 or 4 onward gives A. Three
            // unlisted serializers at 0x50, 0x52, 0x54 get A, B, C.
            link = (i >= 1 && i <= 3) ? static_cast<LinkId>(i) : LinkId::A;
            KvLogger::trace("Serializer 0x{:02x} mapped to Link {} by sort-order fallback", address,
                            ConvertLinktoString(link));
        }
        // The first serializer whose link equals the sensor's wins; later ones are not looked at.
        if (link == sensorLink) {
            serializer = address;
            return true;
        }
    }
    return false;
}

int KvGMSLAlgoMIPI::FindNVSerializer()
{
    const GmslScanResult scan = ScanGmslChips(*m_camera, true);
    // Both kinds of chip must answer, or discovery fails.
    if (scan.deserializerAddress == 0 || scan.serializerAddresses.empty())
        return -1;
    const int bus = m_i2cBus;
    // Set before the sensor link is known; it stays set if the steps below fail.
    m_deserializer = std::make_unique<GmslDevice>(scan.deserializerAddress,
                                                  ChipRecord(bus, scan.deserializerAddress, scan.deserializerModel));

    LinkId sensorLink = LinkId::A;
    // The chips were found, but without the sensor's link discovery still fails.
    if (FindLinkFromI2CID(bus, scan.deserializerAddress, sensorLink) != 0)
        return -1;
    KvLogger::trace("Picked sensor link from sysfs: {}", ConvertLinktoString(sensorLink));

    uint8_t serializer = 0;
    if (!PickNvSerializer(scan, sensorLink, serializer))
        return -1;
    // The scan lists only addresses that answered with the MAX96717 ID, so the name is fixed.
    m_serializer = std::make_unique<GmslDevice>(serializer, ChipRecord(bus, serializer, "MAX96717"));
    m_link = sensorLink;
    KvLogger::info("Find Deserializer: {}(bus={}, 0x{:02x}), Serializer: MAX96717(bus={}, 0x{:02x}), Link: {}.",
                   scan.deserializerModel, bus, scan.deserializerAddress, bus, serializer,
                   ConvertLinktoString(m_link));
    return 0;
}

int KvGMSLAlgoMIPI::FindLinkFromI2CID(int bus, uint8_t desAddress, LinkId& link)
{
    const std::string sensorDir = DeviceDirectory(bus, m_sensorAddress);
    DirHandle sensor(::opendir(sensorDir.c_str()));
    if (!sensor) {
        KvLogger::error("[{}][{}] Cannot open sysfs path: {}.", "FindLinkFromI2CID", __LINE__, sensorDir);
        return -1;
    }
    unsigned supplierBus = 0;
    unsigned supplierAddress = 0;
    // The sensor's first supplier link names either the serializer itself or a device on a
    // multiplexer child bus.
    if (!FirstSupplier(sensor.get(), supplierBus, supplierAddress)) {
        KvLogger::error("[{}][{}] No supplier:i2c link found under {}.", "FindLinkFromI2CID", __LINE__, sensorDir);
        return -1;
    }

    unsigned serBus = supplierBus;
    unsigned serAddress = supplierAddress;
    // Not a MAX96717: its bus is read as a mux child whose adapter name "i2c-P-mux" gives the
    // parent bus P, and the first MAX96717 under i2c-P is taken as the serializer.
    if (!IsMax96717SysfsDevice(static_cast<int>(supplierBus), static_cast<uint8_t>(supplierAddress))) {
        const std::string nameFile = std::string(kI2cDevices) + "i2c-" + std::to_string(supplierBus) + "/name";
        std::string adapterName;
        if (!ReadFirstLine(nameFile, adapterName)) {
            KvLogger::error("[{}][{}] Cannot open {}.", "FindLinkFromI2CID", __LINE__, nameFile);
            return -1;
        }
        unsigned parentBus = 0;
        // The name must match the pattern, and the parent bus may be at most INT_MAX.
        if (std::sscanf(adapterName.c_str(), "i2c-%u-mux", &parentBus) != 1 || parentBus > INT_MAX) {
            KvLogger::error("[{}][{}] Cannot parse mux bus from {}.", "FindLinkFromI2CID", __LINE__, nameFile);
            return -1;
        }
        const std::string parentDir = std::string(kI2cDevices) + "i2c-" + std::to_string(parentBus);
        DirHandle parent(::opendir(parentDir.c_str()));
        if (!parent) {
            KvLogger::error("[{}][{}] Cannot open sysfs path: {}.", "FindLinkFromI2CID", __LINE__, parentDir);
            return -1;
        }
        // On success, serBus and serAddress are replaced by the device found.
        if (!FirstMax96717(parent.get(), serBus, serAddress)) {
            KvLogger::error("[{}][{}] No MAX96717 serializer device found under {}.", "FindLinkFromI2CID",
                            __LINE__, parentDir);
            return -1;
        }
    }

    // The search runs on the deserializer's bus with the serializer's bus-address name.
    const int channel = FindChannelBySerBusAddr(bus, desAddress, static_cast<int>(serBus),
                                                static_cast<uint8_t>(serAddress));
    if (channel < 0) {
        KvLogger::error("[{}][{}] Cannot find DES channel for serializer {}-{:04x}.", "FindLinkFromI2CID", __LINE__,
                        serBus, serAddress);
        return -1;
    }
    link = static_cast<LinkId>(channel);
    return 0;
}
