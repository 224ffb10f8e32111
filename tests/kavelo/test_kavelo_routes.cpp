// kavelo routes show, activate and reset, run as a user runs them on a simulated i.MX 95 capture
// graph, compared with what its media node and sub-devices received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "harness/BoardFixtures.h"
#include "harness/BuildTree.h"
#include "routes/RouteBoards.h"

namespace {
namespace kavelo_routes {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using routetest::Imx95Graph;
using kavelotest::Keys;
using kavelotest::Lines;
using kavelotest::Parse;

// Top-level keys of a show or activate answer; "activated" is false for show and true for
// activate.
const std::set<std::string> kAnswerKeys = {"file", "routes", "links", "activated"};
// Keys of each entry under "routes".
const std::set<std::string> kRouteKeys = {"subdevice", "sink_pad", "sink_stream", "source_pad", "source_stream"};
// Keys of each entry under "links".
const std::set<std::string> kLinkKeys = {"media_node", "source_entity", "source_pad", "sink_entity", "sink_pad"};
// A reset answer has only this key.
const std::set<std::string> kResetKeys = {"reset"};

// Two streams through the formatter, one disabled link, one enabled media link.
constexpr const char* kRouteFile =
    "Routes:\n"
    "  - device: \"4ac10000.syscon:formatter@20\"\n"
    "    links:\n"
    "      - {src: \"0/0\", dst: \"1/0\", enable: 1}\n"
    "      - {src: \"0/1\", dst: \"1/1\", enable: 1}\n"
    "      - {src: \"0/2\", dst: \"1/2\", enable: 0}\n"
    "MediaLinks:\n"
    "  - {src: \"crossbar:2\", dst: \"mxc_isi.0:0\", enable: 1}\n";

// Splits on runs of whitespace, so table rows compare by their cells and not by how the columns
// are padded.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

class KaveloRoutes : public kavelotest::KaveloTestbed {
protected:
    // An empty machine has no simulated camera, so SetUp installs the i.MX 95 board and its media
    // graph instead.
    KaveloRoutes() : KaveloTestbed(Machine::Empty) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        kvtest::installBoard(bed, kvtest::Board::Imx95);
        // graph holds the media node and sub-device models; board keeps the entity and link ids
        // that the expectations name.
        graph = board.install(bed);
    }

