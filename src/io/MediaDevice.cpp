/*
 * Reads the graph of one media-controller node into objects and answers lookups and link requests
 * on it. populate() opens the node, reads its device info and then the topology arrays through
 * readTopology. populateEntities, populatePads and populateLinks then build objects from those
 * arrays, in that order, because pads look up their entity by id and links look up their pads or
 * entities. Every object is owned by m_objects under its id, and m_entities keeps the entities in
 * the order the kernel listed them. The node is closed again before populate() returns, so
 * setupLink and lock need it opened again by open() or acquire().
 */
#include "io/MediaDevice.h"

#include "io/FixedText.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace libCamera {

namespace {

// A graph that keeps changing between two reads is given up after this many reads.
constexpr int kMaxTopologyPasses = 32;
// Stands for no earlier read, so the count-only pass is never compared with a version.
constexpr uint64_t kNoTopologyVersion = ~uint64_t(0);

// Turns a 64-bit pointer field of media_v2_topology back into a typed array.
template <typename T>
const T* topologyArray(uint64_t pointer)
{
    return reinterpret_cast<const T*>(static_cast<uintptr_t>(pointer));
}

// An empty vector gives pointer 0, so the kernel is handed no array and only fills in counts.
template <typename T>
uint64_t topologyPointer(std::vector<T>& array)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(array.empty() ? nullptr : array.data()));
}

// An array of `count` entries at `pointer` can be read: none are wanted or the pointer is set.
bool readable(uint32_t count, uint64_t pointer)
{
    return count == 0 || pointer != 0;
}

// Keeps only the link-type bits of the flags; these tell data, interface and ancillary links
// apart.
uint32_t linkType(uint32_t flags)
{
    return flags & MEDIA_LNK_FL_LINK_TYPE;
}

}  // namespace

// Only stores the path; nothing is opened until populate(), open() or acquire().
MediaDevice::MediaDevice(const std::string& deviceNode) : m_deviceNode(deviceNode) {}

MediaDevice::~MediaDevice()
{
    close();
    clear();
}

int MediaDevice::populate()
{
    // A repeated populate() starts from an empty graph with m_valid false.
    clear();

    int ret = open();
    if (ret != 0)
        return ret;

    media_device_info info{};
    if (ioctl(m_fd, MEDIA_IOC_DEVICE_INFO, &info) < 0) {
        // Any failure of the info request is reported as -EINVAL, not as its errno.
        close();
        clear();
        return -EINVAL;
    }
    m_driver = FixedFieldText(info.driver);
    m_model = FixedFieldText(info.model);
    m_version = info.media_version;
    m_hwRevision = info.hw_revision;

    // Each step below needs the previous one to have succeeded; the && stops at the first false.
    media_v2_topology topology{};
    std::vector<media_v2_entity> entities;
    std::vector<media_v2_interface> interfaces;
    std::vector<media_v2_pad> pads;
    std::vector<media_v2_link> links;
    if (readTopology(topology, entities, interfaces, pads, links) == 0 && populateEntities(topology) &&
        populatePads(topology) && populateLinks(topology))
        m_valid = true;

    // The node is closed whether or not the graph was read.
    close();
    if (!m_valid) {
        // A step that failed partway leaves some objects behind; they are dropped here.
        clear();
        return -EINVAL;
    }
    return 0;
}

