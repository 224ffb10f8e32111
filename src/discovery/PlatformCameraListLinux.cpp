/*
 * Builds and keeps the Linux camera list. Each discovery pass lists the V4L2 capture nodes once,
 * turns UVC nodes into USB records, and hands the nodes of other drivers to a MIPI enumeration
 * that runs in full only once per list. Records live in cameraCache. walkLooks holds what the
 * latest walk learned of each node, open descriptors included; the MIPI enumerators share it
 * through ShareLooks, and callers take descriptors from it with TakeVideoNode. mipiDevices,
 * departedDevices and returnedNodes match MIPI nodes to their sysfs devices, so a forgotten MIPI
 * camera whose device comes back is enumerated again on its own. The constructor's scan can be
 * taken once with TakeFirstScan, and any rescan or forget cancels it.
 */
#include "discovery/PlatformCameraListLinux.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <system_error>

#include "discovery/KvMIPIEnumeratorLibcam.h"
#include "discovery/ProductType.h"
#include "discovery/v4l2_devices.h"
#include "foundation/KvLogger.h"
#include "io/GstPtr.h"

namespace {

// AutoLinkDisabled reads this variable. Only the exact value "0" turns the libcamera pass off; an
// unset variable or any other value leaves it on.
constexpr const char* kAutoLinkVariable = "KAVELOSDK_ENABLE_LIBCAMERASRC_AUTO_LINK";
// MakeUsbRecord appends the node number to this prefix, so "/dev/video3" becomes
// "/sys/class/video4linux/video3".
constexpr const char* kVideo4LinuxNode = "/sys/class/video4linux/video";
constexpr const char* kVideo4LinuxClass = "/sys/class/video4linux/";

// USB product IDs whose interface name says more than the card name.
constexpr uint16_t kNamedInterfaceProducts[] = {0x00E1, 0x9708};

// Reads the first line of a file, without its line end; false when the file cannot be opened.
bool ReadFirstLine(const std::string& path, std::string& line)
{
    std::ifstream file(path);
    if (!file.is_open()) {
        return false;
    }
    // The line is cleared only after the file has opened. A failed open leaves the caller's text
    // as it was, and an empty file gives an empty line and true.
    line.clear();
    std::getline(file, line);
    return true;
}

// A USB ID attribute ("04b4"): 0 when the file cannot be opened; throws when it holds no number.
uint16_t ReadUsbId(const std::string& path)
{
    std::string line;
    if (!ReadFirstLine(path, line)) {
        return 0;
    }
    // Base 16, so "04b4" gives 0x04B4 (1204). stoi stops at the first character that is not
    // hexadecimal. The mask keeps the low 16 bits of any wider value.
    return static_cast<uint16_t>(std::stoi(line, nullptr, 16) & 0xFFFF);
}

// The number in a node path (3 for /dev/video3), 0 when it has none; throws when out of range.
int32_t NodeIndex(const std::string& node)
{
    // Built once. The first run of digits anywhere in the path is used, so "/dev/video3" gives 3.
    static const std::regex digits("[0-9]+", std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_search(node, match, digits)) {
        return 0;
    }
    return std::stoi(match.str(), nullptr, 10);
}

// The sysfs directory of the node's USB device; else the bus info; else the path as given.
std::string LocationPath(const std::string& usbDevicePath, const std::string& busInfo)
{
    std::error_code error;
    // Resolves the "device/.." link chain to a real directory. The error_code overload reports
    // failure instead of throwing.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(usbDevicePath, error);
    if (!error && !resolved.empty()) {
        return resolved.string();
    }
    return busInfo.empty() ? usbDevicePath : busInfo;
}

// The sysfs device of a video node ("/sys/devices/platform/vivid.0" for /dev/video0): the device
// that stays when its driver lets go and binds again, whatever node it then gets. Empty when the
// node has none.
std::string NodeDevice(const std::string& node)
{
    // Only the file name counts: "/dev/video0" becomes "video0", then
    // "/sys/class/video4linux/video0/device".
    const std::string name = std::filesystem::path(node).filename().string();
    std::error_code error;
    const std::filesystem::path device =
        std::filesystem::canonical(std::string(kVideo4LinuxClass) + name + "/device", error);
    return error ? std::string() : device.string();
}

bool AutoLinkDisabled()
{
    const char* value = std::getenv(kAutoLinkVariable);
    return value != nullptr && std::strcmp(value, "0") == 0;
}

}  // namespace

