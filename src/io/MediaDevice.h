// One media-controller node ("/dev/mediaN") and the graph read from it: entities, pads, links.
// The graph is read once per populate(); the node is written to only by link setup and by the
// sub-device requests. Texts go to the standard output and error streams, not to the logger.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KvTypes.h"
#include "io/MediaEntity.h"
#include "io/MediaLink.h"
#include "io/MediaObject.h"
#include "io/MediaPad.h"
#include "io/v4l2_subdev_compat.h"

namespace libCamera {

class MediaDevice {
public:
    explicit MediaDevice(const std::string& deviceNode);
    // Closes a node left open and destroys the graph.
    ~MediaDevice();
    MediaDevice(const MediaDevice&) = delete;
    MediaDevice& operator=(const MediaDevice&) = delete;

    // Reads the graph: 0, the negative result of open(), or -EINVAL with an empty graph.
    int populate();

    // -EBUSY when already open; else opens the node read-write, 0 or -errno.
    int open();
    int close();
    bool acquire();
    void release();
    // Exclusive, non-blocking advisory lock of the open node.
    bool lock();
    void unlock();

    MediaEntity* getEntityById(int id) const;
    MediaEntity* getEntityByName(const std::string& name) const;
    MediaEntity* getEntityByVideoNode(const int& major, const int& minor) const;

    MediaLink* link(const MediaPad* source, const MediaPad* sink) const;
    MediaLink* link(const MediaEntity* source, unsigned sourceIndex, const MediaEntity* sink, unsigned sinkIndex) const;
    MediaLink* link(const std::string& sourceName, unsigned sourceIndex, const std::string& sinkName,
                    unsigned sinkIndex) const;

    // Disables every mutable link that leaves a source pad; stops at the first failure.
    int disableLinks();
    // MEDIA_IOC_SETUP_LINK on the open node: 0 or -errno.
    int setupLink(const MediaLink* link, unsigned flags);

    // Steps of populate().
    MediaObject* object(unsigned id) const;
    // Takes the object; false (and the object is destroyed) when its id is already present.
    bool addObject(std::unique_ptr<MediaObject> object);
    void clear();
    bool populateEntities(const media_v2_topology& topology);
    bool populatePads(const media_v2_topology& topology);
    bool populateLinks(const media_v2_topology& topology);
    const media_v2_interface* findInterface(const media_v2_topology& topology, unsigned entityId) const;

    // ---- Sub-device requests (each opens "/dev/" + the entity's node and closes it again) ----

    int v4l2_subdev_get_format(MediaEntity* entity, v4l2_mbus_framefmt* format, unsigned pad, unsigned stream,
                               v4l2_subdev_format_whence which);
    int v4l2_subdev_set_format(MediaEntity* entity, KvFormat format, unsigned pad, unsigned stream,
                               v4l2_subdev_format_whence which);
    // The active routing table: 0 with the routes (none when the sub-device has none), or a
    // negative result with `routes` empty.
    int v4l2_subdev_get_routing(MediaEntity* entity, std::vector<v4l2_subdev_route>& routes);

    // Video node path -> its video entity, for the paths that belong to one.
    std::unordered_map<std::string, MediaEntity*> getEntityByVideoNodes(const std::set<std::string>& nodes);

    // ---- Walks towards the sensor; `pattern` is an ECMAScript expression searched in names ----

    // The first matching entity upstream of `entity` by links, or -1.
    int getSensorEntityIdxByEntity(const std::string& pattern, MediaEntity* entity);
    // The first matching entity upstream of `entity` by links and routing tables, or -1.
    int getSendorEntityIdByRoute(const std::string& pattern, MediaEntity* entity);
    // Sets `format` on the routed pads from `entity` up to the sensor: 0, or -1 on a failure.
    int setFormatbyEntityID(const std::string& pattern, MediaEntity* entity, KvFormat format);

    int getSensorEntityIdxByEntityHelper(const std::string& pattern, MediaEntity* entity);
    int getSendorEntityIdByRouteHelper(const std::string& pattern, MediaEntity* entity, unsigned padId, int stream);
    int setFormatbyEntityIDHelper(const std::string& pattern, MediaEntity* entity, unsigned padId, int stream,
                                  KvFormat format);

    const std::string& driver() const { return m_driver; }
    const std::string& deviceNode() const { return m_deviceNode; }
    const std::string& model() const { return m_model; }
    uint32_t version() const { return m_version; }
    uint32_t hwRevision() const { return m_hwRevision; }
    bool isValid() const { return m_valid; }
    const std::vector<MediaEntity*>& entities() const { return m_entities; }

private:
    // Marks the entity as visited by the current walk; false when it already was.
    bool markVisited(const MediaEntity* entity);
    // Starts a walk along routes from `entity`: the source pad of the first link of its first pad
    // with links, or none (the entity is marked visited).
    MediaPad* startRouteWalk(MediaEntity* entity);
    int setFormatAlongRoutes(const std::string& pattern, MediaEntity* entity, unsigned padId, int stream,
                             KvFormat format, bool& failed);
    int readTopology(media_v2_topology& topology, std::vector<media_v2_entity>& entities,
                     std::vector<media_v2_interface>& interfaces, std::vector<media_v2_pad>& pads,
                     std::vector<media_v2_link>& links);

    std::unordered_set<uint32_t> m_walkMarks;
    std::string m_driver;
    std::string m_deviceNode;
    std::string m_model;
    uint32_t m_version = 0;
    uint32_t m_hwRevision = 0;
    int m_fd = -1;
    bool m_valid = false;
    bool m_acquired = false;
    std::map<uint32_t, std::unique_ptr<MediaObject>> m_objects;
    std::vector<MediaEntity*> m_entities;
};

// The device numbers of a character device (links followed): 0, or -1 after a message on the
// standard error stream.
int get_char_device(const char* path, unsigned* major, unsigned* minor);

}  // namespace libCamera
