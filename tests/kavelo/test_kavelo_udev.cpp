// The udev rules file installed with the library, read as udev reads it (Debian 12's udevadm has
// no verify): every rule matches one USB device of the library's bridge list by the IDs sysfs
// shows and gives it to the user at the seat and to group plugdev, and the list and the file name
// the same devices. Also what kavelo says when a device node refuses the user running it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FirmwareMachineTestbed.h"
#include "KaveloTestbed.h"
#include "OpenToEveryone.h"
#include "firmware/BridgeUsbIds.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_udev {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// One "KEY op "value"" of a rule.
struct Assignment {
    std::string key;
    std::string op;
    std::string value;
};

using Rule = std::vector<Assignment>;
using UsbId = std::pair<std::string, std::string>;

std::string Slurp(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The rules of a rules file's text as udev splits them (a line a rule, "#" lines and blank lines
// skipped, comma-separated KEY op "value" pairs); a part that is none of these is a problem.
std::vector<Rule> ParseRules(const std::string& text, std::vector<std::string>& problems)
{
    static const std::regex pair(R"re(\s*([A-Z_]+(?:\{[A-Za-z_]+\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*)re");
    std::vector<Rule> rules;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        Rule rule;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, ',')) {
            std::smatch match;
            if (std::regex_match(part, match, pair))
                rule.push_back({match[1], match[2], match[3]});
            else
                problems.push_back("not a KEY op \"value\": " + part);
        }
        rules.push_back(rule);
    }
    return rules;
}

// What a rule must hold, key by key: the operator and the value (a pattern).
const std::map<std::string, std::pair<std::string, std::string>> kWanted = {
    {"SUBSYSTEM", {"==", "usb"}},
    {"ENV{DEVTYPE}", {"==", "usb_device"}},
    {"ATTR{idVendor}", {"==", "[0-9a-f]{4}"}},  // sysfs writes lower-case hexadecimal
    {"ATTR{idProduct}", {"==", "[0-9a-f]{4}"}},
    {"MODE", {"=", "0660"}},
    {"GROUP", {"=", "plugdev"}},
    {"TAG", {"+=", "uaccess"}},  // "=" would drop the tags other rules gave
};

// The problems of a rules text, and the USB IDs its rules match.
std::vector<std::string> JudgeRules(const std::string& text, std::vector<UsbId>& ids)
{
    std::vector<std::string> problems;
    for (const Rule& rule : ParseRules(text, problems)) {
        std::map<std::string, std::string> values;
        for (const Assignment& a : rule) {
            const auto wanted = kWanted.find(a.key);
            if (wanted == kWanted.end()) {
                problems.push_back("unexpected key " + a.key);
                continue;
            }
            if (values.count(a.key) != 0)
                problems.push_back("twice: " + a.key);
            if (a.op != wanted->second.first)
                problems.push_back(a.key + " takes " + wanted->second.first + ", not " + a.op);
            if (!std::regex_match(a.value, std::regex(wanted->second.second)))
                problems.push_back(a.key + " is \"" + a.value + "\"");
            values[a.key] = a.value;
        }
        for (const auto& wanted : kWanted)
            if (values.count(wanted.first) == 0)
                problems.push_back("no " + wanted.first);
        ids.emplace_back(values["ATTR{idVendor}"], values["ATTR{idProduct}"]);
    }
    return problems;
}

std::string Hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%04x", value);
    return text;
}

const std::string kGood =
    R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="04b4", ATTR{idProduct}=="00f3", MODE="0660", GROUP="plugdev", TAG+="uaccess")";