// Reads counts, then arrays of those sizes, until two reads in a row report the same topology
// version. Arrays that turn out too small (the graph grew) start the counting again.
int MediaDevice::readTopology(media_v2_topology& topology, std::vector<media_v2_entity>& entities,
                              std::vector<media_v2_interface>& interfaces, std::vector<media_v2_pad>& pads,
                              std::vector<media_v2_link>& links)
{
    // Example: pass 0 hands over empty arrays and the kernel reports 5 entities at version 7. The
    // arrays are sized, and pass 1 fills them. If it also reports version 7, the read is done; if
    // it reports 8, the arrays are resized and another pass follows.
    uint64_t previous = kNoTopologyVersion;
    bool withArrays = false;

    for (int pass = 0; pass < kMaxTopologyPasses; ++pass) {
        topology = {};
        topology.num_entities = static_cast<uint32_t>(entities.size());
        topology.ptr_entities = topologyPointer(entities);
        topology.num_interfaces = static_cast<uint32_t>(interfaces.size());
        topology.ptr_interfaces = topologyPointer(interfaces);
        topology.num_pads = static_cast<uint32_t>(pads.size());
        topology.ptr_pads = topologyPointer(pads);
        topology.num_links = static_cast<uint32_t>(links.size());
        topology.ptr_links = topologyPointer(links);

        if (ioctl(m_fd, MEDIA_IOC_G_TOPOLOGY, &topology) < 0) {
            // ENOSPC is retried only after arrays were handed over; on a count-only pass any error
            // ends the read with -errno.
            if (errno != ENOSPC || !withArrays)
                return -errno;
            // Starts over with a count-only pass, since the sizes are no longer trustworthy.
            entities.clear();
            interfaces.clear();
            pads.clear();
            links.clear();
            previous = kNoTopologyVersion;
            withArrays = false;
            continue;
        }

        // Only a read that filled arrays and matched the version of the counts before it is
        // accepted.
        if (withArrays && topology.topology_version == previous) {
            // Never read past what was handed over, whatever the counts say.
            topology.num_entities = std::min<uint32_t>(topology.num_entities, entities.size());
            topology.ptr_entities = topologyPointer(entities);
            topology.num_interfaces = std::min<uint32_t>(topology.num_interfaces, interfaces.size());
            topology.ptr_interfaces = topologyPointer(interfaces);
            topology.num_pads = std::min<uint32_t>(topology.num_pads, pads.size());
            topology.ptr_pads = topologyPointer(pads);
            topology.num_links = std::min<uint32_t>(topology.num_links, links.size());
            topology.ptr_links = topologyPointer(links);
            return 0;
        }

        entities.assign(topology.num_entities, media_v2_entity{});
        interfaces.assign(topology.num_interfaces, media_v2_interface{});
        pads.assign(topology.num_pads, media_v2_pad{});
        links.assign(topology.num_links, media_v2_link{});
        previous = topology.topology_version;
        withArrays = true;
    }
    // Gives up after kMaxTopologyPasses reads without two matching versions in a row.
    return -EAGAIN;
}

bool MediaDevice::populateEntities(const media_v2_topology& topology)
{
    // Entities were counted but no array came back, so populate() fails.
    if (!readable(topology.num_entities, topology.ptr_entities))
        return false;
    const auto* entries = topologyArray<media_v2_entity>(topology.ptr_entities);
    for (uint32_t i = 0; i < topology.num_entities; ++i) {
        // Each entity searches the whole link and interface arrays for its interface.
        const media_v2_interface* iface = findInterface(topology, entries[i].id);
        auto entity = std::make_unique<MediaEntity>(this, &entries[i], iface);
        MediaEntity* added = entity.get();
        // A duplicate id makes the whole populate() fail.
        if (!addObject(std::move(entity)))
            return false;
        // getEntityById, getEntityByName and getEntityByVideoNode return the first match in this
        // order.
        m_entities.push_back(added);
    }
    return true;
}

const media_v2_interface* MediaDevice::findInterface(const media_v2_topology& topology, unsigned entityId) const
{
    // Missing arrays mean no interface, not a failure.
    if (!readable(topology.num_links, topology.ptr_links) || !readable(topology.num_interfaces, topology.ptr_interfaces))
        return nullptr;

    const auto* links = topologyArray<media_v2_link>(topology.ptr_links);
    const media_v2_link* interfaceLink = nullptr;
    for (uint32_t i = 0; i < topology.num_links; ++i) {
        // Interface links run from the interface (source) to the entity (sink); the first such
        // link wins.
        if (links[i].sink_id == entityId && linkType(links[i].flags) == MEDIA_LNK_FL_INTERFACE_LINK) {
            interfaceLink = &links[i];
            break;
        }
    }
    if (!interfaceLink)
        return nullptr;

    const auto* interfaces = topologyArray<media_v2_interface>(topology.ptr_interfaces);
    for (uint32_t i = 0; i < topology.num_interfaces; ++i) {
        // The interface is found by the link's source id.
        if (interfaces[i].id == interfaceLink->source_id)
            return &interfaces[i];
    }
    return nullptr;
}

