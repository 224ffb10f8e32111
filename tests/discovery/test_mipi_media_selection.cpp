// Selection of the board's camera media device by the MIPI enumerators: the order in which media
// nodes are tried, the model texts that name a board family, the nodes passed over, and the
// lasting graph that the enumerator builds for the selected node.
#include <gtest/gtest.h>

#include <linux/media.h>

#include <cerrno>
#include <string>
#include <vector>

#include "discovery/KvMIPIEnumeratorV4L2.h"
#include "harness/BoardBuilder.h"
#include "harness/BoardFixtures.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"

namespace {

using T = kvtest::MediaTopology;

// A media graph of one entity without device node.
T OneEntity(const std::string& name)
{
    T t;
    t.entity(name, MEDIA_ENT_F_VID_IF_BRIDGE).pads({T::SINK});
    return t;
}

// True when the debug record "[function][line] text" was logged `times` times.
size_t CountLogged(const kvtest::LogCapture& log, const std::string& function, const std::string& text)
{
    size_t count = 0;
    for (const auto& record : log.records()) {
        const std::string& m = record.message;
        const std::string prefix = "[" + function + "][";
        const std::string suffix = "] " + text;
        if (m.size() > prefix.size() + suffix.size() && m.compare(0, prefix.size(), prefix) == 0 &&
            m.compare(m.size() - suffix.size(), suffix.size(), suffix) == 0)
            ++count;
    }
    return count;
}

class MediaSelectionTest : public kvtest::TestbedTest {
protected:
    // Runs the selection again on a fresh record, as the enumerators' constructors do.
    int Select(media_info& info)
    {
        KvMIPIEnumeratorV4L2 enumerator{ConfigMap{}};
        return enumerator.GetMediaDevice(info);
    }

    kvtest::BoardBuilder board{bed};
};

// ---- The model texts ---------------------------------------------------------------------------------

struct ModelCase {
    const char* name;
    const char* model;
    int result;
    int32_t type;
};

class MediaModelTest : public MediaSelectionTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(MediaModelTest, ModelTextDecidesTheBoardFamily)
{
    const ModelCase& c = GetParam();
    board.media(0, OneEntity("receiver"), c.model, {});

    media_info info;
    EXPECT_EQ(Select(info), c.result);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.path, c.result == 0 ? "/dev/media0" : "");
}

INSTANTIATE_TEST_SUITE_P(Models, MediaModelTest,
                         ::testing::Values(ModelCase{"ti", "TI-CSI2RX", 0, 0},
                                           ModelCase{"nxp", "FSL Capture Media Device", 0, 1},
                                           ModelCase{"jetson", "NVIDIA Tegra Video Input Device", 0, 2},
                                           ModelCase{"ipu6", "ipu6", 0, 3},
                                           ModelCase{"ipu6_before_unicam", "ipu6 unicam", 0, 3},
                                           ModelCase{"rp1_cfe", "rp1-cfe", 0, 4},
                                           ModelCase{"unicam", "unicam", 0, 4},
                                           ModelCase{"synaptics_isp", "synaptics_isp", 0, 5},
                                           ModelCase{"synaptics_anywhere", "vendor synaptics camera", 0, 5},
                                           ModelCase{"case_matters", "IPU6", -1, 6},
                                           ModelCase{"unknown", "imx-media", -1, 6}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return info.param.name; });

// ---- Order and the nodes passed over ------------------------------------------------------------------

TEST_F(MediaSelectionTest, NodesAreTriedInByteWiseOrder)
{
    kvtest::LogCapture log(KV_LOG_LEVEL_DEBUG);
    board.media(0, OneEntity("a"), "alpha", {});
    auto media2 = board.media(2, OneEntity("b"), "FSL Capture Media Device", {}).node;
    board.media(10, OneEntity("c"), "unicam", {});

    media_info info;
    ASSERT_EQ(Select(info), 0);
    // media10 comes before media2; media2 is never read.
    EXPECT_EQ(info.path, "/dev/media10");
    EXPECT_EQ(info.type, 4);
    EXPECT_EQ(media2->log().count(MEDIA_IOC_DEVICE_INFO), 0u);
    // Once by the constructor's selection and once by this one.
    EXPECT_EQ(CountLogged(log, "GetMediaDevice", "Media device model name not match: alpha"), 2u);
}

TEST_F(MediaSelectionTest, NodeThatCannotBeOpenedReadWriteIsNeverConsidered)
{
    kvtest::LogCapture log(KV_LOG_LEVEL_DEBUG);
    bed.writeFile("/dev/media0/not-a-device", "");  // /dev/media0 is no device node
    board.media(1, OneEntity("a"), "unicam", {});

    media_info info;
    ASSERT_EQ(Select(info), 0);
    EXPECT_EQ(info.path, "/dev/media1");
    for (const auto& record : log.records())
        EXPECT_EQ(record.message.find("/dev/media0"), std::string::npos) << record.message;
}