    std::string write(const std::string& name, const std::string& text)
    {
        // Binary mode writes the text byte for byte, which the size-limit row depends on; the path
        // is returned so rows can build it where they are declared.
        const std::string path = file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::shared_ptr<kvtest::SubdevModel> formatter() const { return graph.subdevs.at(Imx95Graph::kFormatter); }

    Imx95Graph board;
    kvtest::MediaGraph graph;
};

TEST_F(KaveloRoutes, ShowPrintsWhatTheFileGivesAndChangesNothing)
{
    const std::string path = write("routes.yaml", kRouteFile);
    const auto text = kavelo({"routes", "show", path});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    // Eight lines: the path, "routes:", a header, the two enabled routes, "links:", a header and
    // the one media link. The route with enable 0 is not listed.
    ASSERT_EQ(lines.size(), 8u) << text.out;
    EXPECT_EQ(lines[0], path);
    EXPECT_EQ(lines[1], "routes:");
    EXPECT_EQ(Words(lines[2]), Words("SUBDEVICE SINK_PAD SINK_STREAM SOURCE_PAD SOURCE_STREAM"));
    // The file's formatter device name is resolved to the sub-device node /dev/v4l-subdev2 on this
    // board.
    EXPECT_EQ(Words(lines[3]), Words("/dev/v4l-subdev2 0 0 1 0"));
    EXPECT_EQ(Words(lines[4]), Words("/dev/v4l-subdev2 0 1 1 1"));
    EXPECT_EQ(lines[5], "links:");
    EXPECT_EQ(Words(lines[6]), Words("MEDIA_NODE SOURCE_ENTITY SOURCE_PAD SINK_ENTITY SINK_PAD"));
    // Entities are printed by id, so the expected line takes them from the board instead of fixed
    // numbers.
    EXPECT_EQ(Words(lines[7]), Words("/dev/media0 " + std::to_string(board.crossbar) + " 2 " +
                                     std::to_string(board.isi0) + " 0"));
    EXPECT_THAT(text.err, ::testing::Not(HasSubstr("kavelo:")));

    const auto json = kavelo({"routes", "show", path, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = Parse(json.out);
    EXPECT_EQ(Keys(document), kAnswerKeys);
    EXPECT_FALSE(document["activated"].GetBool());
    // JSON, too, lists only the two enabled routes.
    ASSERT_EQ(document["routes"].Size(), 2u);
    const auto& second = document["routes"][1];
    EXPECT_EQ(Keys(second), kRouteKeys);
    EXPECT_EQ(std::string(second["subdevice"].GetString()), "/dev/v4l-subdev2");
    EXPECT_EQ(second["sink_stream"].GetInt(), 1);
    EXPECT_EQ(second["source_pad"].GetInt(), 1);
    EXPECT_EQ(second["source_stream"].GetInt(), 1);
    ASSERT_EQ(document["links"].Size(), 1u);
    const auto& link = document["links"][0];
    EXPECT_EQ(Keys(link), kLinkKeys);
    EXPECT_EQ(link["source_entity"].GetUint(), board.crossbar);
    EXPECT_EQ(link["source_pad"].GetInt(), 2);
    EXPECT_EQ(link["sink_entity"].GetUint(), board.isi0);
    EXPECT_EQ(link["sink_pad"].GetInt(), 0);

    // Nothing reached the hardware.
    EXPECT_THAT(formatter()->routes(), IsEmpty());
    EXPECT_THAT(graph.node->linkSetups(), IsEmpty());
    // The link from the crossbar to ISI 0 keeps no flags, since show activates nothing.
    EXPECT_EQ(graph.node->linkFlags(board.crossbarToIsi0), 0u);
}

TEST_F(KaveloRoutes, ActivateSetsTheRoutesAndLinksAndResetClearsThem)
{
    const std::string path = write("routes.yaml", kRouteFile);
    const auto activated = kavelo({"routes", "activate", path, "--json"});
    ASSERT_EQ(activated.status, 0) << activated.err;
    const auto document = Parse(activated.out);
    EXPECT_TRUE(document["activated"].GetBool());
    EXPECT_EQ(document["routes"].Size(), 2u);

    const auto routes = formatter()->routes();
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[1].sink_pad, 0u);
    EXPECT_EQ(routes[1].sink_stream, 1u);
    EXPECT_EQ(routes[1].source_pad, 1u);
    EXPECT_EQ(routes[1].source_stream, 1u);
    // Only the link the file names is enabled; the crossbar's link to ISI 1 keeps no flags.
    EXPECT_EQ(graph.node->linkFlags(board.crossbarToIsi0), MEDIA_LNK_FL_ENABLED);
    EXPECT_EQ(graph.node->linkFlags(board.crossbarToIsi1), 0u);

    const auto again = kavelo({"routes", "activate", path});
    ASSERT_EQ(again.status, 0) << again.err;
    // Text output starts with "activated" and the path, followed by the same tables that show
    // prints.
    EXPECT_THAT(again.out, ::testing::StartsWith("activated " + path + "\nroutes:\n"));
    EXPECT_EQ(formatter()->routes().size(), 2u);  // the same table set again

    // Reset empties the formatter's routing table; the links are not checked here.
    const auto text = kavelo({"routes", "reset"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "reset the active routes\n");
    EXPECT_THAT(formatter()->routes(), IsEmpty());
    const auto json = kavelo({"routes", "reset", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(Keys(Parse(json.out)), kResetKeys);
}

TEST_F(KaveloRoutes, BadFilesAreRefusedAndNothingIsActivated)
{
    std::string keys;
    // Seventeen extra keys plus device make 18 in one entry, two past the 16 an entry may have.
    for (int i = 1; i <= 17; ++i)
        keys += ", k" + std::to_string(i) + ": 0";
    // Rows that call write create their files while the array is built, before any command runs.
    // big.yaml is 11 bytes of YAML plus 65536 padding bytes, 65547 in all.
    const struct {
        const char* name;
        std::string path;
        int status;
        std::string message;
    } rows[] = {
        {"missing", folder + "/none.yaml", 4, "kavelo: cannot read " + folder + "/none.yaml: No such file or directory\n"},
        {"folder", folder, 4, "kavelo: cannot read " + folder + ": not a regular file\n"},
        {"larger than the library reads", write("big.yaml", "Routes: []\n" + std::string(65536, '#')), 4,
         "bytes; a route file is at most 65536 bytes\n"},
        {"an entry past its keys", write("keys.yaml", "Routes: [{device: crossbar" + keys + "}]\n"), 4,
         "Read YAML file error: a route entry has 18 keys, more than the 16"},
        {"no YAML", write("broken.yaml", "Routes: [\n"), 4, "Read YAML file error: "},
        {"an entity this machine lacks", write("entity.yaml", "Routes: [{device: nowhere, links: []}]\n"), 1,
         "'nowhere' does not correspond to a valid media entity on this platform."},
    };
    for (const auto& row : rows) {
        // Each file is tried with both commands; show and activate refuse it alike and print
        // nothing on standard output.
        for (const char* command : {"show", "activate"}) {
            SCOPED_TRACE(std::string(row.name) + " " + command);
            const auto result = kavelo({"routes", command, row.path});
            // Status 4 is a file that cannot be read or parsed, and 1 is one that parses but names
            // an entity the graph lacks.
            EXPECT_EQ(result.status, row.status);
            EXPECT_THAT(result.err, HasSubstr(row.message));
            EXPECT_EQ(result.out, "");
        }
    }
    // After all twelve runs, no route and no link setup has reached the graph.
    EXPECT_THAT(formatter()->routes(), IsEmpty());
    EXPECT_THAT(graph.node->linkSetups(), IsEmpty());
}

// A machine without a camera front end: the file is read, the graph cannot be.
class KaveloRoutesWithoutGraph : public kavelotest::KaveloTestbed {
protected:
    // No board is installed, so there is no media graph, and each library call that needs one
    // fails.
    KaveloRoutesWithoutGraph() : KaveloTestbed(Machine::Empty) {}
};

// The library's reason is quoted in kavelo's words: its log's "[Function][line] " is left out.
TEST_F(KaveloRoutesWithoutGraph, TheLibrarysReasonIsQuotedWithoutItsFunctionAndLine)
{
    const std::string path = file("routes.yaml");
    std::ofstream(path) << kRouteFile;
    // Activate and reset both reach the library and fail there, so each is checked for how it
    // quotes the reason.
    const std::vector<std::string> commands[] = {{"routes", "activate", path}, {"routes", "reset"}};
    // Matches a bracketed function name and then a bracketed line number right after "the library:
    // "; the quoted reason must not begin that way.
    const std::regex origin(R"(the library: \[[^\]]*\]\[[0-9]+\])");
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[1]);
        const auto result = kavelo(command);
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, HasSubstr(": the library: "));
        EXPECT_FALSE(std::regex_search(result.err, origin)) << result.err;
    }
}

TEST_F(KaveloRoutesWithoutGraph, LoadingFailsWithTheLibrarysReason)
{
    // The file itself is fine, so the failure comes at loading, with the library's reason on
    // standard error and exit 1 in the JSON error.
    const std::string path = file("routes.yaml");
    std::ofstream(path) << kRouteFile;
    const auto result = kavelo({"routes", "activate", path, "--json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("kavelo: cannot load " + path + ": the library: "));
    EXPECT_EQ(Parse(result.out)["error"]["exit"].GetInt(), 1);
}

TEST(KaveloRoutesDocs, EveryJsonKeyIsDocumented)
{
    // Every key of the four sets must appear in the documentation, which must also hold the
    // section for show --json.
    const auto undocumented = kavelotest::UndocumentedKeys({&kAnswerKeys, &kRouteKeys, &kLinkKeys, &kResetKeys});
    EXPECT_THAT(undocumented, ::testing::IsEmpty());
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    EXPECT_THAT(docs, HasSubstr("kavelo routes show --json"));
}

}  // namespace kavelo_routes
}  // namespace
