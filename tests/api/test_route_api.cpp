// The route family through the public functions: the board warning, the existence test of route
// files, activation results and messages, and a route loaded from a file and applied.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/media.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ApiWorld.h"
#include "KaveloSDK.h"
#include "harness/BoardFixtures.h"
#include "harness/LogCapture.h"
#include "harness/MediaNodeModel.h"

namespace {
namespace route_api {

namespace fs = std::filesystem;

// The exact warning text that IsReport compares against the captured message body.
constexpr const char* kWarning =
    "Route functions are only stably supported on IMX95, IMX93, RPI4, and RPI5. Errors may occur on other "
    "platforms.";

// True when `message` is "[function][<digits>] text".
bool IsReport(const std::string& message, const std::string& function, const std::string& text)
{
    // The function name goes into the pattern unescaped; every name passed in this file is a plain
    // identifier.
    const std::regex pattern("\\[" + function + "\\]\\[[0-9]+\\] (.*)");
    std::smatch match;
    // regex_match must cover the whole message, and the text after the "] " must equal `text`
    // exactly.
    return std::regex_match(message, match, pattern) && match[1] == text;
}

// Counts the captured records whose level and report both match, so a line with the same text at
// another level is not counted.
size_t CountReports(const kvtest::LogCapture& log, KV_LOG_LEVEL level, const std::string& function,
                    const std::string& text)
{
    size_t count = 0;
    for (const auto& record : log.records())
        count += record.level == level && IsReport(record.message, function, text) ? 1 : 0;
    return count;
}

// Whether the camera manager was made: making it looks for the configuration.
bool ManagerWasMade(const kvtest::LogCapture& log)
{
    for (const std::string& message : log.messages()) {
        // rfind with position 0 works as a prefix test.
        if (message.rfind("Config file not found at: ", 0) == 0)
            return true;
    }
    return false;
}

class RouteApi : public apitest::ApiWorldTest {
protected:
    // Test files go under the testbed root.
    std::string TempPath(const std::string& name) const { return bed.rootDir() + "/" + name; }
};

TEST_F(RouteApi, EachCallWarnsOnBoardsWhereRoutesAreNotProven)
{
    for (const kvtest::BoardFixture& board : kvtest::allBoardFixtures()) {
        SCOPED_TRACE(board.name);
        // A new LogCapture is made for each board, so every count below starts from zero.
        kvtest::installBoard(bed, board);
        // This list names the same boards as kWarning.
        const bool proven = board.board == kvtest::Board::Imx95 || board.board == kvtest::Board::Imx93 ||
                            board.board == kvtest::Board::RaspberryPi4 || board.board == kvtest::Board::RaspberryPi5;
        kvtest::LogCapture log;
        // Each of the three calls fails here, yet each still warns on its own behalf; counting by
        // function name keeps one call's warning from counting for another.
        EXPECT_EQ(KvLoadRouteYaml("/no/such/route.yaml"), nullptr);
        EXPECT_EQ(CountReports(log, KV_LOG_LEVEL_WARN, "KvLoadRouteYaml", kWarning), proven ? 0u : 1u);
        EXPECT_EQ(KvActivateYamlRoutes(nullptr), -1);
        EXPECT_EQ(CountReports(log, KV_LOG_LEVEL_WARN, "KvActivateYamlRoutes", kWarning), proven ? 0u : 1u);
        EXPECT_EQ(KvResetActiveRoutes(), -1);
        EXPECT_EQ(CountReports(log, KV_LOG_LEVEL_WARN, "KvResetActiveRoutes", kWarning), proven ? 0u : 1u);
        // Blanks the compatible string a device-tree board wrote, so it does not linger into the
        // next board's round.
        if (board.hasDeviceTree)
            bed.writeFile("/sys/firmware/devicetree/base/compatible", "");
    }
}

TEST_F(RouteApi, AMissingOrEmptyPathFailsWithoutMakingTheManager)
{
    for (const std::string& path : {std::string("/no/such/route.yaml"), std::string()}) {
        kvtest::LogCapture log;
        KvRouteLoadReason reason = KvRouteLoadReason::None;
        EXPECT_EQ(KvLoadRouteYaml(path, reason), nullptr);
        // A missing or empty path reports Missing and logs one read-failure line, before any
        // manager is made.
        EXPECT_EQ(reason, KvRouteLoadReason::Missing);
        EXPECT_EQ(CountReports(log, KV_LOG_LEVEL_ERROR, "KvLoadRouteYaml",
                               "Fail to read the YAML file. Please ensure the YAML file path is correct."),
                  1u);
        EXPECT_FALSE(ManagerWasMade(log)) << path;
    }
}

TEST_F(RouteApi, ADirectoryPassesTheExistenceTestAndGoesToTheLoader)
{
    kvtest::LogCapture log;
    KvRouteLoadReason reason = KvRouteLoadReason::None;
    // The testbed root is a directory: it passes the existence test, so the loader refuses it
    // (FileRefused), logs no read-failure line and has made the manager.
    EXPECT_EQ(KvLoadRouteYaml(bed.rootDir(), reason), nullptr);
    EXPECT_EQ(reason, KvRouteLoadReason::FileRefused);
    EXPECT_EQ(CountReports(log, KV_LOG_LEVEL_ERROR, "KvLoadRouteYaml",
                           "Fail to read the YAML file. Please ensure the YAML file path is correct."),
              0u);
    EXPECT_TRUE(ManagerWasMade(log));
}

TEST_F(RouteApi, APathWhoseExistenceCannotBeToldIsNoRouteFile)
{
    // Two links pointing at each other: their status query fails with ELOOP.
    fs::create_symlink(TempPath("loop-b.yaml"), TempPath("loop-a.yaml"));
    // Resolving either name, or using loop-a.yaml as a folder in the second path, never ends.
    fs::create_symlink(TempPath("loop-a.yaml"), TempPath("loop-b.yaml"));
    // A name longer than any file name may be: the status query fails with ENAMETOOLONG.
    for (const std::string& path : {TempPath("loop-a.yaml"), TempPath("loop-a.yaml/route.yaml"),
                                    "/tmp/" + std::string(300, 'r') + ".yaml"}) {
        kvtest::LogCapture log;
        std::shared_ptr<KvRoute> route;
        // A status query that fails, rather than one that reports the file absent, must still give
        // nullptr and the read-failure line, not an exception.
        EXPECT_NO_THROW(route = KvLoadRouteYaml(path)) << path;
        EXPECT_EQ(route, nullptr);
        EXPECT_EQ(CountReports(log, KV_LOG_LEVEL_ERROR, "KvLoadRouteYaml",
                               "Fail to read the YAML file. Please ensure the YAML file path is correct."),
                  1u)
            << path;
        EXPECT_FALSE(ManagerWasMade(log)) << path;
    }
}

TEST_F(RouteApi, AnEmptyRouteIsRefusedWithBothMessages)
{
    kvtest::LogCapture log;
    // A null route logs the inner ActivateConfigRoutes error, and then the outer
    // KvActivateYamlRoutes failure as the last message.
    EXPECT_EQ(KvActivateYamlRoutes(nullptr), -1);
    EXPECT_EQ(CountReports(log, KV_LOG_LEVEL_ERROR, "ActivateConfigRoutes", "The YAML route is empty."), 1u);
    const auto messages = log.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(IsReport(messages.back(), "KvActivateYamlRoutes", "Fail to activate the routes from YAML file."))
        << messages.back();
}

// A Raspberry Pi 5 whose camera front end has a sensor link to enable.
class RouteFile : public RouteApi {
protected:
    void SetUp() override
    {
        RouteApi::SetUp();
        // The base SetUp may skip the test; the board and media graph are then not built.
        if (IsSkipped())
            return;
        kvtest::installBoard(bed, kvtest::Board::RaspberryPi5);
        using T = kvtest::MediaTopology;
        T t;
        // The sensor (subdev 0) has one source pad and csi2 (subdev 1) has a sink and a source
        // pad; the link from sensor pad 0 to csi2 pad 0 starts disabled.
        auto sensor = t.entity("qapu 10-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
        auto csi = t.entity("csi2", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
        linkId = t.link(sensor.pad(0), csi.pad(0));
        kvtest::MediaNodeInfo info;
        info.model = "rp1-cfe";
        // The media node gets index 0 and the model string "rp1-cfe".
        media = kvtest::MediaNodeModel::install(bed, 0, t, info);
        path = TempPath("route.yaml");
        // The route names its pads as "entity name:pad index", matching the topology above.
        std::ofstream(path) << "MediaLinks:\n  - src: \"qapu 10-0048:0\"\n    dst: \"csi2:0\"\n    enable: 1\n";
    }

    std::shared_ptr<kvtest::MediaNodeModel> media;
    uint32_t linkId = 0;
    std::string path;
};

TEST_F(RouteFile, ALoadedRouteIsAppliedAndCanBeAppliedAgain)
{
    kvtest::LogCapture log;
    std::shared_ptr<KvRoute> route = KvLoadRouteYaml(path);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->path, path);
    ASSERT_EQ(route->links.size(), 1u);
    // Loading alone leaves the link disabled; only activation enables it.
    EXPECT_EQ(media->linkFlags(linkId) & MEDIA_LNK_FL_ENABLED, 0u);

    EXPECT_EQ(KvActivateYamlRoutes(route), 0);
    EXPECT_EQ(media->linkFlags(linkId) & MEDIA_LNK_FL_ENABLED, MEDIA_LNK_FL_ENABLED);
    EXPECT_EQ(KvActivateYamlRoutes(route), 0);
    // The second activation sets the link up again even though it is already enabled, so two
    // setups are recorded.
    EXPECT_EQ(media->linkSetups().size(), 2u);
    // A Raspberry Pi 5 is a proven board, so no warning is logged.
    EXPECT_EQ(CountReports(log, KV_LOG_LEVEL_WARN, "KvActivateYamlRoutes", kWarning), 0u);
    EXPECT_EQ(CountReports(log, KV_LOG_LEVEL_ERROR, "KvActivateYamlRoutes",
                           "Fail to activate the routes from YAML file."),
              0u);
}

// "*anchor" 2,000 times, comma-separated.
std::string TwoThousandUses(const std::string& anchor)
{
    std::string text = "*" + anchor;
    // One use plus 1,999 more gives 2,000 entries.
    for (int i = 1; i < 2000; ++i)
        text += ", *" + anchor;
    return text;
}

// Past a bound of the route file, the public load gives no route and the loader's line.
TEST_F(RouteFile, AFilePastItsBoundsGivesNoRoute)
{
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"2,000 uses of an entry of 2,000 routes",
         "pool-link: &l {src: 0/0, dst: 1/0, enable: 1}\npool-entry: &e {device: csi2, links: [" +
             TwoThousandUses("l") + "]}\nRoutes: [" + TwoThousandUses("e") + "]\n",
         "Read YAML file error: more than 256 routes for /dev/v4l-subdev1, the most one routing table takes"},
        {"65,537 bytes", "#" + std::string(65535, 'p') + "\n",
         "Read YAML file error: " + path + " holds 65537 bytes, more than the 65536 bytes allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncating overwrites the route SetUp wrote with the row's text.
        std::ofstream(path, std::ios::trunc) << c.text;
        kvtest::LogCapture log;
        EXPECT_EQ(KvLoadRouteYaml(path), nullptr);
        // Besides the manager's own search for its configuration, made on first use.
        std::vector<std::string> errors;
        for (const auto& record : log.records()) {
            if (record.level == KV_LOG_LEVEL_ERROR && record.message.rfind("Config file not found at: ", 0) != 0)
                errors.push_back(record.message);
        }
        // Exactly one error must remain, and it must be the loader's own line.
        EXPECT_EQ(errors, std::vector<std::string>{c.message});
    }
}

TEST_F(RouteFile, ARefusedLinkFailsTheActivation)
{
    std::shared_ptr<KvRoute> route = KvLoadRouteYaml(path);
    ASSERT_NE(route, nullptr);
    // Makes the media node refuse a MEDIA_IOC_SETUP_LINK with EINVAL, after the route has loaded.
    media->failNext(1, EINVAL, MEDIA_IOC_SETUP_LINK);
    kvtest::LogCapture log;
    EXPECT_EQ(KvActivateYamlRoutes(route), -1);
    // Logs are captured only from the activation, and its failure line comes last.
    EXPECT_TRUE(IsReport(log.messages().back(), "KvActivateYamlRoutes", "Fail to activate the routes from YAML file."));
}

}  // namespace route_api
}  // namespace
