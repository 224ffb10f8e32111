// Finding the serializer and deserializer behind a camera: by a scan through a USB camera's
// tunnel, by a scan of an NVIDIA board's camera bus with the link from sysfs, and from the media
// graph of an NXP board; end to end with the margins the simulated link predicts.
#include <dirent.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "GmslBench.h"
#include "KvGmslApi.h"
#include "foundation/KvLogger.h"
#include "harness/LogCapture.h"
#include "harness/MediaNodeModel.h"
#include "harness/MediaTopology.h"
#include "harness/TestbedTest.h"

namespace {

using gmsltest::DesModel;
using gmsltest::IdChip;
using T = kvtest::MediaTopology;

// Every failed discovery ends with this error, logged after the error that names the specific
// cause.
const std::string kLocateFailed = "Failed to locate GMSL deserializer/serializer.";

// The message without a "[function][line] " prefix.
std::string Bare(const std::string& message)
{
    // The prefix is found by looking for "][" and then the next "] " after it. For example,
    // "[F][42] text" becomes "text". A message with no such pair is returned unchanged, because
    // both searches give npos.
    if (message.empty() || message[0] != '[')
        return message;
    const auto end = message.find("] ", message.find("]["));
    return end == std::string::npos ? message : message.substr(end + 2);
}

// Messages keeps only records at exactly the given level, with their prefixes stripped, in the
// order they were logged.
std::vector<std::string> Messages(const kvtest::LogCapture& log, KV_LOG_LEVEL level)
{
    std::vector<std::string> out;
    for (const auto& r : log.records()) {
        if (r.level == level)
            out.push_back(Bare(r.message));
    }
    return out;
}

// Adds a directory entry (a directory holding one file) below a sysfs device.
void Entry(kvtest::Testbed& bed, const std::string& device, const std::string& entry)
{
    // Writing a uevent file is enough to make the entry directory exist under the sysfs device.
    bed.writeFile("/sys/bus/i2c/devices/" + device + "/" + entry + "/uevent", "\n");
}

// ---- USB ----

class UsbDiscovery : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        board = std::make_unique<gmsltest::UsbBoard>(bed);
        camera = std::make_shared<gmsltest::UsbCamera>(gmsltest::UsbRecord());
        ASSERT_EQ(camera->Open(), 0);
    }
    std::unique_ptr<gmsltest::UsbBoard> board;
    std::shared_ptr<gmsltest::UsbCamera> camera;
};

