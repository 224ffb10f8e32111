/*
 * Builds simulated board hardware inside a Testbed. I2C buses are created on first request and
 * cached by number, and board MCUs are plugged onto them. media() installs a media node for a
 * topology, then walks its nodes: each sub-device interface gets a SubdevModel and each video
 * interface a V4L2NodeModel, both registered as devices and attached to their devnodes. Sensor
 * entities named like I2C clients are placed under their client's sysfs directory, and their
 * client records are added once. The boot-data helpers return the raw bytes of a filled header
 * struct.
 */
#include "harness/BoardBuilder.h"

#include "harness/Testbed.h"

#include "KvTypes.h"

#include <cstring>
#include <regex>

namespace kvtest {

namespace {

std::string baseName(const std::string& path)
{
    // Without a slash the whole path is returned; "/dev/v4l-subdev0" gives "v4l-subdev0".
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

template <class Header>
Bytes bytesOf(const Header& header)
{
    // The result is the header's full object representation, sizeof(Header) bytes in memory order,
    // not a field-by-field encoding.
    const auto* begin = reinterpret_cast<const std::uint8_t*>(&header);
    return Bytes(begin, begin + sizeof(Header));
}

}  // namespace

std::shared_ptr<I2cBusModel> BoardBuilder::bus(int number)
{
    // operator[] inserts an empty pointer for a new number, so install runs only on the first
    // request and later calls return the same model.
    auto& model = buses_[number];
    if (!model)
        model = I2cBusModel::install(bed_, number, "kvtest i2c adapter " + std::to_string(number));
    return model;
}

std::shared_ptr<MakerMcuModel> BoardBuilder::mcu(int busNumber, std::uint8_t address, const Bytes& header)
{
    auto chip = std::make_shared<MakerMcuModel>();
    chip->set(0x4000, header);
    bus(busNumber)->plug(address, chip);
    return chip;
}

std::string BoardBuilder::clientDirectory(const std::string& entityName)
{
    // The name must be a token without spaces, one space, a decimal bus, a dash and exactly four
    // lowercase hex digits. "qapu 5-0048" gives bus 5, address 0x48 and client "5-0048". A name
    // without a space, such as the bridge entities, returns empty.
    static const std::regex clientName(R"(^(\S+) (\d+)-([0-9a-f]{4})$)");
    std::smatch match;
    if (!std::regex_match(entityName, match, clientName))
        return {};
    const int busNumber = std::stoi(match[2].str());
    const auto address = static_cast<std::uint8_t>(std::stoi(match[3].str(), nullptr, 16));
    auto model = bus(busNumber);
    const std::string client = match[2].str() + "-" + match[3].str();
    // The set keeps a second entity naming the same client from adding its records again.
    if (clients_.insert(client).second)
        bed_.addFromString(model->clientRecords(address, match[1].str()));
    return model->adapterPath() + "/" + client;
}

MediaGraph BoardBuilder::media(unsigned index, const MediaTopology& topology, const std::string& model,
                               const std::map<std::string, VideoNodeSpec>& videos, bool streams)
{
    MediaNodeInfo info;
    info.model = model;
    info.driver = "kvtest-" + std::to_string(index);
    info.busInfo = "platform:kvtest-media." + std::to_string(index);

    MediaGraph graph;
    graph.node = MediaNodeModel::installNode(bed_, index, topology.snapshot(), info);
    const std::string platformDevice = "/sys/devices/platform/kvtest-media." + std::to_string(index);

    for (const MediaTopology::Node& node : topology.nodes()) {
        if (node.type == MEDIA_INTF_T_V4L_SUBDEV) {
            const std::string client = clientDirectory(node.entityName);
            // A sensor (client found) is never stream-aware; other sub-devices are only when
            // `streams` is set.
            auto subdev = std::make_shared<SubdevModel>(node.padFlags, streams && client.empty());
            DeviceSpec spec;
            // A sensor's node sits under its I2C client; every other sub-device sits under the
            // graph's platform device.
            spec.sysfsPath = (client.empty() ? platformDevice : client) + "/video4linux/" + baseName(node.devnode);
            spec.subsystem = "video4linux";
            spec.devnode = node.devnode;
            spec.major = node.major;
            spec.minor = node.minor;
            spec.attributes = {{"name", node.entityName + "\n"}};
            bed_.addDevice(spec);
            bed_.attach(node.devnode, subdev);
            graph.subdevs[node.entityName] = subdev;
        } else if (node.type == MEDIA_INTF_T_V4L_VIDEO) {
            const auto found = videos.find(node.entityName);
            // A video entity missing from `videos` answers QUERYCAP with the default
            // VideoNodeSpec.
            const VideoNodeSpec spec = found == videos.end() ? VideoNodeSpec{} : found->second;
            graph.videos[node.entityName] =
                attachVideo(platformDevice + "/video4linux/" + baseName(node.devnode), node.devnode, node.minor,
                            node.entityName, spec);
        }
    }
    return graph;
}

std::shared_ptr<V4L2NodeModel> BoardBuilder::attachVideo(const std::string& sysfsPath, const std::string& devnode,
                                                          unsigned minor, const std::string& name,
                                                          const VideoNodeSpec& spec)
{
    DeviceSpec device;
    device.sysfsPath = sysfsPath;
    device.subsystem = "video4linux";
    device.devnode = devnode;
    device.major = V4L2NodeModel::kV4l2Major;
    device.minor = minor;
    device.attributes = {{"name", name + "\n"}};
    bed_.addDevice(device);

    auto model = std::make_shared<V4L2NodeModel>(static_cast<int>(minor));
    // The capabilities field always carries V4L2_CAP_DEVICE_CAPS on top of the spec's bits, while
    // device_caps is the spec's bits alone.
    model->setCapability(spec.driver, spec.card, spec.busInfo, spec.capabilities | V4L2_CAP_DEVICE_CAPS,
                         spec.capabilities);
    bed_.attach(devnode, model);
    return model;
}

std::shared_ptr<V4L2NodeModel> BoardBuilder::video(const std::string& devnode, unsigned minor,
                                                   const VideoNodeSpec& spec, const std::string& sysfsName)
{
    // With no sysfs name given, the card string doubles as the node's sysfs name.
    const std::string name = sysfsName.empty() ? spec.card : sysfsName;
    return attachVideo("/sys/devices/platform/kvtest-capture/video4linux/" + baseName(devnode), devnode, minor, name,
                       spec);
}

std::shared_ptr<SubdevModel> BoardBuilder::subdev(unsigned number, const std::string& name)
{
    // The minor is kSubdevMinorBase plus the number, and the node gets a single source pad.
    return SubdevModel::install(bed_, "/dev/v4l-subdev" + std::to_string(number), MediaTopology::kV4l2Major,
                                MediaTopology::kSubdevMinorBase + number, name, {MEDIA_PAD_FL_SOURCE});
}

Bytes bootDataHeaderV3(const std::string& productName, std::uint8_t sensorTypeLow)
{
    KvHeaderV3 header{};
    header.headerVersion = 3;
    // The high byte is fixed at 0x01; for example, 'M' (0x4D) gives 0x014D.
    header.sensorType = static_cast<std::uint16_t>(0x0100 | sensorTypeLow);
    // strncpy pads shorter names with NULs. A name as long as the field or longer is cut and left
    // without a terminator.
    std::strncpy(header.productName, productName.c_str(), sizeof(header.productName));
    return bytesOf(header);
}

Bytes bootDataHeaderV2(const std::string& productName)
{
    KvHeaderV2 header{};
    header.headerVersion = 2;
    std::strncpy(header.productName, productName.c_str(), sizeof(header.productName));
    return bytesOf(header);
}

}  // namespace kvtest
