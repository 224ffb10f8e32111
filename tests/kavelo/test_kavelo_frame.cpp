// The kavelo program as a user runs it on the simulated machine of ./dev tool (the UVC camera
// "Simulated UVC Camera" and the maker's "DRO Simulated"): list and formats in text and JSON, the
// values the library itself reads, the camera selector, usage errors, and the answer stream kept
// apart from the library's output.
//
// A case is a row: arguments, expected exit status, and texts its standard output and error hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "KaveloSDK.h"
#include "discovery/CameraWorld.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_frame {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using kavelotest::Keys;
using kavelotest::Parse;
using kavelotest::Text;

// The keys docs/kavelo.md documents.
const std::set<std::string> kListCameraKeys = {"index",        "name",         "device_node",   "interface",
                                               "product_type", "usb_speed",    "usb_location",  "serial_number",
                                               "vendor_id",    "product_id",   "maker_camera",  "state",
                                               "needs",        "family"};
// The camera object inside a formats answer carries only these three keys, far fewer than a list
// entry.
const std::set<std::string> kFormatsCameraKeys = {"index", "name", "device_node"};
const std::set<std::string> kFormatKeys = {"index", "fourcc", "width", "height", "frame_rate", "interval",
                                            "interval_range", "size_range"};
// The object under "error" that a failing command prints when --json is given, as checked in the
// usage and no-camera tests.
const std::set<std::string> kErrorKeys = {"exit", "message"};


// The machine is built by each test.
class Kavelo : public kavelotest::KaveloTestbed {
protected:
    // Each test starts from an empty machine and calls build (or adds cameras itself), so no
    // camera exists before the test picks its machine.
    Kavelo() : KaveloTestbed(Machine::Empty) {}
};

// ---- list ----------------------------------------------------------------------------------