std::string Replaced(const std::string& from, const std::string& to)
{
    std::string text = kGood;
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(KaveloUdevRules, TheInstalledFileGivesEveryBridgeOfTheLibraryAndNoOther)
{
    const std::string path = KAVELO_UDEV_RULES_SOURCE;
    const std::string text = Slurp(path);
    ASSERT_FALSE(text.empty()) << path;
    std::vector<UsbId> ids;
    EXPECT_THAT(JudgeRules(text, ids), IsEmpty());

    std::multiset<UsbId> wanted;
    for (const BridgeUsbId& id : kBridgeUsbIds)
        wanted.emplace(Hex4(id.vendorId), Hex4(id.productId));
    EXPECT_EQ(std::multiset<UsbId>(ids.begin(), ids.end()), wanted);
    EXPECT_EQ(wanted.size(), 4u);  // three boot loaders and programmers of the FX3 download, the FX20

    // The uaccess tag becomes an access list in systemd's seat rules, 73-seat-late.rules: a rules
    // file read after it would tag too late.
    const std::string name = std::filesystem::path(path).filename();
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{2}-.*\\.rules"))) << name;
    EXPECT_LT(std::stoi(name.substr(0, 2)), 73) << name;
}

// The judge of the test above finds each way a rule can go wrong.
TEST(KaveloUdevRules, EachFaultOfARuleIsFound)
{
    struct Case {
        const char* name;
        std::string text;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"upper-case ID, which never matches sysfs", Replaced("\"00f3\"", "\"00F3\""), "ATTR{idProduct} is \"00F3\""},
        {"an assignment where a match was meant", Replaced("ATTR{idVendor}==", "ATTR{idVendor}="),
         "ATTR{idVendor} takes ==, not ="},
        {"the tag replacing the others'", Replaced("TAG+=", "TAG="), "TAG takes +=, not ="},
        {"no group", Replaced(", GROUP=\"plugdev\"", ""), "no GROUP"},
        {"another group", Replaced("plugdev", "video"), "GROUP is \"video\""},
        {"a mode open to everyone", Replaced("0660", "0666"), "MODE is \"0666\""},
        {"no uaccess", Replaced(", TAG+=\"uaccess\"", ""), "no TAG"},
        {"the interfaces matched, not the device", Replaced("usb_device", "usb_interface"),
         "ENV{DEVTYPE} is \"usb_interface\""},
        {"a key udev does not know", Replaced("ATTR{idProduct}", "ATTR{idProdct}"), "unexpected key ATTR{idProdct}"},
        {"an unquoted value", Replaced("\"usb\"", "usb"), "not a KEY op \"value\": SUBSYSTEM==usb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UsbId> ids;
        EXPECT_THAT(JudgeRules(c.text + "\n", ids), ::testing::Contains(c.problem));
    }
    std::vector<UsbId> ids;
    EXPECT_THAT(JudgeRules("# a comment\n\n" + kGood + "\n", ids), IsEmpty());
    EXPECT_EQ(ids, (std::vector<UsbId>{{"04b4", "00f3"}}));
}

constexpr int kNobody = 65534;
constexpr gid_t kVideoGroup = 44;  // Debian's group video

// The node of the test bed at `root` as the system would leave it: owner root, `group`, `mode`.
void SetNode(const std::string& root, const std::string& node, mode_t mode, gid_t group)
{
    const std::string path = std::filesystem::canonical(root + node).string();
    ASSERT_EQ(::chown(path.c_str(), 0, group), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Opens the test bed and the working folder to uid 65534; false when this test cannot run a
// program as another user (it is not root).
bool OpenToNobody(const std::string& root, const std::string& folder)
{
    if (::geteuid() != 0)
        return false;
    kavelotest::OpenToEveryone(root);
    kavelotest::OpenToEveryone(folder);
    return true;
}

// A run as uid 65534, its home and state in the working folder.
kavelotest::RunOptions AsNobody(const std::string& folder)
{
    kavelotest::RunOptions options;
    options.user = kNobody;
    options.environment = {"HOME=" + folder, "XDG_STATE_HOME=" + folder, "XDG_CONFIG_HOME=" + folder};
    return options;
}

// kavelo run as uid 65534 on the simulated machine whose video nodes the test makes refuse it.
class KaveloNodePermissions : public kavelotest::KaveloTestbed {
protected:
    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!OpenToNobody(bed.rootDir(), folder))
            GTEST_SKIP() << "needs root to run kavelo as another user";
        // The camera the tests leave alone: open to everyone.
        SetNode("/dev/video0", 0666, 0);
    }

    void SetNode(const std::string& node, mode_t mode, gid_t group) { kavelo_udev::SetNode(bed.rootDir(), node, mode, group); }

    kavelotest::RunResult asNobody(const std::vector<std::string>& arguments)
    {
        return kavelo(arguments, AsNobody(folder));
    }
};

TEST_F(KaveloNodePermissions, ANodeThatRefusesTheUserIsNamedWithWhatWouldGiveIt)
{
    struct Case {
        const char* name;
        mode_t mode;
        gid_t group;
        std::vector<std::string> arguments;
        std::vector<std::string> wanted;  // parts of standard error
    };
    const std::vector<Case> cases = {
        {"root's alone, the camera asked for", 0600, 0, {"info", "-c", "1"},
         {"kavelo: no camera matches \"1\" that you may open:\n",
          "  no permission to read and write /dev/video1 (crw------- root:root; you are nobody, uid 65534, in "
          "groups nogroup): root has it\n"}},
        {"group video's, the camera asked for by name", 0660, kVideoGroup, {"info", "-c", "DRO"},
         {"no permission to read and write /dev/video1 (crw-rw---- root:video;",
          "members of group video have it (sudo usermod -aG video nobody, then log in again); root has it"}},
        {"readable by everyone, writable by the group", 0664, kVideoGroup, {"controls", "-c", "1"},
         {"no permission to write /dev/video1 (crw-rw-r-- root:video;"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetNode("/dev/video1", c.mode, c.group);
        const kavelotest::RunResult result = asNobody(c.arguments);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.out, "");
        for (const std::string& part : c.wanted)
            EXPECT_THAT(result.err, HasSubstr(part));
        EXPECT_THAT(result.err, Not(HasSubstr("/dev/video0")));
    }
}

TEST_F(KaveloNodePermissions, EveryRefusingNodeIsNamedAndAnOpenCameraStillWorks)
{
    SetNode("/dev/video1", 0600, 0);
    const kavelotest::RunResult other = asNobody({"info", "-c", "0"});
    EXPECT_EQ(other.status, 0) << other.err;

    SetNode("/dev/video0", 0600, 0);
    const kavelotest::RunResult none = asNobody({"info"});
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_THAT(none.err, HasSubstr("kavelo: no camera found that you may open:\n"
                                    "  no permission to read and write /dev/video0 (crw------- root:root;"));
    EXPECT_THAT(none.err, HasSubstr("\n  no permission to read and write /dev/video1 (crw------- root:root;"));

    // Root is refused nothing: the same machine as root finds both cameras.
    SetNode("/dev/video0", 0660, kVideoGroup);
    SetNode("/dev/video1", 0660, kVideoGroup);
    const kavelotest::RunResult root = kavelo({"info", "-c", "1"});
    EXPECT_EQ(root.status, 0) << root.err;
}

// The library names a node it may not open once, whatever the command and however often it looks
// for cameras, before the program's own message.
TEST_F(KaveloNodePermissions, TheLibraryNamesARefusedNodeOnceAtTheDefaultLevel)
{
    SetNode("/dev/video1", 0600, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"info"}, {"info", "-c", "1"}, {"info", "-c", "0"}, {"controls"}, {"controls", "-c", "1"},
        {"formats", "-c", "1"}, {"get", "Brightness", "-c", "0"}, {"capture", "-c", "1", "-n", "1", "-o", "frame.raw"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(testing::PrintToString(command));
        const kavelotest::RunResult result = asNobody(command);
        size_t lines = 0;
        for (const std::string& line : kavelotest::Lines(result.err))
            lines += line.find("Failed to open /dev/video1") != std::string::npos;
        EXPECT_EQ(lines, 1u) << result.err;
        EXPECT_THAT(result.err, Not(HasSubstr("Failed to open /dev/video0"))) << result.err;
    }
}

TEST_F(KaveloNodePermissions, ListShowsTheCamerasTheUserMayOpenAndWarnsOfTheOthers)
{
    SetNode("/dev/video1", 0600, 0);
    const std::string warning = "kavelo: warning: no permission to read and write /dev/video1 (crw------- root:root; "
                                "you are nobody, uid 65534, in groups nogroup): root has it\n";
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::vector<std::string> arguments = {"list"};
        if (json)
            arguments.push_back("--json");
        const kavelotest::RunResult result = asNobody(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr("/dev/video0"));
        EXPECT_THAT(result.out, Not(HasSubstr("/dev/video1")));
        EXPECT_THAT(result.err, HasSubstr(warning));
        if (json) {
            EXPECT_TRUE(kavelotest::Parse(result.out).IsObject());
        }
    }
    // A user who may open every node gets no warning.
    SetNode("/dev/video1", 0666, 0);
    const kavelotest::RunResult open = asNobody({"list"});
    EXPECT_EQ(open.status, 0) << open.err;
    EXPECT_THAT(open.out, HasSubstr("/dev/video1"));
    EXPECT_THAT(open.err, Not(HasSubstr("warning")));
}

// `firmware bridges` as uid 65534 on the firmware machine, whose FX3 boot loader's usbfs node
// the test makes refuse it: the list still comes, with a warning that names the rules file.
class KaveloBridgePermissions : public kavelotest::FirmwareMachineTestbed {
protected:
    KaveloBridgePermissions() : FirmwareMachineTestbed("kavelo-udev") {}

    void SetUp() override
    {
        FirmwareMachineTestbed::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!OpenToNobody(bed.rootDir(), folder))
            GTEST_SKIP() << "needs root to run kavelo as another user";
    }
};