bool MediaDevice::populatePads(const media_v2_topology& topology)
{
    if (!readable(topology.num_pads, topology.ptr_pads))
        return false;
    const auto* entries = topologyArray<media_v2_pad>(topology.ptr_pads);
    for (uint32_t i = 0; i < topology.num_pads; ++i) {
        // The id must name an entity already added; an unknown id or an object of another kind
        // fails populate().
        auto* entity = dynamic_cast<MediaEntity*>(object(entries[i].entity_id));
        if (!entity)
            return false;
        auto pad = std::make_unique<MediaPad>(&entries[i], entity);
        MediaPad* added = pad.get();
        if (!addObject(std::move(pad)))
            return false;
        entity->addPad(added);
    }
    return true;
}

bool MediaDevice::populateLinks(const media_v2_topology& topology)
{
    if (!readable(topology.num_links, topology.ptr_links))
        return false;
    const auto* entries = topologyArray<media_v2_link>(topology.ptr_links);
    for (uint32_t i = 0; i < topology.num_links; ++i) {
        const media_v2_link& entry = entries[i];
        uint32_t type = linkType(entry.flags);
        // Interface links become no objects; they were used only by findInterface.
        if (type == MEDIA_LNK_FL_INTERFACE_LINK)
            continue;

        MediaObject* source = object(entry.source_id);
        MediaObject* sink = object(entry.sink_id);
        if (!source || !sink)
            return false;

        if (type == MEDIA_LNK_FL_DATA_LINK) {
            auto* sourcePad = dynamic_cast<MediaPad*>(source);
            auto* sinkPad = dynamic_cast<MediaPad*>(sink);
            // Both ends of a data link must be pads; anything else fails populate().
            if (!sourcePad || !sinkPad)
                return false;
            auto link = std::make_unique<MediaLink>(&entry, sourcePad, sinkPad);
            MediaLink* added = link.get();
            if (!addObject(std::move(link)))
                return false;
            // The link is stored on both pads, so either end can find it; disableLinks relies on
            // visiting only source pads.
            sourcePad->addLink(added);
            sinkPad->addLink(added);
        } else if (type == MEDIA_LNK_FL_ANCILLARY_LINK) {
            // Ancillary links join entities, and only the source entity records the other one.
            // Other link types are skipped.
            auto* sourceEntity = dynamic_cast<MediaEntity*>(source);
            auto* sinkEntity = dynamic_cast<MediaEntity*>(sink);
            if (!sourceEntity || !sinkEntity)
                return false;
            sourceEntity->addAncillaryEntity(sinkEntity);
        }
    }
    return true;
}

MediaObject* MediaDevice::object(unsigned id) const
{
    auto it = m_objects.find(id);
    // nullptr for an id not in the graph.
    return it == m_objects.end() ? nullptr : it->second.get();
}

bool MediaDevice::addObject(std::unique_ptr<MediaObject> object)
{
    if (!object)
        return false;
    uint32_t id = object->id();
    return m_objects.emplace(id, std::move(object)).second;
}

void MediaDevice::clear()
{
    // Only the graph is dropped; the info fields and an open node stay as they are.
    m_entities.clear();
    m_objects.clear();
    m_valid = false;
}

