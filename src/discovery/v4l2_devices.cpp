/*
 * Lists the V4L2 capture devices under /dev. FindCaptureNodes walks the "videoN" entries, opens
 * each node that is not excluded (or reuses the walk's earlier look at it), and keeps the capture
 * nodes. ListDevices sorts them in natural order and groups them by bus info. With a NodeLooks
 * map, several listings in one walk share their capability answers and open descriptors, so each
 * node is opened at most once per walk once its open has succeeded. naturalCompare and
 * IsCodecDevice are also offered to other code.
 */
#include "discovery/v4l2_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "discovery/KvNodeOpenReport.h"
#include "foundation/KvLogger.h"
#include "base/UniqueFd.h"
#include "io/FixedText.h"
#include "io/KvPlatform.h"
#include "io/RetryIoctl.h"

namespace v4l2 {
namespace devices {

namespace {

constexpr const char* kDevDir = "/dev/";
constexpr const char* kVideo4Linux = "/sys/class/video4linux";

// What the look at one capture node learns.
struct NodeInfo {
    std::string path;
    std::string card;
    std::string busInfo;
    std::string driver;
};

// The directory stream is closed on every way out of FindCaptureNodes, including the exceptions it
// throws.
struct DirClose {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirClose>;

UniqueFd OpenNode(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on the device, and O_CLOEXEC keeps the descriptor out
    // of child processes. A failed open gives an invalid UniqueFd.
    return UniqueFd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

uint32_t EffectiveCapabilities(const v4l2_capability& capability)
{
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node; otherwise only the whole
    // device's capabilities are known.
    return (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
}

bool HasVideoCapture(const v4l2_capability& capability)
{
    // Both single-plane and multi-plane capture count.
    return (EffectiveCapabilities(capability) & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

// The "/dev/videoN" nodes, in directory order, that answer as video capture nodes, each opened
// once: its one capability answer gives the card, bus info and driver too.
// Opens the node and asks its capability; false when it cannot be opened (logged).
bool LookAt(const std::string& path, NODE_LOOK& look)
{
    // Shared so copies of the look, in NodeLooks and in the caller's look, all refer to the one
    // open descriptor.
    auto fd = std::make_shared<UniqueFd>(OpenNode(path));
    if (!fd->valid()) {
        // errno still holds the failure of the open here, since nothing else has run since.
        KvNodeOpenReport::Failed(path, errno);
        return false;
    }
    KvNodeOpenReport::Opened(path);
    v4l2_capability capability{};
    // A failed query or a node without capture still returns true. Its look is recorded and not
    // retried in this walk, and its descriptor closes when fd goes out of scope.
    look.capture = RetryIoctl(fd->get(), VIDIOC_QUERYCAP, &capability) == 0 && HasVideoCapture(capability);
    if (look.capture) {
        look.card = FixedFieldText(capability.card);
        look.busInfo = FixedFieldText(capability.bus_info);
        look.driver = FixedFieldText(capability.driver);
        // Only capture nodes keep their descriptor open.
        look.node = std::move(fd);
    }
    return true;
}

std::vector<NodeInfo> FindCaptureNodes(const std::set<std::string>& excluded, NodeLooks* looks)
{
    const std::regex videoName("^video[0-9]+$", std::regex::ECMAScript);
    // Codec nodes are filtered out only on TI J721E boards.
    const bool skipCodecs = GetPlatform() == PLATFORM_TI_J721E;

    DirPtr dir(opendir(kDevDir));
    if (!dir) {
        throw std::runtime_error(std::string("Cannot list ") + kDevDir + " contents!");
    }

    std::vector<NodeInfo> candidates;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!std::regex_match(name, videoName)) {
            continue;
        }
        if (skipCodecs && IsCodecDevice(name)) {
            continue;
        }
        const std::string path = kDevDir + name;
        // Exclusions are matched by full path, such as "/dev/video2".
        if (excluded.count(path) != 0) {
            continue;
        }
        NODE_LOOK look;
        // Without looks, the default iterator is never dereferenced, because the test below checks
        // looks first.
        const auto known = looks ? looks->find(path) : NodeLooks::iterator();
        if (looks && known != looks->end()) {
            look = known->second;
        } else {
            // An open failure is not recorded, so a later listing in the same walk tries the node
            // again.
            if (!LookAt(path, look)) {
                continue;
            }
            if (looks) {
                looks->emplace(path, look);
            }
        }
        if (look.capture) {
            candidates.push_back(NodeInfo{path, look.card, look.busInfo, look.driver});
        }
    }
    return candidates;
}

void ListDevices(std::vector<DEVICE_INFO>& devices, const std::set<std::string>& excluded, NodeLooks* looks)
{
    std::vector<NodeInfo> candidates = FindCaptureNodes(excluded, looks);
    std::sort(candidates.begin(), candidates.end(),
              [](const NodeInfo& a, const NodeInfo& b) { return naturalCompare(a.path, b.path); });

    std::map<std::string, DEVICE_INFO> byBusInfo;
    for (const NodeInfo& info : candidates) {
        // Nodes that report no bus info or no card are dropped.
        if (info.busInfo.empty() || info.card.empty()) {
            continue;
        }
        auto found = byBusInfo.find(info.busInfo);
        if (found == byBusInfo.end()) {
            // The first node in natural order sets the group's card and driver.
            byBusInfo.emplace(info.busInfo, DEVICE_INFO{info.card, info.busInfo, info.driver, {info.path}});
        } else {
            found->second.nodes.push_back(info.path);
        }
    }
    // The map iterates by bus info string, which gives the output its order.
    for (auto& entry : byBusInfo) {
        devices.push_back(std::move(entry.second));
    }
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t DigitRunEnd(const std::string& text, size_t start)
{
    size_t end = start;
    while (end < text.size() && IsDigit(text[end])) {
        ++end;
    }
    return end;
}

}  // namespace

void list(std::vector<DEVICE_INFO>& devices, std::set<std::string> excluded, NodeLooks* looks)
{
    try {
        // Every throw, the failure to open /dev included, happens before anything is appended, so
        // `devices` then stays as it was given.
        ListDevices(devices, excluded, looks);
    } catch (const std::exception& e) {
        KvLogger::error("v4l2 device list error: {}", e.what());
    }
}

bool naturalCompare(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // Digit runs compare by value. "video9" orders before "video10", while a plain string
        // compare would put "video10" first.
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const size_t endA = DigitRunEnd(a, i);
            const size_t endB = DigitRunEnd(b, j);
            // stol throws out_of_range for a run too long for a long. During a listing, list
            // catches it.
            const long numberA = std::stol(a.substr(i, endA - i));
            const long numberB = std::stol(b.substr(j, endB - j));
            if (numberA != numberB) {
                return numberA < numberB;
            }
            // Runs of equal value but different width, such as "07" and "7", compare equal, and
            // the scan moves on.
            i = endA;
            j = endB;
            continue;
        }
        // The signed cast makes bytes above 0x7F order before plain ASCII.
        const auto charA = static_cast<signed char>(a[i]);
        const auto charB = static_cast<signed char>(b[j]);
        if (charA != charB) {
            return charA < charB;
        }
        ++i;
        ++j;
    }
    // When one string runs out, the shorter whole string orders first, so "video1" comes before
    // "video1a".
    return a.size() < b.size();
}

bool IsCodecDevice(const std::string& name)
{
    std::error_code error;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::path(kVideo4Linux) / name / "device", error);
    if (error) {
        // A device link that cannot be resolved counts as no codec, so the node is kept.
        return false;
    }
    const std::string text = resolved.string();
    return text.find("video-decoder") != std::string::npos || text.find("video-encoder") != std::string::npos;
}

}  // namespace devices
}  // namespace v4l2
