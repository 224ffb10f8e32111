// The bounds of a route file: its size, the entries its reading visits (aliases counted each time
// they are used), the routes of one routing table, the keys of one entry and the length of one
// value. Each is tried at the bound and one past it, with the number written out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "discovery/KvRouteConfig.h"
#include "harness/TestbedTest.h"
#include "routes/RouteBoards.h"
#include "routes/RouteGraphTest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using routetest::TempRouteFile;

constexpr const char* kDisabled = "{enable: 0}";
constexpr const char* kEnabled = "{src: 0/0, dst: 2/0, enable: 1}";
constexpr const char* kFormatter = "\"4ac10000.syscon:formatter@20\"";

const std::string kTooManyEntries =
    "Read YAML file error: more than 65536 route entries, route links and media links, each counted as often as the "
    "file uses it";

std::string TooManyRoutes(const std::string& subdevice)
{
    return "Read YAML file error: more than 256 routes for " + subdevice + ", the most one routing table takes";
}

// "*anchor" `count` times, comma-separated.
std::string Uses(const std::string& anchor, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i == 0 ? "*" : ", *") + anchor;
    return text;
}

// `count` keys "k1: 0" ... , comma-separated.
std::string Keys(std::size_t count)
{
    std::string text;
    for (std::size_t i = 1; i <= count; ++i)
        text += (i == 1 ? "k" : ", k") + std::to_string(i) + ": 0";
    return text;
}

// A file whose "Routes" use one entry for `device` `entries` times, the entry holding `links` uses
// of one route link; the anchors sit under keys the reader ignores.
std::string RoutesFile(const std::string& device, const std::string& link, std::size_t links, std::size_t entries)
{
    std::string text = "pool-link: &l " + link + "\npool-links: &L [" + Uses("l", links) + "]\n";
    text += "Routes: [&e {device: " + device + ", links: *L}";
    if (entries > 1)
        text += ", " + Uses("e", entries - 1);
    return text + "]\n";
}

struct BoundCase {
    const char* name;
    std::string yaml;
    std::size_t routes;   // records of a file that loads
    std::string message;  // the only message of a file refused; empty when it loads
};

void PrintTo(const BoundCase& c, std::ostream* os)
{
    *os << c.name;
}

class RouteFileBounds : public routetest::RouteGraphTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(RouteFileBounds, HoldAtTheBoundAndRefuseOnePast)
{
    install(board);
    TempRouteFile file(GetParam().yaml);

    KvRouteLoadReason reason = KvRouteLoadReason::Missing;
    std::shared_ptr<KvRoute> route = config.ReadRouteConfig(file.path(), reason);