TEST_F(KaveloBridgePermissions, ABridgeWhoseNodeRefusesTheUserIsListedWithTheRulesFileThatGivesIt)
{
    const std::string node = machine->usbNode(kvtest::SimulatedFirmwareMachine::kFx3Port);
    const std::string fx20 = machine->usbNode(kvtest::SimulatedFirmwareMachine::kFx20Port);
    SetNode(bed.rootDir(), node, 0644, 0);
    SetNode(bed.rootDir(), fx20, 0666, 0);

    const kavelotest::RunResult result = runOnMachine({"firmware", "bridges"}, AsNobody(folder));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr(node));
    EXPECT_THAT(result.err, HasSubstr("kavelo: warning: no permission to write " + node +
                                      " (crw-r--r-- root:root; you are nobody, uid 65534, in groups nogroup): "
                                      "the udev rules file 70-kavelo.rules (installed as "));
    EXPECT_THAT(result.err, HasSubstr("/lib/udev/rules.d/70-kavelo.rules; see the README for loading it) gives the "
                                      "maker's USB bridges to the user at the seat and to group plugdev; root has it"));
    // Only the node that refuses: the FX20's is open to everyone.
    EXPECT_THAT(result.err, Not(HasSubstr(fx20 + " (")));
}

}  // namespace kavelo_udev
}  // namespace