PlatformCameraListLinux::PlatformCameraListLinux(const ConfigMap& map) : productMap(map)
{
    // CheckLibcamera also initializes GStreamer, before any enumeration runs.
    libcameraAvailable = CheckLibcamera();
    mipiEnumerator = std::make_unique<KvMIPIEnumeratorV4L2>(productMap);
    // The first scan can be taken only when this pass returned 0; a pass cut short by an exception
    // cannot.
    firstScanUntaken = GetVideoDevices(cameraCache) == 0;
}

PlatformCameraListLinux::~PlatformCameraListLinux() = default;

bool PlatformCameraListLinux::TakeFirstScan(std::vector<cameraInfo>& cameras)
{
    if (!firstScanUntaken)
        return false;
    // Cleared before the copy, so a second call returns false and leaves `cameras` alone.
    firstScanUntaken = false;
    // The scan put the USB records first; a rescan would put them after the MIPI ones.
    std::stable_partition(cameraCache.begin(), cameraCache.end(),
                          [](const cameraInfo& camera) { return camera.interfaceType != INTERFACE_USB; });
    cameras = cameraCache;
    return true;
}

int PlatformCameraListLinux::EnumPlatformCameraDevices(std::vector<cameraInfo>& cameras)
{
    firstScanUntaken = false;
    // The order matters. Old USB records go first, and the scan appends fresh ones.
    // ForgetDepartedNodes runs before the scan so departedDevices already names a vanished device
    // when GetUsbDevices checks new nodes against it.
    ClearUVCDevices(cameraCache);
    ForgetDepartedNodes();
    GetVideoDevices(cameraCache);
    cameras = cameraCache;
    return 0;
}

void PlatformCameraListLinux::ForgetVideoNode(const std::string& node)
{
    firstScanUntaken = false;
    const auto mipi = mipiDevices.find(node);
    if (mipi != mipiDevices.end()) {
        // A node that had no sysfs device when it was noted is not recorded as departed, so no
        // later node can count as its return.
        if (!mipi->second.empty())
            departedDevices.insert(mipi->second);
        mipiDevices.erase(mipi);
    }
    // Dropping the node from nonUvcNodes removes it from the exclusions of the next listing, so it
    // is looked at again.
    nonUvcNodes.erase(node);
    returnedNodes.erase(node);
    // Removes every record on this node, whether USB or MIPI.
    cameraCache.erase(std::remove_if(cameraCache.begin(), cameraCache.end(),
                                     [&node](const cameraInfo& camera) { return camera.videoNode == node; }),
                      cameraCache.end());
}

void PlatformCameraListLinux::ForgetDepartedNodes()
{
    // The nodes are gathered first because ForgetVideoNode erases from mipiDevices, which would
    // break the loop over it.
    std::vector<std::string> departed;
    for (const auto& [node, device] : mipiDevices) {
        // The node's current device is empty when the node left sysfs, and different when the name
        // now belongs to another device; either case counts as departed.
        if (!device.empty() && NodeDevice(node) != device)
            departed.push_back(node);
    }
    for (const std::string& node : departed)
        ForgetVideoNode(node);
}

std::shared_ptr<UniqueFd> PlatformCameraListLinux::TakeVideoNode(const std::string& node)
{
    // Null for a node the latest walk did not look at. Moving out empties the entry, so a second
    // take of the same node also returns null.
    const auto look = walkLooks.find(node);
    if (look == walkLooks.end())
        return nullptr;
    return std::move(look->second.node);
}

