/*
 * Finds and opens the media device of the camera front end. The /dev/mediaN nodes that open
 * read-write are populated in sorted order, and the first whose model names a known front end is
 * kept as mediaDevice. A Raspberry Pi front end holding a "qapu" entity also needs a second media
 * node with a camera entity, kept as rpiMediaDevice. GetValidEntity runs this search and copies
 * the entity names of both devices. Each search first releases both devices held before, and so
 * does the destructor.
 */
#include "discovery/KvRouteConfig.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <regex>
#include <system_error>

#include "foundation/KvLogger.h"
#include "base/UniqueFd.h"
#include "io/FixedText.h"
#include "io/KvPlatform.h"

namespace {

constexpr const char* kDevDirectory = "/dev/";
// A media node reporting more entities than this is taken as unreadable.
constexpr uint32_t kMaxTopologyEntities = 65536;

bool Contains(const std::string& text, const char* needle)
{
    return text.find(needle) != std::string::npos;
}

bool ContainsAny(const std::string& text, std::initializer_list<const char*> needles)
{
    return std::any_of(needles.begin(), needles.end(), [&text](const char* needle) { return Contains(text, needle); });
}

// The pattern is compiled once; "media0" and "media12" match, while "media" and "media0x" do not.
bool IsMediaNodeName(const std::string& name)
{
    static const std::regex pattern("^media[0-9]+$");
    return std::regex_match(name, pattern);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The "/dev/mediaN" paths in directory order; false when the directory can't be read.
bool ListMediaNodes(std::vector<std::string>& paths)
{
    DirPtr dir(opendir(kDevDirectory));
    if (!dir)
        return false;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (IsMediaNodeName(name))
            paths.push_back(kDevDirectory + name);
    }
    return true;
}

// Only tests whether an O_RDWR open succeeds; the descriptor is held by a temporary UniqueFd.
bool OpensReadWrite(const std::string& path)
{
    return UniqueFd(::open(path.c_str(), O_RDWR)).valid();
}

bool HasEntityNamed(const libCamera::MediaDevice& device, const char* part)
{
    const auto& entities = device.entities();
    return std::any_of(entities.begin(), entities.end(),
                       [part](const libCamera::MediaEntity* entity) { return Contains(entity->name(), part); });
}

std::string EntityName(const media_v2_entity& entity)
{
    return FixedFieldText(entity.name);
}

}  // namespace

KvRouteConfig::KvRouteConfig() = default;

KvRouteConfig::~KvRouteConfig()
{
    Drop(mediaDevice);
    Drop(rpiMediaDevice);
}

// Calls release() before the device is destroyed; does nothing when the pointer is empty.
void KvRouteConfig::Drop(std::unique_ptr<libCamera::MediaDevice>& device)
{
    if (device) {
        device->release();
        device.reset();
    }
}

// result is a negative errno: -EBUSY is reported as a node already open, and any other value is
// negated to get its message. Both go to debug level.
void KvRouteConfig::LogPopulateFailure(const char* operation, int line, const std::string& path, int result)
{
    if (result == -EBUSY) {
        KvLogger::debug("[{}][{}] MediaDevice already open: {}", operation, line, path);
    } else {
        KvLogger::debug("[{}][{}] error to open media device at {} : {}", operation, line, path,
                        std::generic_category().message(-result));
    }
}

// Plain substring tests, so a model string only needs to contain one of the names.
bool KvRouteConfig::IsCameraFrontEnd(const std::string& model)
{
    return ContainsAny(model, {"TI-CSI2RX", "FSL Capture Media Device", "NVIDIA Tegra Video Input Device", "ipu6"});
}

bool KvRouteConfig::IsRaspberryPiFrontEnd(const std::string& model)
{
    return ContainsAny(model, {"rp1-cfe", "unicam"});
}

bool KvRouteConfig::IsSynapticsFrontEnd(const std::string& model)
{
    return ContainsAny(model, {"synaptics_isp", "synaptics"});
}

// 0 when a front end was kept in mediaDevice, or CreateRPiMedia's result on a Raspberry Pi. -1
// when /dev cannot be read or no node matches, and mediaDevice is then empty.
int KvRouteConfig::CreateMediaDevice()
{
    Drop(mediaDevice);
    Drop(rpiMediaDevice);

    std::vector<std::string> paths;
    if (!ListMediaNodes(paths))
        return -1;
    // Nodes that cannot be opened read-write are dropped before they are sorted and populated.
    paths.erase(std::remove_if(paths.begin(), paths.end(), [](const std::string& path) { return !OpensReadWrite(path); }),
                paths.end());
    // Byte-wise text order: /dev/media10 comes before /dev/media2.
    std::sort(paths.begin(), paths.end());

    for (const std::string& path : paths) {
        mediaDevice = std::make_unique<libCamera::MediaDevice>(path);
        // Cleared for every candidate node.
        isRaspberryPi = false;
        const int result = mediaDevice->populate();
        // A node that fails to populate is logged and skipped, and the next node is tried.
        if (result != 0) {
            LogPopulateFailure("CreateMediaDevice", __LINE__, path, result);
            Drop(mediaDevice);
            continue;
        }

        const std::string& model = mediaDevice->model();
        if (IsCameraFrontEnd(model))
            return 0;
        if (IsRaspberryPiFrontEnd(model)) {
            // A Raspberry Pi front end without a "qapu" entity is released and the search goes on.
            if (HasEntityNamed(*mediaDevice, "qapu"))
                return CreateRPiMedia();
        } else if (IsSynapticsFrontEnd(model)) {
            return 0;
        }
        // A model of no known family is released, so no device stays held for it.
        Drop(mediaDevice);
    }
    return -1;
}