int MediaDevice::open()
{
    // An open node is never reopened or replaced.
    if (m_fd >= 0)
        return -EBUSY;
    int fd = ::open(m_deviceNode.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    m_fd = fd;
    return 0;
}

int MediaDevice::close()
{
    // Closing with nothing open succeeds.
    if (m_fd < 0) {
        m_fd = -1;
        return 0;
    }
    int ret = ::close(m_fd);
    m_fd = -1;
    return ret;
}

bool MediaDevice::acquire()
{
    // Fails when already acquired, and also when the node is open for another reason, because
    // open() then returns -EBUSY.
    if (m_acquired || open() != 0)
        return false;
    m_acquired = true;
    return true;
}

void MediaDevice::release()
{
    // Closes the node even when it was opened by open() rather than acquire().
    close();
    m_acquired = false;
}

bool MediaDevice::lock()
{
    if (m_fd < 0)
        return false;
    // F_TLOCK returns at once with failure when another process holds the lock.
    return lockf(m_fd, F_TLOCK, 0) == 0;
}

void MediaDevice::unlock()
{
    // The result of the unlock is ignored.
    if (m_fd >= 0)
        lockf(m_fd, F_ULOCK, 0);
}

MediaEntity* MediaDevice::getEntityById(int id) const
{
    for (MediaEntity* entity : m_entities) {
        // Both sides are widened to 64 bits, so a negative id never matches an entity.
        if (static_cast<int64_t>(entity->id()) == id)
            return entity;
    }
    return nullptr;
}

MediaEntity* MediaDevice::getEntityByName(const std::string& name) const
{
    for (MediaEntity* entity : m_entities) {
        if (entity->name() == name)
            return entity;
    }
    return nullptr;
}

MediaEntity* MediaDevice::getEntityByVideoNode(const int& major, const int& minor) const
{
    for (MediaEntity* entity : m_entities) {
        // Only video-device entities are compared; sub-devices with the same numbers are skipped.
        if (entity->type() == MediaEntity::Type::V4L2VideoDevice &&
            static_cast<int64_t>(entity->deviceMajor()) == major && static_cast<int64_t>(entity->deviceMinor()) == minor)
            return entity;
    }
    return nullptr;
}

MediaLink* MediaDevice::link(const MediaPad* source, const MediaPad* sink) const
{
    if (!source || !sink)
        return nullptr;
    for (MediaLink* link : source->links()) {
        // Links are matched by the sink pad's id among the links stored on the source pad.
        if (link->sink()->id() == sink->id())
            return link;
    }
    return nullptr;
}

MediaLink* MediaDevice::link(const MediaEntity* source, unsigned sourceIndex, const MediaEntity* sink,
                             unsigned sinkIndex) const
{
    if (!source || !sink)
        return nullptr;
    const MediaPad* sourcePad = source->getPadByIndex(sourceIndex);
    const MediaPad* sinkPad = sink->getPadByIndex(sinkIndex);
    // nullptr when either index names no pad of its entity.
    if (!sourcePad || !sinkPad)
        return nullptr;
    return link(sourcePad, sinkPad);
}

MediaLink* MediaDevice::link(const std::string& sourceName, unsigned sourceIndex, const std::string& sinkName,
                             unsigned sinkIndex) const
{
    return link(getEntityByName(sourceName), sourceIndex, getEntityByName(sinkName), sinkIndex);
}

int MediaDevice::disableLinks()
{
    for (MediaEntity* entity : m_entities) {
        for (MediaPad* pad : entity->pads()) {
            // Each data link is reached once, from its source pad, although both pads store it.
            if (!(pad->flags() & MEDIA_PAD_FL_SOURCE))
                continue;
            for (MediaLink* link : pad->links()) {
                // Immutable links are left alone; the kernel keeps them enabled.
                if (link->flags() & MEDIA_LNK_FL_IMMUTABLE)
                    continue;
                int ret = link->setEnabled(false);
                // Links disabled before a failure stay disabled.
                if (ret != 0)
                    return ret;
            }
        }
    }
    return 0;
}

int MediaDevice::setupLink(const MediaLink* link, unsigned flags)
{
    if (!link)
        return -EINVAL;

    // The descriptor names both pads by entity id and pad index. `flags` replaces the link's
    // flags, e.g. MEDIA_LNK_FL_ENABLED to enable it or 0 to disable it.
    media_link_desc desc{};
    desc.source.entity = link->source()->entity()->id();
    desc.source.index = static_cast<uint16_t>(link->source()->index());
    desc.source.flags = MEDIA_PAD_FL_SOURCE;
    desc.sink.entity = link->sink()->entity()->id();
    desc.sink.index = static_cast<uint16_t>(link->sink()->index());
    desc.sink.flags = MEDIA_PAD_FL_SINK;
    desc.flags = flags;

    // Needs the node open; after populate() it is closed, and the request then fails with -errno.
    if (ioctl(m_fd, MEDIA_IOC_SETUP_LINK, &desc) < 0)
        return -errno;
    return 0;
}

int get_char_device(const char* path, unsigned* major, unsigned* minor)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a device node gives that device's numbers.
    if (stat(path, &info) < 0) {
        perror(path);
        return -1;
    }
    if (!S_ISCHR(info.st_mode)) {
        fprintf(stderr, "%s: not a char device\n", path);
        return -1;
    }
    *major = ::major(info.st_rdev);
    *minor = ::minor(info.st_rdev);
    return 0;
}

}  // namespace libCamera