// The chosen serializer is the lowest address whose conventional address maps to a link. In
// "unconventional first", 0x35 maps to nothing, so 0x46 (link D) wins. When neither 0x41 nor 0x48
// maps, discovery fails with the link-map error.
TEST_F(UsbDiscovery, ChipsAndLinkFromTheScan)
{
    struct Case {
        const char* what;
        std::map<uint8_t, uint8_t> ids;
        std::string info;   // the discovery's info line, empty when it fails
        std::string error;  // its error, empty when it succeeds
    };
    const std::vector<Case> cases{
        {"MAX96724 and a serializer", {{0x27, 0xA2}, {0x40, 0xBF}},
         "Find Deserializer: MAX96724(0x27), Serializer: MAX96717(0x40), Link: A.", ""},
        {"serializer answers first", {{0x40, 0xBF}, {0x48, 0xA2}},
         "Find Deserializer: MAX96724(0x48), Serializer: MAX96717(0x40), Link: A.", ""},
        {"lowest serializer with a link", {{0x27, 0xA2}, {0x44, 0xBF}, {0x42, 0xBF}},
         "Find Deserializer: MAX96724(0x27), Serializer: MAX96717(0x42), Link: B.", ""},
        {"0x31 before 0x40", {{0x27, 0x94}, {0x31, 0xBF}, {0x40, 0xBF}},
         "Find Deserializer: MAX9296A(0x27), Serializer: MAX96717(0x31), Link: A.", ""},
        {"unconventional first", {{0x27, 0xC9}, {0x35, 0xBF}, {0x46, 0xBF}},
         "Find Deserializer: MAX96714(0x27), Serializer: MAX96717(0x46), Link: D.", ""},
        {"two deserializers, another ID", {{0x27, 0x94}, {0x29, 0xA2}, {0x40, 0xBF}, {0x50, 0x33}},
         "Find Deserializer: MAX9296A(0x27), Serializer: MAX96717(0x40), Link: A.", ""},
        {"serializer outside the table", {{0x27, 0xBE}, {0x41, 0xBF}, {0x48, 0xBF}}, "",
         "No serializer address matched the link map on USB device /dev/video0."},
        {"no deserializer", {{0x40, 0xBF}, {0x50, 0x33}}, "", "No GMSL deserializer found on USB device /dev/video0."},
        {"no serializer", {{0x27, 0xA2}}, "", "No GMSL serializer (MAX96717) found on USB device /dev/video0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (unsigned address = 0; address < 0x80; ++address)
            board->xu->unplug(static_cast<uint8_t>(address));
        for (const auto& [address, id] : c.ids)
            board->xu->plug(address, IdChip(id));
        kvtest::LogCapture log(KV_LOG_LEVEL_DEBUG);
        // The result starts with nonzero values, so any field that discovery writes can be told
        // apart from the starting values.
        GMSLMarginResult result{1, 2};
        // Plain chips never lock, so even a found link ends in -1 at the first sweep.
        EXPECT_EQ(KvGMSLMarginAlgo(camera, result, 1, {}), -1);
        // The scan restores the caller's DEBUG level whether discovery succeeds or fails.
        EXPECT_EQ(KvLogger::GetLogLevel(), KV_LOG_LEVEL_DEBUG);
        const auto infos = Messages(log, KV_LOG_LEVEL_INFO);
        const auto errors = Messages(log, KV_LOG_LEVEL_ERROR);
        if (c.info.empty()) {
            EXPECT_TRUE(infos.empty());
            EXPECT_EQ(errors, (std::vector<std::string>{c.error, kLocateFailed}));
        } else {
            ASSERT_FALSE(infos.empty());
            EXPECT_EQ(infos[0], c.info);
        }
        // The first record comes after the level is back: no probe failure got through.
        ASSERT_FALSE(log.records().empty());
        EXPECT_EQ(log.records()[0].message.find("UVC: Generic I2C"), std::string::npos);
    }
}

TEST_F(UsbDiscovery, EndToEndOnALinkBehindTheTunnel)
{
    // The simulated link has a MAX96716A deserializer. Its serializer is plugged at 0x42, the
    // conventional address for link B.
    gmsltest::LinkHardware hardware(DesModel::MAX96716A, 1);
    board->xu->plug(0x29, hardware.des);
    board->xu->plug(0x42, hardware.ser);
    hardware.cable->setForwardErrorFloor(200);
    hardware.cable->setReverseErrorFloor(125);
    GMSLMarginResult result{};
    // With error floors of 200 forward and 125 reverse, the simulated link yields margins of 204
    // and 120.
    EXPECT_EQ(KvGMSLMarginAlgo(camera, result, 2, {}), 0);
    EXPECT_EQ(result.forwardMargin, 204);
    EXPECT_EQ(result.reverseMargin, 120);
}

// ---- NVIDIA ----

constexpr int kNvBus = 30;
constexpr uint8_t kNvSensor = 0x10;
constexpr uint8_t kNvDes = 0x48;

class NvidiaDiscovery : public kvtest::TestbedTest {
public:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        bus = kvtest::I2cBusModel::install(bed, kNvBus);
        // Bus 31 is installed under the name "i2c-30-mux (chan_id 1)". Discovery reads bus 30 as
        // this adapter's parent from that name.
        mux = kvtest::I2cBusModel::install(bed, 31, "i2c-30-mux (chan_id 1)");
        hardware = std::make_unique<gmsltest::LinkHardware>(DesModel::MAX96724, 1);
        bus->plug(kNvDes, hardware->des);
        Client(*bus, kNvDes, "max96724");
    }

    void Client(kvtest::I2cBusModel& on, uint8_t address, const std::string& name)
    {
        bed.addFromString(on.clientRecords(address, name));
    }
    // A serializer that answers the scan at `address` of the camera bus.
    void Serializer(uint8_t address) { bus->plug(address, IdChip(0xBF)); }
    // The channel number decides the sysfs link: channel 0 gives A, 1 gives B, 2 gives C and 3
    // gives D in the tests below.
    void Channel(int channel, const std::string& device)
    {
        Entry(bed, "30-0048", "channel-" + std::to_string(channel) + "/" + device);
    }
    // Each supplier entry under the sensor's sysfs device names the I2C device it depends on.
    void SensorSupplier(const std::string& device) { Entry(bed, "30-0010", "supplier:i2c:" + device); }
    kvtest::I2cBusModel& Bus() { return *bus; }
    kvtest::I2cBusModel& Mux() { return *mux; }

    int Run()
    {
        // The camera record uses platform type 2, the camera bus and the sensor address. Run must
        // be called after the sysfs entries are arranged.
        camera = std::make_shared<gmsltest::MipiCamera>(gmsltest::MipiRecord(kNvBus, kNvSensor, 2));
        EXPECT_EQ(camera->Open(), 0);
        return KvGMSLMarginAlgo(camera, result, 1, {});
    }

    std::shared_ptr<kvtest::I2cBusModel> bus;
    std::shared_ptr<kvtest::I2cBusModel> mux;
    std::unique_ptr<gmsltest::LinkHardware> hardware;
    std::shared_ptr<gmsltest::MipiCamera> camera;
    GMSLMarginResult result{1, 2};
};