// Scans the other media nodes in directory order, skipping the front end's own node. The result is
// 0 even when no camera node was found. A node that does not open ends the scan with -1, keeping
// any rpiMediaDevice already set.
int KvRouteConfig::CreateRPiMedia()
{
    const int platform = GetPlatform();
    DirPtr dir(opendir(kDevDirectory));
    if (!dir)
        return -1;

    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!IsMediaNodeName(name))
            continue;
        const std::string path = kDevDirectory + name;
        if (mediaDevice && path == mediaDevice->deviceNode())
            continue;
        UniqueFd fd(::open(path.c_str(), O_RDWR));
        if (!fd)
            return -1;
        ScanRPiNode(path, platform, fd.get());
    }
    return 0;
}

// Uses MEDIA_IOC_G_TOPOLOGY twice: first with no arrays, to learn the entity count, then with an
// entity array of that size.
void KvRouteConfig::ScanRPiNode(const std::string& path, int platform, int fd)
{
    media_v2_topology topology;
    std::memset(&topology, 0, sizeof(topology));
    if (ioctl(fd, MEDIA_IOC_G_TOPOLOGY, &topology) < 0)
        return;
    if (topology.num_entities == 0) {
        std::memset(&topology, 0, sizeof(topology));
        (void)ioctl(fd, MEDIA_IOC_G_TOPOLOGY, &topology);
        return;
    }
    if (topology.num_entities > kMaxTopologyEntities)
        return;

    // The array is sized by the first count and zeroed before the kernel fills it.
    std::vector<media_v2_entity> entities(topology.num_entities);
    std::memset(entities.data(), 0, entities.size() * sizeof(media_v2_entity));
    std::memset(&topology, 0, sizeof(topology));
    // The struct is cleared again, so only the entity array is requested; the other array pointers
    // stay zero.
    topology.num_entities = static_cast<uint32_t>(entities.size());
    topology.ptr_entities = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(entities.data()));
    if (ioctl(fd, MEDIA_IOC_G_TOPOLOGY, &topology) < 0)
        return;

    // Never read past the array, whatever count comes back.
    const size_t count = std::min<size_t>(topology.num_entities, entities.size());
    for (size_t i = 0; i < count; ++i) {
        // The first device that populates ends the search. Later nodes still query their topology
        // but return at their first entity.
        if (rpiMediaDevice)
            return;
        const std::string name = EntityName(entities[i]);
        // On a Raspberry Pi 4 a "unicam-image" entity counts as a camera; on every platform any
        // "qapu" entity does.
        const bool camera = (platform == PLATFORM_RPI4 && Contains(name, "unicam-image")) || Contains(name, "qapu");
        if (!camera)
            continue;
        rpiMediaDevice = std::make_unique<libCamera::MediaDevice>(path);
        const int result = rpiMediaDevice->populate();
        // A failed populate drops the device, so the next matching entity or node is tried.
        if (result != 0) {
            LogPopulateFailure("CreateRPiMedia", __LINE__, path, result);
            Drop(rpiMediaDevice);
        }
    }
}

int KvRouteConfig::GetValidEntity()
{
    if (CreateMediaDevice() != 0) {
        KvLogger::error("[{}][{}] Failed to create MediaDevice", "GetValidEntity", __LINE__);
        return -1;
    }

    // Both name lists are cleared only after a successful search, so after a failure they keep the
    // names of the last success.
    entityNames.clear();
    rpiEntityNames.clear();
    for (const libCamera::MediaEntity* entity : mediaDevice->entities())
        entityNames.push_back(entity->name());

    if (rpiMediaDevice) {
        KvLogger::debug("[{}][{}] MediaDevice: {}", "GetValidEntity", __LINE__, rpiMediaDevice->deviceNode());
        for (const libCamera::MediaEntity* entity : rpiMediaDevice->entities()) {
            rpiEntityNames.push_back(entity->name());
            KvLogger::debug("[{}][{}] Entity: {}", "GetValidEntity", __LINE__, entity->name());
        }
    }
    return 0;
}