TEST_F(MediaSelectionTest, WithoutMediaNodeNothingIsSelected)
{
    media_info info{"/dev/media7", 2};
    EXPECT_EQ(Select(info), -1);
    EXPECT_EQ(info.path, "/dev/media7");
    EXPECT_EQ(info.type, 2);
}

TEST_F(MediaSelectionTest, NodeThatCannotBeReadIsLoggedAndPassedOver)
{
    kvtest::LogCapture log(KV_LOG_LEVEL_DEBUG);
    auto broken = board.media(0, OneEntity("a"), "FSL Capture Media Device", {}).node;
    board.media(1, OneEntity("b"), "TI-CSI2RX", {});
    broken->failNext(2, EIO, MEDIA_IOC_DEVICE_INFO);

    media_info info;
    ASSERT_EQ(Select(info), 0);
    EXPECT_EQ(info.path, "/dev/media1");
    EXPECT_EQ(info.type, 0);
    EXPECT_EQ(CountLogged(log, "GetMediaDevice", "error to open media device at /dev/media0 : Invalid argument"), 2u);
}

// On the J721E only a TI receiver with capture contexts serves cameras; other TI boards take any.
struct TiCase {
    const char* name;
    kvtest::Board board;
    const char* path;
    int32_t type;
};

class TiReceiverTest : public MediaSelectionTest, public ::testing::WithParamInterface<TiCase> {};

TEST_P(TiReceiverTest, ContextEntityIsNeededOnTheJ721eOnly)
{
    const TiCase& c = GetParam();
    kvtest::installBoard(bed, c.board);
    kvtest::LogCapture log(KV_LOG_LEVEL_DEBUG);
    board.media(0, OneEntity("cdns_csi2rx.4514000.csi-bridge"), "TI-CSI2RX", {});
    T withContext = OneEntity("cdns_csi2rx.4504000.csi-bridge");
    withContext.entity("4500000.ticsi2rx context 0", MEDIA_ENT_F_IO_V4L).pads({T::SINK});
    board.media(1, withContext, "TI-CSI2RX", {});

    media_info info;
    ASSERT_EQ(Select(info), 0);
    EXPECT_EQ(info.path, c.path);
    EXPECT_EQ(info.type, c.type);
    // Passed over silently.
    EXPECT_EQ(CountLogged(log, "GetMediaDevice", "Media device model name not match: TI-CSI2RX"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Boards, TiReceiverTest,
                         ::testing::Values(TiCase{"j721e", kvtest::Board::TiJ721e, "/dev/media1", 0},
                                           TiCase{"beagleplay", kvtest::Board::BeaglePlay, "/dev/media0", 0}),
                         [](const ::testing::TestParamInfo<TiCase>& info) { return info.param.name; });

// ---- The lasting graph -----------------------------------------------------------------------------------

// A media node whose device information can be read once only: the selection succeeds, the
// enumerator's own graph cannot be built afterwards.
class OnceReadableMediaNode : public kvtest::MediaNodeModel {
public:
    using MediaNodeModel::MediaNodeModel;

protected:
    void handleIoctl(kvtest::IoctlCall& call) override
    {
        if (call.request() == MEDIA_IOC_DEVICE_INFO && ++infos_ > 1)
            return call.fail(EIO);
        MediaNodeModel::handleIoctl(call);
    }

private:
    int infos_ = 0;
};

TEST_F(MediaSelectionTest, GraphThatCannotBeBuiltLeavesTheEnumeratorWithoutGraph)
{
    kvtest::installBoard(bed, kvtest::Board::Imx8mPlus);
    T t;
    auto sensor = t.entity("qapo 1-003c", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto capture = t.entity("mxc_isi.0.capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), capture.pad(0), T::ENABLED | T::IMMUTABLE);
    board.media(0, t, "FSL Capture Media Device", {});
    kvtest::MediaNodeInfo info;
    info.model = "FSL Capture Media Device";
    bed.detach("/dev/media0");
    bed.attach("/dev/media0", std::make_shared<OnceReadableMediaNode>(t.snapshot(), info));

    kvtest::LogCapture log(KV_LOG_LEVEL_DEBUG);
    KvMIPIEnumeratorV4L2 enumerator{ConfigMap{}};
    EXPECT_EQ(CountLogged(log, "OpenMediaDevice", "error to open media device at /dev/media0 : Invalid argument"), 1u);

    // The board is known, but without a graph no capture node can be matched to its sensor.
    std::vector<cameraInfo> cameras;
    EXPECT_EQ(enumerator.Enumerate(cameras), 0);
    EXPECT_TRUE(cameras.empty());
}

}  // namespace