TEST_F(NvidiaDiscovery, SensorBehindAMuxChannelEndToEnd)
{
    // The sensor's supplier sits on the mux adapter; the serializer is found on the parent bus.
    Client(*mux, 0x55, "gpio-expander");
    // The supplier is a device on mux bus 31, so its MAX96717 client is looked for on parent bus
    // 30. There, channel-1 holds 30-0042, which gives link B.
    SensorSupplier("31-0055");
    Client(*bus, 0x42, "max96717");
    Channel(1, "30-0042");
    bus->plug(0x42, hardware->ser);
    // A second serializer at 0x40 maps to link A by the conventional table. It is not chosen,
    // because the sensor's link is B.
    Serializer(0x40);
    hardware->cable->setForwardErrorFloor(200);
    hardware->cable->setReverseErrorFloor(125);

    kvtest::LogCapture log;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(result.forwardMargin, 204);
    EXPECT_EQ(result.reverseMargin, 120);
    EXPECT_TRUE(log.contains("Picked sensor link from sysfs: B"));
    EXPECT_TRUE(log.contains("Serializer 0x40 mapped to Link A by conventional address"));
    EXPECT_TRUE(log.contains("Serializer 0x42 mapped to Link B by sysfs"));
    EXPECT_TRUE(log.contains("Find Deserializer: MAX96724(bus=30, 0x48), Serializer: MAX96717(bus=30, 0x42), Link: B."));
    // The chips are reached on the camera's own bus node.
    const auto trace = gmsltest::Render(bus->messages());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "W42 14C8=6D"), trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "W48 1595=99"), trace.end());
}

TEST_F(NvidiaDiscovery, ConventionalAddressesPickTheSensorsLink)
{
    // The supplier is itself a MAX96717 client on the mux. Channel 2 lists it, giving link C, and
    // the scanned 0x44 is the conventional address for C.
    Client(*mux, 0x62, "max96717");
    SensorSupplier("31-0062");
    Channel(2, "31-0062");
    Serializer(0x40);
    Serializer(0x44);
    kvtest::LogCapture log;
    Run();
    EXPECT_TRUE(log.contains("Picked sensor link from sysfs: C"));
    EXPECT_TRUE(log.contains("Serializer 0x40 mapped to Link A by conventional address"));
    EXPECT_TRUE(log.contains("Serializer 0x44 mapped to Link C by conventional address"));
    EXPECT_TRUE(log.contains("Find Deserializer: MAX96724(bus=30, 0x48), Serializer: MAX96717(bus=30, 0x44), Link: C."));
}