TEST_F(Kavelo, ListJsonHoldsTheDocumentedKeysAndWhatTheLibraryReads)
{
    // On this machine the UVC camera is index 0 and the DRO index 1, as the checks on cameras[0]
    // and cameras[1] below rely on.
    build(Machine::TwoCameras);
    const auto result = kavelo({"list", "--json"});
    // Standard error goes into the failure message, so a non-zero exit shows kavelo's own reason.
    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = Parse(result.out);
    ASSERT_TRUE(document.IsObject());
    // Keys returns a set, so the comparison ignores key order but fails on any extra or missing
    // key.
    EXPECT_EQ(Keys(document), (std::set<std::string>{"cameras", "waiting_as_bridges"}));
    EXPECT_TRUE(document["waiting_as_bridges"].IsArray() && document["waiting_as_bridges"].Empty());
    const auto& cameras = document["cameras"];
    ASSERT_TRUE(cameras.IsArray());
    ASSERT_EQ(cameras.Size(), 2u);

    // What the library reads of the same cameras (this process has not the maker's settings
    // file, which makes the DRO one of the maker's cameras: that is checked below).
    std::vector<std::pair<std::string, std::string>> found;
    // The library's discovery in this process must count the same two cameras; each found pair's
    // second member is the USB location compared with the JSON entry at the same position.
    ASSERT_EQ(KvDiscoverCameraDevicesWithLocation(found), 2);
    for (rapidjson::SizeType i = 0; i < cameras.Size(); ++i) {
        SCOPED_TRACE(i);
        const auto& entry = cameras[i];
        EXPECT_EQ(Keys(entry), kListCameraKeys);
        // The library's camera i is taken as kavelo's index i, so a difference in order between
        // the two shows up as name or node mismatches.
        auto camera = KvInitialCameraDevice(static_cast<int>(i));
        ASSERT_TRUE(camera);
        std::string name, node, serial, hardwareId;
        KvGetDeviceName(camera, name);
        KvGetDevicePath(camera, node);
        EXPECT_EQ(entry["index"].GetInt(), static_cast<int>(i));
        EXPECT_EQ(Text(entry["name"]), name);
        EXPECT_EQ(Text(entry["device_node"]), node);
        EXPECT_EQ(Text(entry["usb_location"]), found[i].second);
        // A serial the library cannot read must still appear as a JSON null: the key set checked
        // above requires "serial_number" on every entry.
        if (KvGetSerialNumber(camera, serial) == 0)
            EXPECT_EQ(Text(entry["serial_number"]), serial);
        else
            EXPECT_TRUE(entry["serial_number"].IsNull());
        // The hardware ID is rebuilt from the JSON numbers as four lower-case hex digits each:
        // vendor 0x046d and product 0x0825 give "vid_046d&pid_0825", which must equal the
        // library's string.
        ASSERT_EQ(KvGetHardwareID(camera, hardwareId), 0);
        char expected[32];
        std::snprintf(expected, sizeof expected, "vid_%04x&pid_%04x", entry["vendor_id"].GetUint(),
                      entry["product_id"].GetUint());
        EXPECT_EQ(hardwareId, expected);
    }

    // The machine as built: numbers as numbers, names as documented.
    const auto& uvc = cameras[0];
    EXPECT_EQ(Text(uvc["name"]), "Simulated UVC Camera");
    EXPECT_EQ(Text(uvc["device_node"]), "/dev/video0");
    EXPECT_EQ(Text(uvc["interface"]), "usb");
    EXPECT_EQ(Text(uvc["product_type"]), "generic");
    EXPECT_EQ(Text(uvc["family"]), "generic");
    EXPECT_EQ(Text(uvc["usb_speed"]), "high");
    // GetInt requires JSON numbers, so a vendor or product ID written as a hex string would fail
    // here.
    EXPECT_EQ(uvc["vendor_id"].GetInt(), 0x046d);
    EXPECT_EQ(uvc["product_id"].GetInt(), 0x0825);
    // The UVC camera is not the maker's; the DRO below is, because this process has no settings
    // file to change that.
    EXPECT_FALSE(uvc["maker_camera"].GetBool());
    const auto& dro = cameras[1];
    EXPECT_EQ(Text(dro["name"]), "DRO Simulated");
    EXPECT_EQ(Text(dro["device_node"]), "/dev/video1");
    EXPECT_EQ(Text(dro["serial_number"]), "SIM0000001");
    EXPECT_EQ(Text(dro["usb_location"]), "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    EXPECT_EQ(Text(dro["product_type"]), "qapu");
    EXPECT_EQ(Text(dro["family"]), "dro");
    EXPECT_TRUE(dro["maker_camera"].GetBool());
}

TEST_F(Kavelo, ListTextIsATableWithOneLinePerCamera)
{
    build(Machine::TwoCameras);
    const auto result = kavelo({"list"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    // One header line and one line per camera; getline drops each newline, so a trailing empty
    // line would make a fourth row.
    ASSERT_EQ(rows.size(), 3u) << result.out;
    // Columns are padded to fixed widths, so these prefixes pin the spacing of the table as well
    // as its values.
    EXPECT_THAT(rows[0], StartsWith("INDEX  NAME"));
    EXPECT_THAT(rows[1], StartsWith("0      Simulated UVC Camera  /dev/video0  USB        generic"));
    // Vendor and product are shown as hex joined by a colon, followed by the maker column reading
    // "no".
    EXPECT_THAT(rows[1], HasSubstr("046d:0825  no"));
    EXPECT_THAT(rows[2], StartsWith("1      DRO Simulated         /dev/video1  USB        dro"));
    EXPECT_THAT(rows[2], HasSubstr("SIM0000001"));
    // The DRO's maker column reads "yes".
    EXPECT_THAT(rows[2], HasSubstr("yes"));
}

TEST_F(Kavelo, ListOnAMachineWithoutCamerasIsEmptyNotAFailure)
{
    build(Machine::Empty);
    // --json is accepted before the command as well as after it.
    const auto json = kavelo({"--json", "list"});
    EXPECT_EQ(json.status, 0) << json.err;
    // The whole text is compared byte for byte: two-space indentation, empty arrays on one line,
    // and a final newline, with status 0 although nothing was found.
    EXPECT_EQ(json.out, "{\n  \"cameras\": [],\n  \"waiting_as_bridges\": []\n}\n");
    const auto text = kavelo({"list"});
    EXPECT_EQ(text.status, 0) << text.err;
    // Even with no camera the text form prints its header line.
    EXPECT_THAT(text.out, StartsWith("INDEX"));
}

// A camera's name and serial number are its own bytes: a terminal escape or broken UTF-8 in them
// reaches neither the terminal nor a JSON document as it is.
TEST_F(Kavelo, ACamerasOwnBytesAreShownAsPrintableText)
{
    // The camera is added through a CameraWorld on the fixture's empty machine instead of build,
    // so its name and serial can carry arbitrary bytes.
    kvtest::CameraWorld world(bed);
    kvtest::UvcCamera camera;
    // The name mixes escape, bell and delete bytes with printable characters, to check that only
    // the control bytes are replaced.
    camera.card = "Cam\x1b]0;x\x07\x1b[2J\x7f";
    camera.interfaceName = camera.card + "\n";
    // The serial ends in a newline that the expected texts below do not show.
    camera.serial = std::string("S\x1b[1mN\x01\n");
    world.addUvc(camera);

    const auto text = kavelo({"list"});
    ASSERT_EQ(text.status, 0) << text.err;
    // No raw escape byte may reach the output in any form.
    EXPECT_THAT(text.out, Not(HasSubstr("\x1b")));
    // Each control byte becomes one '?' while printable bytes stay: the escape, bell, escape and
    // delete in the name give the four question marks here.
    EXPECT_THAT(text.out, HasSubstr("Cam?]0;x??[2J?"));
    EXPECT_THAT(text.out, HasSubstr("S?[1mN?"));

    const auto json = kavelo({"--json", "list"});
    ASSERT_EQ(json.status, 0) << json.err;
    rapidjson::Document document;
    // The document is parsed directly so that the same replaced text can be compared with
    // EXPECT_STREQ on the JSON string values.
    document.Parse(json.out.c_str());
    ASSERT_TRUE(document.IsObject()) << json.out;
    const auto& listed = document["cameras"][0];
    EXPECT_STREQ(listed["name"].GetString(), "Cam?]0;x??[2J?");
    EXPECT_STREQ(listed["serial_number"].GetString(), "S?[1mN?");

    // Index 7 matches no camera; the refusal lists the cameras found by name on standard error, so
    // the name must be cleaned there too.
    const auto refused = kavelo({"info", "-c", "7"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_THAT(refused.err, Not(HasSubstr("\x1b")));

    // Every answer that names the camera names it so.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"formats", "-c", "0", "--json"}, {"controls", "-c", "0", "--json"}}) {
        SCOPED_TRACE(command[0]);
        const auto answer = kavelo(command);
        rapidjson::Document named;
        named.Parse(answer.out.c_str());
        // Both outputs are streamed so a failed parse shows what kavelo printed and why.
        ASSERT_TRUE(named.IsObject() && named.HasMember("camera")) << answer.out << answer.err;
        // The formats and controls answers each carry a "camera" object whose name is cleaned the
        // same way as in list.
        EXPECT_STREQ(named["camera"]["name"].GetString(), "Cam?]0;x??[2J?");
    }
}

// ---- formats -------------------------------------------------------------------------------

TEST_F(Kavelo, FormatsJsonHoldsTheDocumentedKeysAndWhatTheLibraryReads)
{
    build(Machine::TwoCameras);
    const auto result = kavelo({"formats", "-c", "0", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = Parse(result.out);
    EXPECT_EQ(Keys(document), (std::set<std::string>{"camera", "formats"}));
    EXPECT_EQ(Keys(document["camera"]), kFormatsCameraKeys);
    // Selecting index 0 picks the UVC camera at /dev/video0.
    EXPECT_EQ(Text(document["camera"]["device_node"]), "/dev/video0");
    const auto& formats = document["formats"];
    ASSERT_TRUE(formats.IsArray());

    // The library's format list is read in this process after kavelo has already exited, opening
    // and closing the camera itself.
    auto camera = KvInitialCameraDevice(0);
    ASSERT_TRUE(camera);
    ASSERT_EQ(KvOpen(camera), 0);
    std::vector<KvFormat> library;
    ASSERT_EQ(KvGetFormatList(camera, library), 0);
    KvClose(camera);
    // One JSON entry per library format, in the library's order, since entries are compared by
    // position.
    ASSERT_EQ(formats.Size(), library.size());
    // Indexed by the library's format value, so value 1 must print "YUY2" and value 4 "MJPG"; the
    // order of this table has to follow that value.
    const char* names[] = {"NONE", "YUY2", "UYVY", "NV12", "MJPG", "BGRA", "BGRX", "BGR", "RGB16", "RGB"};
    for (rapidjson::SizeType i = 0; i < formats.Size(); ++i) {
        SCOPED_TRACE(i);
        const auto& f = formats[i];
        EXPECT_EQ(Keys(f), kFormatKeys);
        EXPECT_EQ(f["index"].GetInt(), static_cast<int>(i));
        EXPECT_EQ(Text(f["fourcc"]), names[library[i].format]);
        EXPECT_EQ(f["width"].GetInt(), library[i].width);
        EXPECT_EQ(f["height"].GetInt(), library[i].height);
        // Only these four fields are compared with the library; interval, interval_range and
        // size_range are only checked to be present.
        EXPECT_EQ(f["frame_rate"].GetInt(), library[i].framerate);
    }
    // The camera as built: YUYV 640 x 480 at 30 fps first, MJPG 1280 x 720 among them.
    ASSERT_GE(formats.Size(), 2u);
    EXPECT_EQ(Text(formats[0]["fourcc"]), "YUY2");
    EXPECT_EQ(formats[0]["width"].GetInt(), 640);
    EXPECT_EQ(formats[0]["height"].GetInt(), 480);
    EXPECT_EQ(formats[0]["frame_rate"].GetInt(), 30);
    // The MJPG entry is found in the raw text, which also pins the six-space indentation of a
    // format's fields.
    EXPECT_THAT(result.out, HasSubstr("\"fourcc\": \"MJPG\",\n      \"width\": 1280,\n      \"height\": 720"));
}

TEST_F(Kavelo, FormatsTextIsATable)
{
    build(Machine::TwoCameras);
    // The camera is chosen by its device node; the DRO has exactly one format.
    const auto result = kavelo({"formats", "-c", "/dev/video1"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The exact whole output: one header and one row, with the interval as a fraction followed by
    // the rate it gives.
    EXPECT_EQ(result.out, "INDEX  FOURCC  WIDTH  HEIGHT  FPS  INTERVAL\n"
                          "0      YUY2    640    480     30   1/30 (30 fps)\n");
}

// ---- the camera selector -------------------------------------------------------------------

struct SelectorRow {
    // Arguments as passed to kavelo, command first.
    std::vector<std::string> arguments;
    // Expected exit status; 0 means the out text is searched for, any other value means standard
    // output must be empty.
    int status;
    std::string out;  // text the answer holds
    std::string err;  // text standard error holds
};

TEST_F(Kavelo, SelectorRows)
{
    build(Machine::TwoCameras);
    // The single data row of the DRO's format table, expected from every selector that names the
    // DRO.
    const std::string droFormats = "0      YUY2    640    480     30   1/30 (30 fps)\n";
    // The DRO is reached by index, node, serial (long option), full name, the lower-case "dro",
    // its port "1-2" and its full sysfs location; formats with no selector prints each camera
    // under a heading, while capture with two cameras refuses with status 2.
    const SelectorRow rows[] = {
        {{"formats", "-c", "1"}, 0, droFormats, ""},
        {{"formats", "-c", "/dev/video1"}, 0, droFormats, ""},
        {{"formats", "--camera", "SIM0000001"}, 0, droFormats, ""},
        {{"formats", "-c", "DRO Simulated"}, 0, droFormats, ""},
        {{"formats", "-c", "dro"}, 0, droFormats, ""},
        {{"formats", "-c", "1-2"}, 0, droFormats, ""},
        {{"formats", "-c", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"}, 0, droFormats, ""},
        {{"formats", "-c", "7"}, 3, "", "kavelo: no camera matches \"7\"; found: 0 Simulated UVC Camera (/dev/video0), 1 DRO Simulated (/dev/video1)"},
        {{"formats", "-c", "/dev/video9"}, 3, "", "kavelo: no camera matches \"/dev/video9\""},
        {{"formats", "-c", "Nikon"}, 3, "", "kavelo: no camera matches \"Nikon\""},
        {{"formats"}, 0, "\ncamera 1 DRO Simulated (/dev/video1):\nINDEX  FOURCC  WIDTH  HEIGHT  FPS  INTERVAL\n" + droFormats, ""},
        {{"capture", "-n", "1"}, 2, "", "kavelo: 2 cameras found, choose one with -c: 0 Simulated UVC Camera (/dev/video0), 1 DRO Simulated (/dev/video1)"},
    };
    for (const SelectorRow& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        const auto result = kavelo(row.arguments);
        // The message shows standard error when the status differs.
        EXPECT_EQ(result.status, row.status) << result.err;
        if (row.status == 0)
            EXPECT_THAT(result.out, HasSubstr(row.out));
        else
            EXPECT_EQ(result.out, "");
        // Standard error must contain the row's text; for failures it is the message naming the
        // selector and, for an index, the cameras found.
        EXPECT_THAT(result.err, HasSubstr(row.err));
    }
}

TEST_F(Kavelo, AnAmbiguousSelectorNamesEveryMatch)
{
    build(Machine::TwoCameras);
    kvtest::UvcCamera twin;
    // The twin gets its own port and node 2, so it appears as /dev/video2 and index 2.
    twin.port = "1-3";
    twin.node = 2;
    twin.card = "Simulated Twin";
    twin.interfaceName = twin.card + "\n";
    // The camera is added to the machine already built, after the two cameras of TwoCameras.
    simulated->world().addUvc(twin);
    const auto result = kavelo({"formats", "-c", "simulated"});
    // An ambiguous selector is a usage error (status 2), unlike a selector matching nothing
    // (status 3).
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // By this message "simulated" matches cameras 0 and 2 and not the DRO at index 1, and every
    // match is listed in index order.
    EXPECT_THAT(result.err, HasSubstr("kavelo: camera \"simulated\" is ambiguous, it matches 0 Simulated UVC Camera "
                                      "(/dev/video0), 2 Simulated Twin (/dev/video2)"));
}

// Digits are an index first; a serial number of digits is found when no camera has that index.
TEST_F(Kavelo, ANumericSerialNumberIsFoundWhenNoCameraHasThatIndex)
{
    build(Machine::TwoCameras);
    kvtest::UvcCamera numbered;
    numbered.port = "1-3";
    numbered.node = 2;
    numbered.card = "Numbered Camera";
    numbered.interfaceName = numbered.card + "\n";
    // This camera's serial "1" is also a valid index, so selecting "1" must still pick camera 1,
    // the DRO.
    numbered.serial = std::string("1\n");
    simulated->world().addUvc(numbered);
    // The same struct is reused for a second camera on its own port and node 4, with an all-digit
    // serial larger than any index.
    numbered.port = "1-4";
    numbered.node = 4;
    numbered.card = "Counted Camera";
    numbered.interfaceName = numbered.card + "\n";
    numbered.serial = std::string("20240917\n");
    simulated->world().addUvc(numbered);

    const auto byIndex = kavelo({"formats", "-c", "1", "--json"});
    ASSERT_EQ(byIndex.status, 0) << byIndex.err;
    // Digits that are a valid index select by index, even when a serial equals them.
    EXPECT_EQ(Text(Parse(byIndex.out)["camera"]["name"]), "DRO Simulated");
    const auto bySerial = kavelo({"formats", "-c", "20240917", "--json"});
    ASSERT_EQ(bySerial.status, 0) << bySerial.err;
    // Digits beyond every index fall back to the serial number.
    EXPECT_EQ(Text(Parse(bySerial.out)["camera"]["name"]), "Counted Camera");
}

TEST_F(Kavelo, TheOnlyCameraIsUsedWithoutSelector)
{
    // With a single camera no -c is needed and no per-camera heading is required by this check.
    build(Machine::UvcOnly);
    const auto one = kavelo({"formats"});
    EXPECT_EQ(one.status, 0) << one.err;
    // The UVC camera's MJPG 1280 x 720 row at 30 fps.
    EXPECT_THAT(one.out, HasSubstr("MJPG    1280   720     30"));
}

TEST_F(Kavelo, NoCameraFailsWithStatus3InTextAndJson)
{
    build(Machine::Empty);
    const auto text = kavelo({"formats"});
    // No camera is status 3, with nothing on standard output in text mode.
    EXPECT_EQ(text.status, 3);
    EXPECT_EQ(text.out, "");
    EXPECT_THAT(text.err, StartsWith("kavelo: no camera found"));
    const auto json = kavelo({"formats", "--json"});
    EXPECT_EQ(json.status, 3);
    // With --json the failure is also a JSON document on standard output, holding only "error".
    const auto document = Parse(json.out);
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(Keys(document), std::set<std::string>{"error"});
    EXPECT_EQ(Keys(document["error"]), kErrorKeys);
    EXPECT_EQ(document["error"]["exit"].GetInt(), 3);
    // The JSON message lacks the "kavelo: " prefix that the text line on standard error carries.
    EXPECT_THAT(Text(document["error"]["message"]), StartsWith("no camera found"));
}

// ---- usage, help, version ------------------------------------------------------------------

TEST_F(Kavelo, UsageErrorsAreStatus2WithOneKaveloLine)
{
    build(Machine::TwoCameras);
    struct Row {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each row is refused by the parser or by a later value check; the message must start the
    // single line kavelo writes to standard error.
    const Row rows[] = {
        {{}, "kavelo: a command is required"},
        {{"bogus"}, "kavelo: unknown command \"bogus\""},
        {{"-v", "bogus"}, "kavelo: unknown command \"bogus\""},
        {{"list", "--bogus"}, "kavelo: unknown option --bogus for list"},
        {{"list", "extra"}, "kavelo: list takes no operands: extra"},
        {{"formats", "-c"}, "kavelo: -c/--camera needs a value (SELECTOR) for formats"},
        {{"--log-file"}, "kavelo: --log-file needs a value (FOLDER)"},
        {{"list", "--json", "--bogus"}, "kavelo: unknown option --bogus for list"},
        // The camera is an option of the command, after its name.
        {{"-c", "1", "info"}, "kavelo: -c/--camera goes after the command, e.g. kavelo info -c 1"},
        {{"-c1", "formats"}, "kavelo: -c/--camera goes after the command"},
        {{"--camera=1", "info", "--json"}, "kavelo: -c/--camera goes after the command"},
        {{"-v", "--camera", "DRO", "controls"}, "kavelo: -c/--camera goes after the command"},
        {{"list", "-c", "1"}, "kavelo: list takes no -c/--camera"},
        // A group without its command names the commands it has.
        {{"profile"}, "kavelo: profile needs a command: show, load, activate, flag, reset"},
        {{"firmware", "--json"}, "kavelo: firmware needs a command: check, upgrade, bridges, product-info, "
                                 "erase-all-unsecure"},
        {{"sensor-config"}, "kavelo: sensor-config needs a command: export, decode"},
        // Found after the parser, by the number reader and the empty-value check.
        {{"capture", "-n", "abc"}, "kavelo: -n/--frames takes a whole number from 0 to 4294967295, not \"abc\""},
        {{"info", "-c", ""}, "kavelo: -c/--camera: an empty value"},
        {{"capture", "--duration", "nan"}, "kavelo: --duration takes "},
    };
    // Each row is unpacked into its arguments and the expected start of the message.
    for (const auto& [arguments, message] : rows) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto result = kavelo(arguments);
        EXPECT_EQ(result.status, 2);
        // The message must start the line and the line must end with the pointer to --help.
        EXPECT_THAT(result.err, StartsWith(message));
        EXPECT_THAT(result.err, ::testing::EndsWith(" (kavelo --help lists the commands and options)\n"));
        // Exactly one newline, so the refusal is one line with nothing before or after it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // Text from the option parser's own exceptions must not leak into the message.
        EXPECT_THAT(result.err, Not(HasSubstr("CLI::")));
        // Rows that pass --json anywhere also expect the error as JSON on standard output, with
        // exit 2 in it.
        const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
        if (json) {
            const auto document = Parse(result.out);
            ASSERT_TRUE(document.IsObject());
            EXPECT_EQ(document["error"]["exit"].GetInt(), 2);
        } else {
            // Without --json a refusal leaves standard output empty.
            EXPECT_EQ(result.out, "");
        }
    }
}

TEST_F(Kavelo, VersionAndHelpGoToStandardOutput)
{
    build(Machine::Empty);
    const auto version = kavelo({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version line is "kavelo " followed by the library's own SDK version.
    EXPECT_EQ(version.out, "kavelo " + KvGetSDKVersion() + "\n");

    const auto help = kavelo({"--help"});
    EXPECT_EQ(help.status, 0);
    // The general help must name the main commands and options, its examples and the exit
    // statuses, including 130.
    for (const char* text : {"list", "formats", "--json", "--verbose", "--quiet", "--log-file", "--version",
                             "Examples:", "Exit statuses:", "130"})
        EXPECT_THAT(help.out, HasSubstr(text));

    // A command's own help goes to standard output with status 0 and names its selector option
    // with an example.
    const auto formats = kavelo({"formats", "--help"});
    EXPECT_EQ(formats.status, 0);
    for (const char* text : {"--camera", "SELECTOR", "--json", "--verbose", "Examples:", "kavelo formats -c 0"})
        EXPECT_THAT(formats.out, HasSubstr(text));
}

// ---- the answer stream ---------------------------------------------------------------------

TEST_F(Kavelo, AClosedAnswerStreamEndsQuietly)
{
    build(Machine::TwoCameras);
    kavelotest::RunOptions options;
    // kavelo is run with standard output already closed for reading, so its first write fails.
    options.closedOutput = true;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"list"}, {"list", "--json"},
                                                      {"formats", "-c", "0"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto result = kavelo(arguments, options);
        // 141 is 128 plus 13, SIGPIPE's number, the status a shell reports for a process that
        // signal ended; standard error stays empty.
        EXPECT_EQ(result.status, 141);
        EXPECT_EQ(result.err, "");
    }
}

// Without a standard output the answer cannot be given, and the library's output goes to standard
// error still, never into a file that took descriptor 1.
TEST_F(Kavelo, NoStandardOutputIsAFailureNamingIt)
{
    build(Machine::TwoCameras);
    kavelotest::RunOptions options;
    // kavelo starts with no standard output at all, so descriptor 1 is free for whatever it opens
    // next.
    options.noOutput = true;
    // -vv makes the library write debug lines, which must still land on standard error.
    const auto result = kavelo({"-vv", "formats", "-c", "0"}, options);
    // Status 1 with the message naming closed standard output as the cause.
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("[debug]"));
    EXPECT_THAT(result.err, HasSubstr("kavelo: cannot write the answer: standard output was closed\n"));
}

TEST_F(Kavelo, TheLibrarysOutputGoesToStandardErrorNeverIntoTheAnswer)
{
    build(Machine::TwoCameras);
    // The most verbose level with --json: standard output must still parse as a single JSON
    // object.
    const auto result = kavelo({"-vvv", "list", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Parse(result.out).IsObject());
    EXPECT_THAT(result.err, HasSubstr("[debug]"));
}

// A fresh machine has no settings file: no error line for it by default; -v shows it as news.
TEST_F(Kavelo, AFreshMachineShowsNoErrorForTheOptionalSettingsFile)
{
    build(Machine::UvcOnly);
    // With no settings file and no -v, standard error stays empty.
    const auto plain = kavelo({"list"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
    const auto verbose = kavelo({"-v", "list"});
    EXPECT_EQ(verbose.status, 0);
    // -v reports the missing settings file as information, never as an error.
    EXPECT_THAT(verbose.err, HasSubstr("[info] Config file not found at: "));
    EXPECT_THAT(verbose.err, Not(HasSubstr("[error]")));
}

TEST_F(Kavelo, LogFileGoesIntoTheFolderGiven)
{
    build(Machine::UvcOnly);
    // kavelo is asked to log into a folder under the test's folder, where it writes kalog.log.
    const std::string logs = folder + "/logs";
    const auto result = kavelo({"-v", "--log-file", logs, "list"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::ifstream log(logs + "/kalog.log");
    std::stringstream text;
    text << log.rdbuf();
    // The log file holds the same information line that -v shows on standard error.
    EXPECT_THAT(text.str(), HasSubstr("Config file not found at: "));

    const std::string file = folder + "/plain-file";
    // A regular file stands where the log folder's parent should be, so no log folder can exist
    // under it.
    std::ofstream(file) << "x";
    const auto refused = kavelo({"--log-file", file + "/sub", "list"});
    // An unusable log folder ends the run with status 1 and nothing on standard output.
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("kavelo: cannot write the log file in " + file + "/sub"));
    EXPECT_EQ(refused.out, "");
}

// ---- the documentation ---------------------------------------------------------------------

TEST(KaveloDocs, EveryJsonKeyIsDocumented)
{
    // Every key in the four documented sets must be found in the documentation.
    const auto undocumented =
        kavelotest::UndocumentedKeys({&kListCameraKeys, &kFormatsCameraKeys, &kFormatKeys, &kErrorKeys});
    EXPECT_THAT(undocumented, ::testing::IsEmpty());
    // The documentation file at KAVELO_DOCS must also name the top-level keys in backticks.
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    for (const char* key : {"`cameras`", "`formats`", "`camera`", "`error`"})
        EXPECT_THAT(docs, HasSubstr(key));
}

}  // namespace kavelo_frame
}  // namespace