    if (GetParam().message.empty()) {
        ASSERT_NE(route, nullptr) << ::testing::PrintToString(routetest::messages(log));
        EXPECT_EQ(reason, KvRouteLoadReason::None);
        EXPECT_EQ(route->routes.size(), GetParam().routes);
        EXPECT_THAT(routetest::messages(log), IsEmpty());
    } else {
        EXPECT_EQ(route, nullptr);
        EXPECT_EQ(reason, KvRouteLoadReason::FileRefused);
        EXPECT_THAT(routetest::messages(log), ElementsAre(GetParam().message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RouteFileBounds,
    ::testing::Values(
        // 256 route entries of 255 links each: 256 + 65280 = 65536 entries visited.
        BoundCase{"EntriesAtTheBound", RoutesFile("crossbar", kDisabled, 255, 256), 0, ""},
        BoundCase{"OneMediaLinkPastTheBound",
                  RoutesFile("crossbar", kDisabled, 255, 256) + "MediaLinks: [{enable: 0}]\n", 0, kTooManyEntries},
        // 255 x 256 = 65280 in "Routes" and 256 or 257 aliased media links.
        BoundCase{"AliasedMediaLinksAtTheBound",
                  RoutesFile("crossbar", kDisabled, 255, 255) + "pool-media: &m {enable: 0}\nMediaLinks: [" +
                      Uses("m", 256) + "]\n",
                  0, ""},
        BoundCase{"AliasedMediaLinksPastTheBound",
                  RoutesFile("crossbar", kDisabled, 255, 255) + "pool-media: &m {enable: 0}\nMediaLinks: [" +
                      Uses("m", 257) + "]\n",
                  0, kTooManyEntries},
        // Disabled links make no route but cost the reading all the same.
        BoundCase{"DisabledLinksMultiplied", RoutesFile("crossbar", kDisabled, 2000, 2000), 0, kTooManyEntries},
        // "Routes" itself an alias of a list of aliased entries: 256 or 257 entries of 256.
        BoundCase{"WholeRoutesAliasedAtTheBound",
                  "pool-link: &l {enable: 0}\npool-entry: &e {device: crossbar, links: [" + Uses("l", 255) +
                      "]}\npool: &R [" + Uses("e", 256) + "]\nRoutes: *R\n",
                  0, ""},
        BoundCase{"WholeRoutesAliasedPastTheBound",
                  "pool-link: &l {enable: 0}\npool-entry: &e {device: crossbar, links: [" + Uses("l", 255) +
                      "]}\npool: &R [" + Uses("e", 257) + "]\nRoutes: *R\n",
                  0, kTooManyEntries},
        // Anchors inside an anchored entry, the entry then used again: 257 entries of 256.
        BoundCase{"NestedAnchorsPastTheBound",
                  "Routes: [&e {device: crossbar, links: &L [&l {enable: 0}, " + Uses("l", 254) + "]}, " +
                      Uses("e", 256) + "]\n",
                  0, kTooManyEntries}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    RoutingTable, RouteFileBounds,
    ::testing::Values(
        BoundCase{"FullTable", RoutesFile("crossbar", kEnabled, 256, 1), 256, ""},
        BoundCase{"OneRoutePast", RoutesFile("crossbar", kEnabled, 257, 1), 0, TooManyRoutes("/dev/v4l-subdev3")},
        // Activation sets the routes of all entries naming a sub-device as one table.
        BoundCase{"TableSplitOverTwoEntries",
                  "pool-link: &l " + std::string(kEnabled) + "\nRoutes:\n  - {device: crossbar, links: [" +
                      Uses("l", 200) + "]}\n  - {device: crossbar, links: [" + Uses("l", 57) + "]}\n",
                  0, TooManyRoutes("/dev/v4l-subdev3")},
        BoundCase{"TwoFullTables",
                  "pool-link: &l " + std::string(kEnabled) + "\nRoutes:\n  - {device: crossbar, links: [" +
                      Uses("l", 256) + "]}\n  - {device: " + kFormatter + ", links: [" + Uses("l", 256) + "]}\n",
                  512, ""},
        BoundCase{"DisabledLinksLeaveTheTable",
                  "pool-on: &y " + std::string(kEnabled) + "\npool-off: &n " + kDisabled +
                      "\nRoutes:\n  - {device: crossbar, links: [" + Uses("y", 256) + ", " + Uses("n", 300) + "]}\n",
                  256, ""},
        // The file of the report: 2,000 uses of an entry holding 2,000 uses of one enabled link, in
        // 16 KB; it would make 4,000,000 routes.
        BoundCase{"TwoThousandByTwoThousand", RoutesFile("crossbar", kEnabled, 2000, 2000), 0,
                  TooManyRoutes("/dev/v4l-subdev3")}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    KeysAndValues, RouteFileBounds,
    ::testing::Values(
        BoundCase{"LinkOf16Keys", "Routes: [{device: crossbar, links: [{enable: 0, " + Keys(15) + "}]}]\n", 0, ""},
        BoundCase{"LinkOf17Keys", "Routes: [{device: crossbar, links: [{enable: 0, " + Keys(16) + "}]}]\n", 0,
                  "Read YAML file error: a route link has 17 keys, more than the 16 an entry may have"},
        BoundCase{"EntryOf17Keys", "Routes: [{device: crossbar, " + Keys(16) + "}]\n", 0,
                  "Read YAML file error: a route entry has 17 keys, more than the 16 an entry may have"},
        BoundCase{"MediaLinkOf17Keys", "MediaLinks: [{enable: 0, " + Keys(16) + "}]\n", 0,
                  "Read YAML file error: a media link has 17 keys, more than the 16 an entry may have"},
        // A wide entry used 2,000 times: refused at its first use, before any of its keys is read.
        BoundCase{"WideLinkAliased",
                  "pool-link: &l {enable: 0, " + Keys(2000) + "}\nRoutes: [{device: crossbar, links: [" +
                      Uses("l", 2000) + "]}]\n",
                  0, "Read YAML file error: a route link has 2001 keys, more than the 16 an entry may have"},
        // Text after the stream number is ignored, up to 256 bytes of value.
        BoundCase{"SrcOf256Bytes",
                  "Routes: [{device: crossbar, links: [{src: 0/0" + std::string(253, 'x') +
                      ", dst: 2/0, enable: 1}]}]\n",
                  1, ""},
        BoundCase{"SrcOf257Bytes",
                  "Routes: [{device: crossbar, links: [{src: 0/0" + std::string(254, 'x') +
                      ", dst: 2/0, enable: 1}]}]\n",
                  0,
                  "Read YAML file error: route link \"src\" value has 257 bytes, more than the 256 a value may have"},
        BoundCase{"DeviceOf257Bytes", "Routes: [{device: " + std::string(257, 'd') + "}]\n", 0,
                  "Read YAML file error: route entry \"device\" value has 257 bytes, more than the 256 a value may "
                  "have"},
        BoundCase{"EnableOf256Bytes", "MediaLinks: [{enable: " + std::string(256, '0') + "}]\n", 0, ""},
        BoundCase{"EnableOf257Bytes", "MediaLinks: [{enable: " + std::string(257, '0') + "}]\n", 0,
                  "Read YAML file error: media link \"enable\" value has 257 bytes, more than the 256 a value may "
                  "have"},
        BoundCase{"AliasedDstOf304Bytes",
                  "pool-dst: &d 2/0" + std::string(300, ' ') + "x\nRoutes: [{device: crossbar, links: [" +
                      "{src: 0/0, dst: *d, enable: 1}]}]\n",
                  0,
                  "Read YAML file error: route link \"dst\" value has 304 bytes, more than the 256 a value may have"}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

// ---- The file's size -----------------------------------------------------------------------------

class RouteFileSize : public routetest::RouteGraphTest {
protected:
    // A route file of exactly `size` bytes: one route padded with a comment.
    static std::string FileOfSize(std::size_t size)
    {
        const std::string route = "Routes: [{device: crossbar, links: [" + std::string(kEnabled) + "]}]\n#";
        return route + std::string(size - route.size() - 1, 'p') + "\n";
    }
};

TEST_F(RouteFileSize, SixtyFourKibibytesLoadAndOneByteMoreIsRefusedUnread)
{
    install(board);
    {
        TempRouteFile file(FileOfSize(65536));
        ASSERT_NE(config.ReadRouteConfig(file.path()), nullptr) << ::testing::PrintToString(routetest::messages(log));
        EXPECT_THAT(routetest::messages(log), IsEmpty());
    }
    const std::size_t mediaRequests = media->log().size();
    {
        TempRouteFile file(FileOfSize(65537));
        EXPECT_EQ(config.ReadRouteConfig(file.path()), nullptr);
        EXPECT_THAT(routetest::messages(log),
                    ElementsAre("Read YAML file error: " + file.path() +
                                " holds 65537 bytes, more than the 65536 bytes allowed"));
    }
    log.clear();
    {
        // Sparse: no disk is used, and the file is never read.
        TempRouteFile file("");
        ASSERT_EQ(::truncate(file.path().c_str(), 512LL << 20), 0);
        EXPECT_EQ(config.ReadRouteConfig(file.path()), nullptr);
        EXPECT_THAT(routetest::messages(log),
                    ElementsAre("Read YAML file error: " + file.path() +
                                " holds 536870912 bytes, more than the 65536 bytes allowed"));
    }
    EXPECT_EQ(media->log().size(), mediaRequests);
}

}  // namespace
