// Builds the camera hardware of a simulated board in a Testbed: i2c-dev buses with the maker's
// board MCU, media-controller nodes serving a MediaTopology (with a SubdevModel per sub-device
// and a V4L2NodeModel per video node), and capture or sub-device nodes outside any media graph.
//
// Sensor entities named like an I2C client ("qapu 2-0048": driver, space, bus, "-", four hex
// digits) sit below that client in sysfs (/sys/bus/i2c/devices/2-0048/video4linux/v4l-subdevN),
// on a bus that is installed on first use, as the kernel arranges a sensor driver's sub-device.
// Their SubdevModel has no routing (sensors answer VIDIOC_SUBDEV_G_ROUTING with ENOTTY); the
// other sub-devices of a graph are stream-aware when the graph is built with `streams`.
#pragma once

#include "harness/Bytes.h"
#include "harness/I2cBusModel.h"
#include "harness/MakerMcuModel.h"
#include "harness/MediaNodeModel.h"
#include "harness/MediaTopology.h"
#include "harness/SubdevModel.h"
#include "harness/V4L2NodeModel.h"

#include <linux/videodev2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace kvtest {

class Testbed;

// What a capture node answers to VIDIOC_QUERYCAP.
struct VideoNodeSpec {
    std::string driver = "kvtest";
    std::string card = "kvtest video";
    std::string busInfo = "platform:kvtest-video";
    std::uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
};

// The models of one installed media graph, by entity name.
struct MediaGraph {
    std::shared_ptr<MediaNodeModel> node;
    std::map<std::string, std::shared_ptr<SubdevModel>> subdevs;
    std::map<std::string, std::shared_ptr<V4L2NodeModel>> videos;
};

class BoardBuilder {
public:
    explicit BoardBuilder(Testbed& bed) : bed_(bed) {}

    // The i2c-dev bus /dev/i2c-<number>, installed on first use.
    std::shared_ptr<I2cBusModel> bus(int number);
    // The board MCU at `address` on the bus, holding `header` at its boot-data register 0x4000.
    std::shared_ptr<MakerMcuModel> mcu(int busNumber, std::uint8_t address, const Bytes& header);

    // /dev/media<index> with MEDIA_IOC_DEVICE_INFO model `model`, and every node of the graph.
    // Video nodes answer QUERYCAP with `videos[entity name]` (the default spec when not listed).
    MediaGraph media(unsigned index, const MediaTopology& topology, const std::string& model,
                     const std::map<std::string, VideoNodeSpec>& videos, bool streams = false);

    // A capture node outside media graphs, "/dev/video..." with numbers 81:minor.
    std::shared_ptr<V4L2NodeModel> video(const std::string& devnode, unsigned minor, const VideoNodeSpec& spec,
                                         const std::string& sysfsName = {});
    // A sub-device node "/dev/v4l-subdev<number>" outside media graphs, named `name` in sysfs.
    std::shared_ptr<SubdevModel> subdev(unsigned number, const std::string& name);

private:
    // Sysfs directory of the I2C client a sensor entity names (adding it), or empty.
    std::string clientDirectory(const std::string& entityName);
    std::shared_ptr<V4L2NodeModel> attachVideo(const std::string& sysfsPath, const std::string& devnode,
                                               unsigned minor, const std::string& name, const VideoNodeSpec& spec);

    Testbed& bed_;
    std::map<int, std::shared_ptr<I2cBusModel>> buses_;
    std::set<std::string> clients_;
};

// A version-3 boot-data header (125 bytes): the product name, and `sensorTypeLow` in byte 3 (the
// low byte of the sensor type, which carries the board's colour letter).
Bytes bootDataHeaderV3(const std::string& productName, std::uint8_t sensorTypeLow);
// A version-2 boot-data header (144 bytes) with the product name.
Bytes bootDataHeaderV2(const std::string& productName);

}  // namespace kvtest