TEST_F(NvidiaDiscovery, SortOrderFallback)
{
    Client(*mux, 0x62, "MAX96717");
    SensorSupplier("31-0062");
    Channel(2, "31-0062");
    // The addresses are plugged out of order, yet the fallback assigns links in ascending address
    // order. Link C therefore goes to 0x52.
    for (uint8_t address : {0x52, 0x50, 0x51})
        Serializer(address);
    kvtest::LogCapture log;
    Run();
    EXPECT_TRUE(log.contains("Serializer 0x50 mapped to Link A by sort-order fallback"));
    EXPECT_TRUE(log.contains("Serializer 0x51 mapped to Link B by sort-order fallback"));
    EXPECT_TRUE(log.contains("Serializer 0x52 mapped to Link C by sort-order fallback"));
    EXPECT_TRUE(log.contains("Find Deserializer: MAX96724(bus=30, 0x48), Serializer: MAX96717(bus=30, 0x52), Link: C."));
}

TEST_F(NvidiaDiscovery, NestedChannelDirectories)
{
    Client(*bus, 0x40, "max96717");
    SensorSupplier("30-0040");
    Channel(3, "30-0040");
    // Channel 0 lists its devices one level down.
    Entry(bed, "30-0048", "channel-0/i2c-40/30-0044");
    Serializer(0x40);
    Serializer(0x44);
    kvtest::LogCapture log;
    Run();
    EXPECT_TRUE(log.contains("Serializer 0x40 mapped to Link D by sysfs"));
    EXPECT_TRUE(log.contains("Find Deserializer: MAX96724(bus=30, 0x48), Serializer: MAX96717(bus=30, 0x40), Link: D."));
    EXPECT_FALSE(log.contains("Serializer 0x44 mapped to Link A by sysfs"));  // the match ended the walk

    // Without the match the nested entry is what maps 0x44.
    log.clear();
    // Unplugging 0x40 drops it from the scan, so the walk no longer stops at channel 3.
    bus->unplug(0x40);
    Run();
    EXPECT_TRUE(log.contains("Serializer 0x44 mapped to Link A by sysfs"));
}

TEST_F(NvidiaDiscovery, OnlyTheFirstSupplierCounts)
{
    Client(*bus, 0x40, "max96717");
    Client(*bus, 0x44, "max96717");
    SensorSupplier("30-0040");
    SensorSupplier("30-0044");
    Channel(0, "30-0040");
    Channel(2, "30-0044");
    Serializer(0x40);
    Serializer(0x44);
    // Whichever entry the directory lists first decides the link.
    std::string first;
    // readdir order is unspecified, so the test reads the same directory to predict which supplier
    // discovery will see first. 30-0040 sits in channel 0 (link A) and 30-0044 in channel 2 (link
    // C).
    if (DIR* dir = ::opendir("/sys/bus/i2c/devices/30-0010")) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("supplier:i2c:", 0) == 0) {
                first = name;
                break;
            }
        }
        ::closedir(dir);
    }
    ASSERT_FALSE(first.empty());
    const std::string link = first == "supplier:i2c:30-0040" ? "A" : "C";
    kvtest::LogCapture log;
    Run();
    EXPECT_TRUE(log.contains("Picked sensor link from sysfs: " + link));
}

TEST_F(NvidiaDiscovery, NoSerializerOnTheSensorsLink)
{
    // The sensor's link is D, but the scan finds serializers only for A and B. Discovery fails
    // with nothing but the generic error.
    Client(*mux, 0x62, "max96717");
    SensorSupplier("31-0062");
    Channel(3, "31-0062");
    Serializer(0x40);
    Serializer(0x42);
    kvtest::LogCapture log;
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(Messages(log, KV_LOG_LEVEL_ERROR), std::vector<std::string>{kLocateFailed});
    EXPECT_TRUE(log.contains("Serializer 0x42 mapped to Link B by conventional address"));
}