void PlatformCameraListLinux::LetGoOfNodes()
{
    // Drops the walk's share of each open descriptor; descriptors already taken stay open with
    // whoever took them.
    walkLooks.clear();
}

int PlatformCameraListLinux::GetVideoDevices(std::vector<cameraInfo>& cameras)
{
    // One walk: the USB scan and the MIPI enumeration share what each node answered.
    walkLooks.clear();
    // Exceptions from the USB scan (a malformed sysfs number) or from the MIPI steps end up here.
    // Records appended before the throw stay in `cameras`.
    try {
        GetUsbDevices(cameras);
        // The full MIPI pass waits until some listing has seen a capture node of a driver other
        // than UVC. After it, only returned nodes are enumerated.
        if (!mipiEnumerated && hasNonUvcNodes) {
            RunMipiPass(cameras);
            // Runs after each MIPI step so every new MIPI record gets its sysfs device noted.
            NoteMipiDevices(cameras);
        } else if (mipiEnumerated && !returnedNodes.empty()) {
            EnumerateReturnedNodes(cameras);
            NoteMipiDevices(cameras);
        }
        return 0;
    } catch (const std::exception& e) {
        KvLogger::error("GetVideoDevices error: {}", e.what());
        return -1;
    }
}

void PlatformCameraListLinux::RunMipiPass(std::vector<cameraInfo>& cameras)
{
    // The libcamera pass goes first and appends to the same vector, ahead of the V4L2 enumeration.
    if (!AutoLinkDisabled() && libcameraAvailable) {
        auto libcam = std::make_unique<KvMIPIEnumeratorLibcam>();
        libcam->Enumerate(cameras);
    }
    if (mipiEnumerator) {
        // The walk's looks are lent for this call only, so the enumerator reuses nodes the USB
        // scan already opened.
        mipiEnumerator->ShareLooks(&walkLooks);
        mipiEnumerator->Enumerate(cameras);
        mipiEnumerator->ShareLooks(nullptr);
    }
    // Set only after both enumerations return, so a throw leaves it false and the next pass tries
    // the full MIPI pass again.
    mipiEnumerated = true;
}

void PlatformCameraListLinux::EnumerateReturnedNodes(std::vector<cameraInfo>& cameras)
{
    std::set<std::string> seenBefore;
    // Both are std::set, so they are sorted as set_difference needs. For example, nonUvcNodes
    // {/dev/video0, /dev/video2} minus returnedNodes {/dev/video2} gives {/dev/video0}, so only
    // /dev/video2 is enumerated.
    std::set_difference(nonUvcNodes.begin(), nonUvcNodes.end(), returnedNodes.begin(), returnedNodes.end(),
                        std::inserter(seenBefore, seenBefore.end()));
    for (const std::string& node : returnedNodes)
        departedDevices.erase(NodeDevice(node));
    returnedNodes.clear();
    // A local enumerator, so LeaveOut affects this call only and not the member enumerator.
    KvMIPIEnumeratorV4L2 enumerator(productMap);
    enumerator.LeaveOut(seenBefore);
    enumerator.ShareLooks(&walkLooks);
    std::vector<cameraInfo> back;
    enumerator.Enumerate(back);
    // The returned records go before the first USB record, or at the end when there is none.
    const auto firstUsb = std::find_if(cameras.begin(), cameras.end(),
                                       [](const cameraInfo& camera) { return camera.interfaceType == INTERFACE_USB; });
    cameras.insert(firstUsb, back.begin(), back.end());
}

int PlatformCameraListLinux::GetUsbDevices(std::vector<cameraInfo>& cameras)
{
    std::vector<v4l2::devices::DEVICE_INFO> devices;
    // nonUvcNodes acts as the exclusion set, so nodes of other drivers seen before are not opened
    // again. A forgotten node comes back into view because ForgetVideoNode removed it from this
    // set.
    v4l2::devices::list(devices, nonUvcNodes, &walkLooks);

    for (const auto& device : devices) {
        // Any driver name containing "uvc" counts as UVC.
        if (device.driver.find("uvc") == std::string::npos) {
            hasNonUvcNodes = true;
            nonUvcNodes.insert(device.nodes.begin(), device.nodes.end());
            NoteReturnedNodes(device.nodes);
            continue;
        }
        for (const std::string& node : device.nodes) {
            // One record per capture node, so a device with several capture nodes gives several
            // records that share card and bus info.
            cameras.push_back(MakeUsbRecord(node, device.card, device.busInfo));
        }
    }
    return 0;
}

