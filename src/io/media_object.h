// The objects of a media-controller graph: entities, their pads and the links between pads.
// A MediaDevice owns every object; the pointers between them do not own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/v4l2_subdev_compat.h"

namespace libCamera {

class MediaDevice;
class MediaEntity;
class MediaPad;

class MediaObject {
public:
    virtual ~MediaObject() = default;
    MediaObject(const MediaObject&) = delete;
    MediaObject& operator=(const MediaObject&) = delete;

    MediaDevice* device() const { return m_device; }
    uint32_t id() const { return m_id; }

protected:
    MediaObject(MediaDevice* device, uint32_t id) : m_device(device), m_id(id) {}

private:
    MediaDevice* m_device;
    uint32_t m_id;
};

class MediaLink : public MediaObject {
public:
    MediaLink(const media_v2_link* link, MediaPad* source, MediaPad* sink);

    MediaPad* source() const { return m_source; }
    MediaPad* sink() const { return m_sink; }
    uint32_t flags() const { return m_flags; }

    // Sets or clears MEDIA_LNK_FL_ENABLED through the device; the flags change only on success.
    int setEnabled(bool enable);

private:
    MediaPad* m_source;
    MediaPad* m_sink;
    uint32_t m_flags;
};

class MediaPad : public MediaObject {
public:
    MediaPad(const media_v2_pad* pad, MediaEntity* entity);

    uint32_t index() const { return m_index; }
    MediaEntity* entity() const { return m_entity; }
    uint32_t flags() const { return m_flags; }
    const std::vector<MediaLink*>& links() const { return m_links; }

    void addLink(MediaLink* link) { m_links.push_back(link); }

private:
    uint32_t m_index;
    MediaEntity* m_entity;
    uint32_t m_flags;
    std::vector<MediaLink*> m_links;
};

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