TEST_F(NvidiaDiscovery, NothingOnTheBus)
{
    // With no deserializer answering, discovery fails after the scan and the DEBUG level comes
    // back.
    bus->unplug(kNvDes);
    Serializer(0x40);
    kvtest::LogCapture log(KV_LOG_LEVEL_DEBUG);
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(Messages(log, KV_LOG_LEVEL_ERROR), std::vector<std::string>{kLocateFailed});
    EXPECT_EQ(KvLogger::GetLogLevel(), KV_LOG_LEVEL_DEBUG);
}

struct SensorLinkCase {
    const char* name;
    // The arrange callback gets the fixture and the testbed, and builds the sysfs state that leads
    // to the expected error.
    std::function<void(NvidiaDiscovery&, kvtest::Testbed&)> arrange;
    std::string error;
};

// PrintTo makes gtest show a parameter by its case name instead of its bytes.
void PrintTo(const SensorLinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class SensorLinkFailure : public NvidiaDiscovery, public testing::WithParamInterface<SensorLinkCase> {};

TEST_P(SensorLinkFailure, IsLoggedAndEndsDiscovery)
{
    Serializer(0x40);
    GetParam().arrange(*this, bed);
    kvtest::LogCapture log;
    EXPECT_EQ(Run(), -1);
    const auto errors = Messages(log, KV_LOG_LEVEL_ERROR);
    EXPECT_EQ(errors, (std::vector<std::string>{GetParam().error, kLocateFailed}));
    for (const auto& r : log.records()) {
        // Every error except the last must carry the FindLinkFromI2CID prefix. The last record is
        // the generic error.
        if (r.level == KV_LOG_LEVEL_ERROR && r.message != log.records().back().message) {
            EXPECT_EQ(r.message.rfind("[FindLinkFromI2CID][", 0), 0u);
        }
    }
}

// Each case breaks one step of the walk. The sensor device is absent because only 0x11 is added,
// the sensor has no supplier, or the supplier's bus has no name file. Other cases have the name
// fail to parse as a mux, the parent bus be absent, the parent hold no MAX96717, or the serializer
// sit in no channel.
const SensorLinkCase kSensorLinkCases[] = {
    {"NoSensorDirectory", [](auto& t, auto&) { t.Client(t.Bus(), 0x11, "qapu"); },
     "Cannot open sysfs path: /sys/bus/i2c/devices/30-0010."},
    {"NoSupplier", [](auto& t, auto&) { t.Client(t.Bus(), kNvSensor, "qapu"); },
     "No supplier:i2c link found under /sys/bus/i2c/devices/30-0010."},
    {"AdapterNameMissing", [](auto& t, auto&) { t.SensorSupplier("33-0040"); },
     "Cannot open /sys/bus/i2c/devices/i2c-33/name."},
    {"NotAMuxAdapter",
     [](auto& t, auto&) {
         // A supplier named MAX96717A is not taken as the serializer itself. Its bus 30 would then
         // have to be a mux, and bus 30's name does not parse as one.
         t.Client(t.Bus(), 0x40, "MAX96717A");
         t.SensorSupplier("30-0040");
     },
     "Cannot parse mux bus from /sys/bus/i2c/devices/i2c-30/name."},
    {"ParentBusMissing",
     [](auto& t, auto& bed) {
         // Bus 32 is named as a mux of bus 35, but bus 35 has no sysfs directory.
         bed.writeFile("/sys/bus/i2c/devices/i2c-32/name", "i2c-35-mux (chan_id 0)\n");
         t.SensorSupplier("32-0055");
     },
     "Cannot open sysfs path: /sys/bus/i2c/devices/i2c-35."},
    {"NoSerializerOnTheParentBus",
     [](auto& t, auto&) {
         t.Client(t.Mux(), 0x55, "gpio-expander");
         t.Client(t.Bus(), 0x50, "max96705");
         t.SensorSupplier("31-0055");
     },
     "No MAX96717 serializer device found under /sys/bus/i2c/devices/i2c-30."},
    {"SerializerInNoChannel",
     [](auto& t, auto&) {
         t.Client(t.Bus(), 0x40, "max96717");
         t.SensorSupplier("30-0040");
     },
     "Cannot find DES channel for serializer 30-0040."},
};

// The third argument names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(Nvidia, SensorLinkFailure, testing::ValuesIn(kSensorLinkCases),
                         [](const testing::TestParamInfo<SensorLinkCase>& info) { return info.param.name; });

