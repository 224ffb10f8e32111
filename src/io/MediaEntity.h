// An entity of a media-controller graph: its name, function, device node and pads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/MediaObject.h"
#include "io/v4l2_subdev_compat.h"

namespace libCamera {

class MediaDevice;
class MediaPad;

class MediaEntity : public MediaObject {
public:
    enum class Type : uint32_t {
        Invalid = 0,          // an interface of another kind
        MediaEntity = 1,      // no interface
        V4L2Subdevice = 2,    // MEDIA_INTF_T_V4L_SUBDEV
        V4L2VideoDevice = 3,  // MEDIA_INTF_T_V4L_VIDEO
    };

    // `iface` is the entity's first interface, or null when it has none.
    MediaEntity(MediaDevice* device, const media_v2_entity* entity, const media_v2_interface* iface);

    const std::string& name() const { return m_name; }
    uint32_t function() const { return m_function; }
    Type type() const { return m_type; }
    // Node name relative to "/dev" (video0, v4l-subdev2); empty when there is none.
    const std::string& deviceNode() const { return m_deviceNode; }
    uint32_t deviceMajor() const { return m_major; }
    uint32_t deviceMinor() const { return m_minor; }
    const std::vector<MediaPad*>& pads() const { return m_pads; }
    const std::vector<MediaEntity*>& ancillaryEntities() const { return m_ancillaryEntities; }

    MediaPad* getPadByIndex(unsigned index) const;
    MediaPad* getPadById(unsigned id) const;

    // 0 and the node stored when `path` is readable and writable, else -errno.
    int setDeviceNode(const std::string& path);

    void addPad(MediaPad* pad) { m_pads.push_back(pad); }
    void addAncillaryEntity(MediaEntity* entity) { m_ancillaryEntities.push_back(entity); }

    // Scans "/dev" for the character device with these numbers; the name relative to "/dev"
    // (or the target of the symbolic link that led to it), empty when none matches.
    std::string getDeviceNodeName(unsigned major, unsigned minor) const;

private:
    std::string m_name;
    uint32_t m_function;
    Type m_type;
    std::string m_deviceNode;
    uint32_t m_major;
    uint32_t m_minor;
    std::vector<MediaPad*> m_pads;
    std::vector<MediaEntity*> m_ancillaryEntities;
};

// "Invalid", "MediaEntity", "V4L2Subdevice", "V4L2VideoDevice", "Unknown" for other values.
std::string mediaEntityTypeToString(MediaEntity::Type type);

}  // namespace libCamera