cameraInfo PlatformCameraListLinux::MakeUsbRecord(const std::string& node, const std::string& card,
                                                  const std::string& busInfo) const
{
    cameraInfo record;
    record.index = NodeIndex(node);
    // Rebuilds the sysfs node path from the parsed number rather than from the node's file name.
    const std::string sysfsNode = kVideo4LinuxNode + std::to_string(static_cast<uint32_t>(record.index));

    record.cardName = card;
    record.productName = card;
    record.videoNode = node;
    record.interfaceType = INTERFACE_USB;
    // "device/.." is the parent of the node's device directory. Its serial, idVendor and idProduct
    // files are read below.
    record.locationPath = LocationPath(sysfsNode + "/device/..", busInfo);
    // The product type is worked out from the card name, before any interface name can replace
    // productName.
    record.productType = GetProductTypeByDeviceName(record.productName, productMap);

    const std::string usbDevice = sysfsNode + "/device/../";
    std::string serial;
    if (ReadFirstLine(usbDevice + "serial", serial)) {
        record.serialNumber = serial;
    }
    record.vendorId = ReadUsbId(usbDevice + "idVendor");
    record.productId = ReadUsbId(usbDevice + "idProduct");

    const auto* named = std::find(std::begin(kNamedInterfaceProducts), std::end(kNamedInterfaceProducts),
                                  record.productId);
    std::string interfaceName;
    // The interface name replaces the product name only for the listed product IDs, and only when
    // its first line is not empty.
    if (named != std::end(kNamedInterfaceProducts) && ReadFirstLine(sysfsNode + "/device/interface", interfaceName) &&
        !interfaceName.empty()) {
        record.productName = interfaceName;
    }
    return record;
}

void PlatformCameraListLinux::NoteReturnedNodes(const std::vector<std::string>& nodes)
{
    // When nothing has departed, nothing can return, so the sysfs lookups are skipped.
    if (departedDevices.empty())
        return;
    for (const std::string& node : nodes) {
        if (departedDevices.count(NodeDevice(node)) != 0)
            returnedNodes.insert(node);
    }
}

void PlatformCameraListLinux::NoteMipiDevices(const std::vector<cameraInfo>& cameras)
{
    for (const cameraInfo& camera : cameras) {
        // Only a node not yet noted is added. The device recorded first stays the one
        // ForgetDepartedNodes compares against.
        if (camera.interfaceType != INTERFACE_USB && mipiDevices.count(camera.videoNode) == 0)
            mipiDevices.emplace(camera.videoNode, NodeDevice(camera.videoNode));
    }
}

void PlatformCameraListLinux::ClearUVCDevices(std::vector<cameraInfo>& cameras)
{
    cameras.erase(std::remove_if(cameras.begin(), cameras.end(),
                                 [](const cameraInfo& camera) { return camera.interfaceType == INTERFACE_USB; }),
                  cameras.end());
}

bool PlatformCameraListLinux::CheckLibcamera()
{
    gst_init(nullptr, nullptr);
    kvgst::ElementPtr element = kvgst::Adopt(gst_element_factory_make("libcamerasrc", nullptr));
    if (element) {
        // The element exists only as a probe and is released at once.
        element.reset();
        KvLogger::debug("[{}][{}] libcamerasrc is available", "CheckLibcamera", __LINE__);
        return true;
    }
    KvLogger::debug("[{}][{}] libcamerasrc GStreamer element not available", "CheckLibcamera", __LINE__);
    return false;
}