// ---- NXP ----

constexpr int kDesBus = 2;
// The deserializer and serializer sit on separate buses, so each chip must be reached through the
// bus named in its entity.
constexpr int kSerBus = 3;

class NxpDiscovery : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        desBus = kvtest::I2cBusModel::install(bed, kDesBus);
        serBus = kvtest::I2cBusModel::install(bed, kSerBus);
        hardware = std::make_unique<gmsltest::LinkHardware>(DesModel::MAX96724, 1);
        desBus->plug(0x27, hardware->des);
        serBus->plug(0x40, hardware->ser);
    }

    // sensor "qapu 3-0010" (v4l-subdev3) -> serializer -> deserializer -> CSI receiver.
    void Graph(const std::string& serializer = "max96717 3-0040", const std::string& deserializer = "max96724 2-0027")
    {
        // The topology is built with subdevs 3 to 6, installed as media node 0. The serializer's
        // source pad feeds sink pad 1 of the deserializer, which has four sinks and one source.
        // Entity names carry "driver bus-address".
        T t;
        auto sensor = t.entity("qapu 3-0010", MEDIA_ENT_F_CAM_SENSOR).subdev(3).pads({T::SOURCE});
        auto ser = t.entity(serializer, MEDIA_ENT_F_VID_IF_BRIDGE).subdev(4).pads({T::SINK, T::SOURCE});
        auto des = t.entity(deserializer, MEDIA_ENT_F_VID_IF_BRIDGE)
                       .subdev(5)
                       .pads({T::SINK, T::SINK, T::SINK, T::SINK, T::SOURCE});
        auto csi = t.entity("csidev-32e40000.csi", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(6).pads({T::SINK, T::SOURCE});
        t.link(sensor.pad(0), ser.pad(0), T::ENABLED | T::IMMUTABLE);
        t.link(ser.pad(1), des.pad(1), T::ENABLED | T::IMMUTABLE);
        t.link(des.pad(4), csi.pad(0), T::ENABLED);
        media = kvtest::MediaNodeModel::install(bed, 0, t);
    }

    int Run(int mediaDeviceType = 1, const std::string& subdev = "/dev/v4l-subdev3")
    {
        // Platform type 1 selects the media-graph path. The subdev node must match the sensor
        // entity's /dev/v4l-subdev3.
        cameraInfo info = gmsltest::MipiRecord(kSerBus, 0x10, mediaDeviceType);
        info.subdevNode = subdev;
        camera = std::make_shared<gmsltest::MipiCamera>(info);
        EXPECT_EQ(camera->Open(), 0);
        return KvGMSLMarginAlgo(camera, result, 1, {});
    }

    std::shared_ptr<kvtest::I2cBusModel> desBus;
    std::shared_ptr<kvtest::I2cBusModel> serBus;
    std::unique_ptr<gmsltest::LinkHardware> hardware;
    std::shared_ptr<kvtest::MediaNodeModel> media;
    std::shared_ptr<gmsltest::MipiCamera> camera;
    GMSLMarginResult result{1, 2};
};

TEST_F(NxpDiscovery, ChipsFromTheMediaGraphEndToEnd)
{
    Graph();
    // Channel 1 under the deserializer lists 3-0040, which gives link B.
    Entry(bed, "2-0027", "channel-1/3-0040");
    hardware->cable->setForwardErrorFloor(200);
    hardware->cable->setReverseErrorFloor(125);
    kvtest::LogCapture log(KV_LOG_LEVEL_INFO);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(result.forwardMargin, 204);
    EXPECT_EQ(result.reverseMargin, 120);
    EXPECT_TRUE(log.contains("Find Deserializer: MAX96724(bus=2, 0x27), Serializer: MAX96717(bus=3, 0x40), Link: B."));
    // Each chip on its own bus.
    const auto serTrace = gmsltest::Render(serBus->messages());
    EXPECT_NE(std::find(serTrace.begin(), serTrace.end(), "W40 14C8=6D"), serTrace.end());
    const auto desTrace = gmsltest::Render(desBus->messages());
    // The first deserializer transaction is the ID read that names the model.
    EXPECT_EQ(desTrace.front(), "R27 000D=A2");
    EXPECT_NE(std::find(desTrace.begin(), desTrace.end(), "W27 1595=99"), desTrace.end());
}

