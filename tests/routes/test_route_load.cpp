// Route files: loading them into route records against the platform's media graph, and the ways
// a load fails (missing or malformed file, unknown entities, bad values).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <string>
#include <vector>

#include "discovery/KvRouteConfig.h"
#include "harness/ChildProcess.h"
#include "harness/TestbedTest.h"
#include "routes/RouteBoards.h"
#include "routes/RouteGraphTest.h"

namespace {
namespace route_load {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using routetest::Imx95Graph;
using routetest::mediaLink;
using routetest::mediaRoute;
using routetest::Rpi5Graph;
using routetest::T;
using routetest::TempRouteFile;

constexpr const char* kMedia0 = "/dev/media0";
constexpr const char* kFormatterNode = "/dev/v4l-subdev2";
constexpr const char* kCrossbarNode = "/dev/v4l-subdev3";

// Fixture for loading tests; it adds a count of sub-device requests, which lets each test show
// that loading a route file reads the media graph but never reaches a sub-device.
class RouteLoadTest : public routetest::RouteGraphTest {
protected:
    // Every request any node of the board received, by model.
    std::size_t subdevRequests() const
    {
        std::size_t count = 0;
        // Sums the logs of all six Imx95 entities, so the board must already be installed;
        // subdev(name) has to find a model for each name.
        for (const char* name : {Imx95Graph::kSensor, Imx95Graph::kCsi, Imx95Graph::kFormatter, Imx95Graph::kCrossbar,
                                 Imx95Graph::kIsi0, Imx95Graph::kIsi1})
            count += subdev(name)->log().size();
        return count;
    }
};

// ---- Loading -------------------------------------------------------------------------------------

TEST_F(RouteLoadTest, Imx95FileGivesExactRecordsWithoutTouchingTheHardware)
{
    // The graph has to be installed before reading, because the file's device and entity names are
    // resolved against it.
    install(board);

    const std::string path = routetest::dataFile("imx95.yaml");
    // The one-argument overload only signals failure by returning null; the logged messages carry
    // the reason.
    std::shared_ptr<KvRoute> route = config.ReadRouteConfig(path);

    // On a null result, the logged messages are printed, so a failed assertion shows why the load
    // was refused.
    ASSERT_NE(route, nullptr) << ::testing::PrintToString(routetest::messages(log));
    EXPECT_EQ(route->path, path);
    // Records keep file order. Each is (node, source pad, source stream, sink pad, sink stream);
    // for example, the crossbar's "0/1" to "3/0" becomes (kCrossbarNode, 0, 1, 3, 0).
    EXPECT_THAT(route->routes, ElementsAre(mediaRoute(kFormatterNode, 0, 0, 1, 0), mediaRoute(kFormatterNode, 0, 1, 1, 1),
                                           mediaRoute(kCrossbarNode, 0, 0, 2, 0), mediaRoute(kCrossbarNode, 0, 1, 3, 0)));
    // Links carry the media node and the numeric entity ids from the board's graph, not the names
    // written in the file.
    EXPECT_THAT(route->links, ElementsAre(mediaLink(kMedia0, board.crossbar, 2, board.isi0, 0),
                                          mediaLink(kMedia0, board.crossbar, 3, board.isi1, 0)));

    // Reading the graph only: no link, routing table or format request anywhere.
    for (const std::string& name : media->log().names())
        EXPECT_TRUE(name == "MEDIA_IOC_DEVICE_INFO" || name == "MEDIA_IOC_G_TOPOLOGY") << name;
    // Zero here means resolving names used only the media node's topology read.
    EXPECT_EQ(subdevRequests(), 0u);
    EXPECT_THAT(routetest::messages(log), IsEmpty());
}

// On this board the front end's graph sits at media index 3, so its links must name /dev/media3
// rather than kMedia0.
TEST_F(RouteLoadTest, Rpi5FileNamesTheFrontEndsMediaNode)
{
    kvtest::installBoard(bed, kvtest::Board::RaspberryPi5);
    Rpi5Graph rpi;
    // The returned node model is kept so the test can check that loading set up no link on it.
    auto rpiMedia = rpi.install(bed, 3).node;

    std::shared_ptr<KvRoute> route = config.ReadRouteConfig(routetest::dataFile("rpi5.yaml"));

    ASSERT_NE(route, nullptr) << ::testing::PrintToString(routetest::messages(log));
    EXPECT_THAT(route->routes,
                ElementsAre(mediaRoute("/dev/v4l-subdev1", 0, 0, 1, 0), mediaRoute("/dev/v4l-subdev1", 0, 1, 2, 0)));
    EXPECT_THAT(route->links, ElementsAre(mediaLink("/dev/media3", rpi.csi2, 1, rpi.channel0, 0),
                                          mediaLink("/dev/media3", rpi.csi2, 2, rpi.channel1, 0)));
    // Loading only records links; activating them is a separate step.
    EXPECT_EQ(rpiMedia->log().count(MEDIA_IOC_SETUP_LINK), 0u);
}

// Each load builds a fresh route object, and no cached one is handed out twice.
TEST_F(RouteLoadTest, LoadingTwiceGivesEqualSeparateRoutes)
{
    install(board);

    auto first = config.ReadRouteConfig(routetest::dataFile("imx95.yaml"));
    auto second = config.ReadRouteConfig(routetest::dataFile("imx95.yaml"));

    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The two loads are distinct objects whose paths, routes and links compare equal.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->path, second->path);
    EXPECT_EQ(first->routes, second->routes);
    EXPECT_EQ(first->links, second->links);
}

// A media link as the file names it; ids are looked up in the board's graph.
struct NamedLink {
    const char* source;
    int sourcePad;
    const char* sink;
    int sinkPad;
};

// One accepted file: its text, the exact route records expected, and the links expected by entity
// name.
struct LoadCase {
    const char* name;
    const char* yaml;
    std::vector<KvMediaRoute> routes;
    std::vector<NamedLink> links;
};

// Lets gtest print a row by its name instead of dumping the struct's bytes in failure output.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class RouteFileValues : public RouteLoadTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(RouteFileValues, LoadAsRecorded)
{
    install(board);
    // The YAML text is written to a temporary file, and that file's path is what the loader is
    // given.
    TempRouteFile file(GetParam().yaml);

    std::shared_ptr<KvRoute> route = config.ReadRouteConfig(file.path());

    ASSERT_NE(route, nullptr) << ::testing::PrintToString(routetest::messages(log));
    EXPECT_EQ(route->path, file.path());
    EXPECT_EQ(route->routes, GetParam().routes);
    std::vector<KvMediaLink> links;
    // Builds the expected links from names through the installed topology, so no row hardcodes an
    // entity id.
    for (const NamedLink& link : GetParam().links) {
        links.push_back(mediaLink(kMedia0, routetest::entityId(board.topology, link.source), link.sourcePad,
                                  routetest::entityId(board.topology, link.sink), link.sinkPad));
    }
    EXPECT_EQ(route->links, links);
    // Every accepted file in this table loads without a single log message.
    EXPECT_THAT(routetest::messages(log), IsEmpty());
}

// ExtraPartsAndTrailingText traces the number parsing. "1/0/9" gives 1,0 with the third part
// ignored. "2x/0" gives 2, because parsing stops at the first non-digit. " 1/ +3" gives 1,3, since
// a leading space and a plus sign are accepted. "3/-1" gives stream -1, and "crossbar:2:7" gives
// pad 2. In DisabledEntriesNeedNoEnds, enable values 0, 2 and -1 yield no record and their missing
// ends are never read. In SameEntriesTwice, duplicates are kept, not merged.
INSTANTIATE_TEST_SUITE_P(
    Values, RouteFileValues,
    ::testing::Values(
        LoadCase{"NeitherKey", "Other: 1\n", {}, {}},
        LoadCase{"EmptyLists", "Routes: []\nMediaLinks: []\n", {}, {}},
        LoadCase{"NullAndScalarValues", "Routes:\nMediaLinks: none\n", {}, {}},
        LoadCase{"KeysAreCaseSensitive", "routes:\n  - device: nothing\nmedialinks: [1]\n", {}, {}},
        LoadCase{"EntryWithoutLinks", "Routes:\n  - device: csidev-4ad30000.csi\n  - device: crossbar\n    links:\n",
                 {}, {}},
        LoadCase{"DisabledEntriesNeedNoEnds",
                 "Routes:\n  - device: crossbar\n    links:\n      - enable: 0\n      - enable: 2\n"
                 "MediaLinks:\n  - enable: -1\n    src: 7\n",
                 {}, {}},
        LoadCase{"ExtraPartsAndTrailingText",
                 "Routes:\n  - device: crossbar\n    links:\n      - {src: \"1/0/9\", dst: \"2x/0\", enable: 1}\n"
                 "      - {src: \" 1/ +3\", dst: \"3/-1\", enable: 1, comment: ignored}\n"
                 "MediaLinks:\n  - {src: \"crossbar:2:7\", dst: \"mxc_isi.0: 0\", enable: 1}\n",
                 {mediaRoute(kCrossbarNode, 1, 0, 2, 0), mediaRoute(kCrossbarNode, 1, 3, 3, -1)},
                 {{"crossbar", 2, "mxc_isi.0", 0}}},
        LoadCase{"SameEntriesTwice",
                 "Routes:\n  - device: crossbar\n    links:\n      - {src: 0/0, dst: 2/0, enable: 1}\n"
                 "  - device: crossbar\n    links:\n      - {src: 0/0, dst: 2/0, enable: 1}\n"
                 "MediaLinks:\n  - {src: \"crossbar:3\", dst: \"mxc_isi.1:0\", enable: 1}\n"
                 "  - {src: \"crossbar:3\", dst: \"mxc_isi.1:0\", enable: 1}\n",
                 {mediaRoute(kCrossbarNode, 0, 0, 2, 0), mediaRoute(kCrossbarNode, 0, 0, 2, 0)},
                 {{"crossbar", 3, "mxc_isi.1", 0}, {"crossbar", 3, "mxc_isi.1", 0}}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// ---- Failures ------------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    const char* yaml;
    // Rows whose text comes from yaml-cpp's conversion error match only the stable part.
    std::string message;  // the whole message, or a part of it when `part` is set
    bool part = false;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// Shared tail of the unknown-entity message; any expected message containing it marks a platform
// refusal rather than a bad file.
const char* const kNotOnPlatform = "' does not correspond to a valid media entity on this platform.";

class RouteFileFailures : public RouteLoadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RouteFileFailures, LogOneErrorAndGiveNoRoute)
{
    install(board);
    TempRouteFile file(GetParam().yaml);

    // The two-argument overload reports why it failed through this out-parameter. Starting at None
    // makes an unset reason visible.
    KvRouteLoadReason reason = KvRouteLoadReason::None;
    EXPECT_EQ(config.ReadRouteConfig(file.path(), reason), nullptr);
    // A name the platform lacks is the platform's refusal; every other row's file is no route file.
    const bool platform = GetParam().message.find(kNotOnPlatform) != std::string::npos;
    EXPECT_EQ(reason, platform ? KvRouteLoadReason::Platform : KvRouteLoadReason::FileRefused);

    const std::vector<std::string> messages = routetest::messages(log);
    // Each refused file logs exactly one message, even when later entries would also fail.
    ASSERT_THAT(messages, SizeIs(1));
    if (GetParam().part)
        EXPECT_THAT(messages[0], HasSubstr(GetParam().message));
    else
        EXPECT_EQ(messages[0], GetParam().message);
    // A refused load never touches a sub-device, not even for rows that fail after earlier entries
    // resolved.
    EXPECT_EQ(subdevRequests(), 0u);
}

// Device names are matched exactly, with no case folding or trimming. In NamesAreExact and
// SpacesCount, "Crossbar" and " crossbar" are unknown, although numbers tolerate a leading space.
// With both link ends unknown, the source is reported first. A media link splits at its first
// colon, so "4ac10000.syscon:formatter@20:1" looks up "4ac10000.syscon". 2147483648 exceeds the
// int range, so stoi fails on it, and so it does on "a", "x" and the empty part in "0//1". The
// enable value must convert to an integer, so true, yes and [1] fail.
INSTANTIATE_TEST_SUITE_P(
    Values, RouteFileFailures,
    ::testing::Values(
        FailureCase{"UnknownDevice", "Routes:\n  - device: csi\n    links: []\n",
                    std::string("'csi") + kNotOnPlatform},
        FailureCase{"NamesAreExact", "Routes:\n  - device: \"Crossbar\"\n", std::string("'Crossbar") + kNotOnPlatform},
        FailureCase{"SpacesCount", "Routes:\n  - device: \" crossbar\"\n", std::string("' crossbar") + kNotOnPlatform},
        FailureCase{"LaterEntryUnknown",
                    "Routes:\n  - device: crossbar\n    links:\n      - {src: 0/0, dst: 2/0, enable: 1}\n"
                    "  - device: mxc_isi.9\n",
                    std::string("'mxc_isi.9") + kNotOnPlatform},
        FailureCase{"BothLinkEndsUnknownReportsTheSource", "MediaLinks:\n  - {src: \"isi:0\", dst: \"bar:0\", enable: 1}\n",
                    std::string("'isi") + kNotOnPlatform},
        FailureCase{"UnknownSink", "MediaLinks:\n  - {src: \"crossbar:2\", dst: \"mxc_isi.7:0\", enable: 1}\n",
                    std::string("'mxc_isi.7") + kNotOnPlatform},
        FailureCase{"ColonInEntityName",
                    "MediaLinks:\n  - {src: \"4ac10000.syscon:formatter@20:1\", dst: \"crossbar:0\", enable: 1}\n",
                    std::string("'4ac10000.syscon") + kNotOnPlatform},
        FailureCase{"PadNotANumber",
                    "Routes:\n  - device: crossbar\n    links:\n      - {src: a/0, dst: 2/0, enable: 1}\n",
                    "Read YAML file error: stoi"},
        FailureCase{"StreamOutOfRange",
                    "Routes:\n  - device: crossbar\n    links:\n      - {src: 0/0, dst: 2/2147483648, enable: 1}\n",
                    "Read YAML file error: stoi"},
        FailureCase{"EmptyPart",
                    "Routes:\n  - device: crossbar\n    links:\n      - {src: 0//1, dst: 2/0, enable: 1}\n",
                    "Read YAML file error: stoi"},
        FailureCase{"MediaLinkPadNotANumber", "MediaLinks:\n  - {src: \"crossbar:x\", dst: \"mxc_isi.0:0\", enable: 1}\n",
                    "Read YAML file error: stoi"},
        FailureCase{"RouteSrcWithoutStream",
                    "Routes:\n  - device: crossbar\n    links:\n      - {src: \"1\", dst: 2/0, enable: 1}\n",
                    "Read YAML file error: route link \"src\" value \"1\" has no second part after '/'"},
        FailureCase{"RouteDstEmpty",
                    "Routes:\n  - device: crossbar\n    links:\n      - {src: 0/0, dst: \"\", enable: 1}\n",
                    "Read YAML file error: route link \"dst\" value \"\" has no second part after '/'"},
        FailureCase{"RouteSrcTrailingSlash",
                    "Routes:\n  - device: crossbar\n    links:\n      - {src: \"0/\", dst: 2/0, enable: 1}\n",
                    "Read YAML file error: route link \"src\" value \"0/\" has no second part after '/'"},
        FailureCase{"MediaLinkDstWithoutPad", "MediaLinks:\n  - {src: \"crossbar:2\", dst: \"mxc_isi.0\", enable: 1}\n",
                    "Read YAML file error: media link \"dst\" value \"mxc_isi.0\" has no second part after ':'"},
        FailureCase{"MediaLinkSrcTrailingColon", "MediaLinks:\n  - {src: \"crossbar:\", dst: \"mxc_isi.0:0\", enable: 1}\n",
                    "Read YAML file error: media link \"src\" value \"crossbar:\" has no second part after ':'"},
        FailureCase{"EnableTrue",
                    "Routes:\n  - device: crossbar\n    links:\n      - {src: 0/0, dst: 2/0, enable: true}\n",
                    "bad conversion", true},
        FailureCase{"EnableWord", "MediaLinks:\n  - {src: \"crossbar:2\", dst: \"mxc_isi.0:0\", enable: yes}\n",
                    "bad conversion", true},
        FailureCase{"EnableSequence", "MediaLinks:\n  - {src: \"crossbar:2\", dst: \"mxc_isi.0:0\", enable: [1]}\n",
                    "bad conversion", true},
        FailureCase{"EnableMissing", "MediaLinks:\n  - {src: \"crossbar:2\", dst: \"mxc_isi.0:0\"}\n",
                    "Read YAML file error: invalid node; first invalid key: \"enable\""},
        FailureCase{"SrcMissing", "Routes:\n  - device: crossbar\n    links:\n      - {dst: 2/0, enable: 1}\n",
                    "Read YAML file error: invalid node; first invalid key: \"src\""},
        FailureCase{"DeviceMissing", "Routes:\n  - links: []\n",
                    "Read YAML file error: invalid node; first invalid key: \"device\""},
        FailureCase{"DeviceSequence", "Routes:\n  - device: [crossbar]\n", "bad conversion", true},
        FailureCase{"RoutesMap", "Routes:\n  device: crossbar\n", "Read YAML file error: \"Routes\" is not a sequence"},
        FailureCase{"LinksMap", "Routes:\n  - device: crossbar\n    links: {src: 0/0}\n",
                    "Read YAML file error: \"links\" is not a sequence"},
        FailureCase{"LinkEntryScalar", "Routes:\n  - device: crossbar\n    links:\n      - 0/0\n",
                    "Read YAML file error: an entry of \"links\" is not a map"},
        FailureCase{"MediaLinksEntrySequence", "MediaLinks:\n  - [crossbar:2, mxc_isi.0:0]\n",
                    "Read YAML file error: an entry of \"MediaLinks\" is not a map"},
        FailureCase{"ScalarDocument", "just a text\n", "operator[] call on a scalar", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(RouteLoadTest, RouteEntityWithoutDeviceNodeIsRefused)
{
    // The entity is declared without a sub-device node, so its name resolves in the graph but has
    // no device path.
    board.topology.entity("dphy 4ad40000", MEDIA_ENT_F_VID_IF_BRIDGE).pads({T::SINK, T::SOURCE});
    install(board);
    TempRouteFile file("Routes:\n  - device: \"dphy 4ad40000\"\n");

    // Here the load fails after the name is found, unlike the unknown-name rows above.
    EXPECT_EQ(config.ReadRouteConfig(file.path()), nullptr);

    // The message comes from the missing device path, not from the unknown-entity text, so the
    // name itself is valid on the platform.
    EXPECT_THAT(routetest::messages(log), ElementsAre("[ReadRouteConfig][#] Failed to retrieve the device path."));
}

TEST_F(RouteLoadTest, MalformedYamlFailsBeforeAnyMediaNodeIsOpened)
{
    install(board);
    // The unclosed flow sequence is a YAML syntax error, caught while the file is parsed.
    TempRouteFile file("Routes:\n  - device: [crossbar\n");

    EXPECT_EQ(config.ReadRouteConfig(file.path()), nullptr);

    const std::vector<std::string> messages = routetest::messages(log);
    ASSERT_THAT(messages, SizeIs(1));
    // Only the start is compared, because the rest comes from yaml-cpp's own position and wording.
    EXPECT_THAT(messages[0], ::testing::StartsWith("Read YAML file error: yaml-cpp: error at line"));
    // Parsing comes first: a file that does not parse never opens the media node.
    EXPECT_EQ(media->log().size(), 0u);
}

TEST_F(RouteLoadTest, MissingFileIsReportedWithTheYamlLibrarysText)
{
    install(board);
    const std::string path = routetest::dataFile("no-such-route.yaml");

    EXPECT_EQ(config.ReadRouteConfig(path), nullptr);

    // The expectation is built from YAML::BadFile(path).what(), so it follows the library's own
    // wording for an unopenable file.
    EXPECT_THAT(routetest::messages(log), ElementsAre(std::string("Read YAML file error: ") + YAML::BadFile(path).what()));
    EXPECT_EQ(media->log().size(), 0u);
}

// A directory, a device node (a sub-device, /dev/zero, a link to it) and a FIFO never reach the
// YAML library (which would fail on the first with a leak, read /dev/zero without end and wait on
// the FIFO for a writer): they fail like an unreadable file. Each runs in a child, so a reading
// that never ends fails the test.
TEST_F(RouteLoadTest, PathsThatAreNotRegularFilesAreRefusedBeforeParsing)
{
    install(board);
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable char
    // array, not a literal.
    char pattern[] = "/tmp/kavelo-routes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string fifo = folder + "/route.yaml";
    // A FIFO with no writer would block a reader that opened and read it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = folder + "/zero.yaml";
    // A symlink to /dev/zero checks that the refusal looks at the target the link resolves to, not
    // only at the link itself.
    ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);

    // Five paths, covering a directory, a FIFO, a sub-device node, a character device, and a link
    // to that device.
    for (const std::string& path : {folder, fifo, std::string(kFormatterNode), std::string("/dev/zero"), link}) {
        SCOPED_TRACE(path);
        // Per the message below, the child reports 0 when the lambda returns true, 1 when it
        // returns false, and -1 when it does not end within ten seconds.
        const int child = kvtest::ChildProcess::runForked([&] {
            // The log is cleared inside the child, so only this path's messages are compared; a
            // fresh KvRouteConfig is used there.
            log.clear();
            KvRouteConfig config;
            // Every such path gets the same single message, naming the path as given.
            const std::vector<std::string> expected = {"Read YAML file error: not a regular file: " + path};
            return config.ReadRouteConfig(path) == nullptr && routetest::messages(log) == expected;
        }, std::chrono::seconds(10));
        EXPECT_EQ(child, 0) << "1: another result or message; -1: no end within the limit";
    }
    EXPECT_EQ(media->log().size(), 0u);
    EXPECT_EQ(subdevRequests(), 0u);

    ::unlink(fifo.c_str());
    ::unlink(link.c_str());
    ::rmdir(folder.c_str());
}

TEST_F(RouteLoadTest, EmptyPathIsRefused)
{
    install(board);

    // An empty path is refused before any YAML or media access.
    EXPECT_EQ(config.ReadRouteConfig(""), nullptr);

    // The path is appended to "Failed to load ", so an empty path leaves the message ending in a
    // space.
    EXPECT_THAT(routetest::messages(log), ElementsAre("[ReadRouteConfig][#] Failed to load "));
    // The media node is never opened, which shows the refusal happens before the graph is read.
    EXPECT_EQ(media->log().size(), 0u);
}

}  // namespace route_load
}  // namespace
