/*
 * Picks the board's camera media device and keeps its populated graph for the enumerators built on
 * it. GetMediaDevice lists the /dev media nodes this process can open read-write and populates
 * each in sorted order. It names each node's kind from its model text, stops at the first usable
 * node, and releases every graph it tried. OpenMediaDevice then rebuilds a graph from the stored
 * mediaInfo.path, so that path must be filled first. The destructor releases whatever graph is
 * still held.
 */
#include "discovery/KvMIPIDeviceEnumerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "foundation/KvLogger.h"
#include "io/KvPlatform.h"
#include "io/MediaEntity.h"

namespace {

constexpr const char* kDevDirectory = "/dev/";
// A populate result equal to this value is logged as a device that is already open rather than as
// an open error.
constexpr int kBusy = -16;

struct ModelText {
    const char* text;
    int32_t type;
};

// Tested in this order; the first text found in the model decides.
constexpr ModelText kModelTexts[] = {
    {"TI-CSI2RX", MEDIA_DEVICE_TI_CSI2RX},
    {"FSL Capture Media Device", MEDIA_DEVICE_NXP_IMX},
    {"NVIDIA Tegra Video Input Device", MEDIA_DEVICE_NVIDIA_JETSON},
    {"ipu6", MEDIA_DEVICE_INTEL_IPU6},
    {"rp1-cfe", MEDIA_DEVICE_RASPBERRY_PI},
    {"unicam", MEDIA_DEVICE_RASPBERRY_PI},
    {"synaptics_isp", MEDIA_DEVICE_SYNAPTICS},
    {"synaptics", MEDIA_DEVICE_SYNAPTICS},
};

// Returns the type of the first table entry whose text occurs anywhere in the model. A model
// holding both "ipu6" and "unicam" gets the Intel type, because that entry comes first.
int32_t TypeFromModel(const std::string& model)
{
    for (const ModelText& entry : kModelTexts) {
        if (model.find(entry.text) != std::string::npos)
            return entry.type;
    }
    return MEDIA_DEVICE_NONE;
}

bool HasContextEntity(const libCamera::MediaDevice& device)
{
    // True when any entity name contains "context"; an empty entity list gives false.
    const auto& entities = device.entities();
    return std::any_of(entities.begin(), entities.end(), [](const libCamera::MediaEntity* entity) {
        return entity->name().find("context") != std::string::npos;
    });
}

// The media nodes under /dev that this process can open read-write, in byte-wise order.
bool ListOpenableMediaNodes(std::vector<std::string>& paths)
{
    DIR* directory = ::opendir(kDevDirectory);
    if (!directory)
        return false;
    // Matches whole names only, such as "media0" or "media12", so entries like "media" or
    // "media0-old" are skipped.
    const std::regex mediaName("^media[0-9]+$", std::regex::ECMAScript);
    while (const dirent* entry = ::readdir(directory)) {
        if (!std::regex_match(entry->d_name, mediaName))
            continue;
        std::string path = std::string(kDevDirectory) + entry->d_name;
        // The node is opened only to test access and is closed at once. A node that cannot be
        // opened is left out; it does not fail the listing.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::close(fd);
        paths.push_back(std::move(path));
    }
    ::closedir(directory);
    // Byte-wise sorting puts "/dev/media10" before "/dev/media2", so the scan order follows the
    // text, not the number.
    std::sort(paths.begin(), paths.end());
    return true;
}

void LogPopulateFailure(const char* function, int line, const std::string& path, int result)
{
    if (result == kBusy)
        KvLogger::debug("[{}][{}] MediaDevice already open: {}", function, line, path);
    else
        KvLogger::debug("[{}][{}] error to open media device at {} : {}", function, line, path, std::strerror(-result));
}

}  // namespace

KvMIPIDeviceEnumerator::~KvMIPIDeviceEnumerator()
{
    if (mediaDevice) {
        mediaDevice->release();
        mediaDevice.reset();
    }
}

int KvMIPIDeviceEnumerator::GetMediaDevice(media_info& info)
{
    std::vector<std::string> paths;
    // A missing /dev directory and an empty listing both give -1 and leave `info` untouched.
    if (!ListOpenableMediaNodes(paths) || paths.empty())
        return -1;

    for (const std::string& path : paths) {
        // Each candidate gets its own temporary graph, which is released on every path out of this
        // loop body, so the search leaves no device held.
        libCamera::MediaDevice device(path);
        const int result = device.populate();
        if (result < 0) {
            LogPopulateFailure("GetMediaDevice", __LINE__, path, result);
            device.release();
            continue;
        }

        const int32_t type = TypeFromModel(device.model());
        if (type == MEDIA_DEVICE_NONE) {
            KvLogger::debug("[{}][{}] Media device model name not match: {}", "GetMediaDevice", __LINE__,
                            device.model());
            device.release();
            continue;
        }
        // On the J721E only the receiver that carries the capture contexts serves the cameras.
        if (type == MEDIA_DEVICE_TI_CSI2RX && GetPlatform() == PLATFORM_TI_J721E && !HasContextEntity(device)) {
            device.release();
            continue;
        }

        // The first node that passes all checks wins. Its graph is released here, and
        // OpenMediaDevice rebuilds it from the stored path.
        info.path = path;
        info.type = type;
        device.release();
        return 0;
    }
    return -1;
}

int KvMIPIDeviceEnumerator::OpenMediaDevice()
{
    // Returns 0 whether or not populate succeeds. On failure the graph is released and mediaDevice
    // is left null, which is how callers see the outcome.
    mediaDevice = std::make_unique<libCamera::MediaDevice>(mediaInfo.path);
    const int result = mediaDevice->populate();
    if (result == 0)
        return 0;

    LogPopulateFailure("OpenMediaDevice", __LINE__, mediaInfo.path, result);
    mediaDevice->release();
    mediaDevice.reset();
    return 0;
}