// While the chip answers, the model comes from its ID. Once it is unplugged, the name falls back
// to the entity's driver, and the margin run then fails.
TEST_F(NxpDiscovery, DeserializerNamedByItsIdOrItsDriver)
{
    // The entity's driver says MAX9296A; the chip answers the MAX96724 ID while it is there.
    Graph("max96717 3-0040", "max9296a 2-0027");
    Entry(bed, "2-0027", "channel-1/3-0040");
    {
        kvtest::LogCapture log(KV_LOG_LEVEL_INFO);
        Run();
        EXPECT_TRUE(log.contains("Find Deserializer: MAX96724(bus=2, 0x27), Serializer: MAX96717(bus=3, 0x40), Link: B."));
    }
    desBus->unplug(0x27);
    kvtest::LogCapture log(KV_LOG_LEVEL_INFO);
    EXPECT_EQ(Run(), -1);
    EXPECT_TRUE(log.contains("Find Deserializer: MAX9296A(bus=2, 0x27), Serializer: MAX96717(bus=3, 0x40), Link: B."));
}

// The serializer entity name has no "bus-address" part. Discovery fails before touching either
// bus.
TEST_F(NxpDiscovery, SerializerEntityNameWithoutBusAndAddress)
{
    Graph("max96717-ser");
    Entry(bed, "2-0027", "channel-1/3-0040");
    kvtest::LogCapture log;
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(Messages(log, KV_LOG_LEVEL_ERROR), std::vector<std::string>{kLocateFailed});
    EXPECT_TRUE(serBus->messages().empty());
    EXPECT_TRUE(desBus->messages().empty());
}

TEST_F(NxpDiscovery, SensorNotInTheGraph)
{
    Graph();
    // Each node misses the graph: a different subdev number, a name without /dev/, or an empty
    // name.
    for (const char* subdev : {"/dev/v4l-subdev9", "v4l-subdev7", ""}) {
        SCOPED_TRACE(subdev);
        kvtest::LogCapture log;
        EXPECT_EQ(Run(1, subdev), -1);
        EXPECT_EQ(Messages(log, KV_LOG_LEVEL_ERROR), std::vector<std::string>{kLocateFailed});
    }
    EXPECT_TRUE(serBus->messages().empty());
    EXPECT_TRUE(desBus->messages().empty());
}

TEST_F(NxpDiscovery, SerializerUnderNoChannel)
{
    Graph();
    // The channel lists 3-0041, so serializer 3-0040 matches no link.
    Entry(bed, "2-0027", "channel-1/3-0041");
    kvtest::LogCapture log;
    EXPECT_EQ(Run(), -1);
    const auto errors = Messages(log, KV_LOG_LEVEL_ERROR);
    EXPECT_EQ(errors, (std::vector<std::string>{"Failed to match serializer 3-0040 to a link channel under 2-0027.",
                                                kLocateFailed}));
    EXPECT_EQ(log.records()[0].message.rfind("[FindNXPSerializer][", 0), 0u);
}

TEST_F(NxpDiscovery, UnsupportedPlatforms)
{
    // Only types 1 and 2 lead to discovery in these tests. Types 0 and 4 fail before any bus
    // traffic.
    for (int type : {0, 4}) {
        kvtest::LogCapture log;
        EXPECT_EQ(Run(type), -1);
        EXPECT_EQ(Messages(log, KV_LOG_LEVEL_ERROR),
                  (std::vector<std::string>{"Unsupported platform for GMSL link margin algorithm.", kLocateFailed}));
    }
    EXPECT_TRUE(serBus->messages().empty());
    EXPECT_TRUE(desBus->messages().empty());
}

}  // namespace
