/*
 * Builds the entities of a media-controller graph from the kernel's entity and interface records.
 * Each entity is classified by its interface kind. For V4L2 video and subdevice interfaces, its
 * device node is found by scanning /dev for the character device with the interface's major and
 * minor numbers. Pads are looked up by index or by id, in the order addPad added them.
 * setDeviceNode can later replace the found node with a given path, once the process may read and
 * write it.
 */
#include "io/MediaEntity.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include "io/FixedText.h"
#include "io/MediaPad.h"

namespace libCamera {

namespace {

constexpr const char* kDevDirectory = "/dev";

// Deleter of DirHandle, so the directory opened by getDeviceNodeName is closed on every return,
// including the one that leaves through the catch.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The target of a symbolic link, or an empty text when it cannot be read.
std::string readLinkTarget(const std::string& path)
{
    char buffer[PATH_MAX];
    ssize_t length = readlink(path.c_str(), buffer, sizeof(buffer));
    // A length equal to the buffer size may be a cut-off target, since readlink neither adds a
    // terminator nor reports truncation, so it is treated as unreadable like an error.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer))
        return {};
    return std::string(buffer, static_cast<size_t>(length));
}

// Whether the directory entry `name` is, or leads to, the node (major, minor); `name` becomes
// the link target when the entry is a symbolic link whose target could be read.
bool entryMatches(std::string& name, unsigned major, unsigned minor)
{
    std::string path = std::string(kDevDirectory) + "/" + name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return false;
    // Only character devices and symbolic links go on; directories and regular files under /dev
    // are skipped here.
    if (!S_ISCHR(info.st_mode) && !S_ISLNK(info.st_mode))
        return false;
    if (S_ISLNK(info.st_mode)) {
        std::string target = readLinkTarget(path);
        if (!target.empty()) {
            name = target;
            path = std::string(kDevDirectory) + "/" + target;
        }
    }
    // stat follows the link, so a link whose target could not be read is still compared by the
    // node it resolves to, while name keeps the entry's own name.
    if (stat(path.c_str(), &info) != 0)
        return false;
    return ::major(info.st_rdev) == major && ::minor(info.st_rdev) == minor;
}

}  // namespace

MediaEntity::MediaEntity(MediaDevice* device, const media_v2_entity* entity, const media_v2_interface* iface)
    : MediaObject(device, entity->id),
      m_name(FixedFieldText(entity->name)),
      m_function(entity->function),
      m_type(Type::MediaEntity),
      m_major(0),
      m_minor(0)
{
    // An entity without an interface keeps Type::MediaEntity, numbers 0 and an empty node.
    if (!iface)
        return;

    switch (iface->intf_type) {
    case MEDIA_INTF_T_V4L_VIDEO:
        m_type = Type::V4L2VideoDevice;
        break;
    case MEDIA_INTF_T_V4L_SUBDEV:
        m_type = Type::V4L2Subdevice;
        break;
    // Any other interface kind is Invalid and skips the /dev scan, leaving numbers 0 and no node.
    default:
        m_type = Type::Invalid;
        return;
    }

    m_major = iface->devnode.major;
    m_minor = iface->devnode.minor;
    m_deviceNode = getDeviceNodeName(m_major, m_minor);
}

MediaPad* MediaEntity::getPadByIndex(unsigned index) const
{
    // Linear scan in insertion order; the first pad with that index is returned.
    for (MediaPad* pad : m_pads) {
        if (pad->index() == index)
            return pad;
    }
    return nullptr;
}

MediaPad* MediaEntity::getPadById(unsigned id) const
{
    for (MediaPad* pad : m_pads) {
        if (pad->id() == id)
            return pad;
    }
    return nullptr;
}

int MediaEntity::setDeviceNode(const std::string& path)
{
    // On failure the old node is kept and access's errno is returned negated, e.g. -EACCES for a
    // node the process may not write.
    if (access(path.c_str(), R_OK | W_OK) < 0)
        return -errno;
    m_deviceNode = path;
    return 0;
}

std::string MediaEntity::getDeviceNodeName(unsigned major, unsigned minor) const
{
    DirHandle dir(opendir(kDevDirectory));
    if (!dir) {
        int error = errno;
        std::cerr << "Failed to open directory: " << strerror(error) << std::endl;
        return {};
    }

    try {
        // Entries come in readdir order, so when several names lead to the same numbers the first
        // one found wins; "." and ".." are directories and fail the mode check.
        while (struct dirent* entry = readdir(dir.get())) {
            std::string name = entry->d_name;
            if (entryMatches(name, major, minor))
                return name;
        }
    } catch (const std::exception& e) {
        std::cerr << "Exception while processing: " << e.what() << std::endl;
    }
    return {};
}

std::string mediaEntityTypeToString(MediaEntity::Type type)
{
    switch (type) {
    case MediaEntity::Type::Invalid:
        return "Invalid";
    case MediaEntity::Type::MediaEntity:
        return "MediaEntity";
    case MediaEntity::Type::V4L2Subdevice:
        return "V4L2Subdevice";
    case MediaEntity::Type::V4L2VideoDevice:
        return "V4L2VideoDevice";
    }
    // Reached only for a value outside the four enumerators, e.g. a Type cast from 7.
    return "Unknown";
}

}  // namespace libCamera
