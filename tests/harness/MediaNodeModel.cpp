/*
 * Emulates a media-controller character device for tests. installNode registers the /dev/mediaN
 * node and its sysfs device with the Testbed and attaches the model, and install also registers
 * every device node the topology names, giving each sub-device node its own SubdevModel. Ioctls
 * arrive at handleIoctl, which dispatches DEVICE_INFO, G_TOPOLOGY and SETUP_LINK and passes
 * anything else to DeviceModel. The served graph, the queue of graphs waiting to replace it and
 * the log of link descriptors are shared state, and the public accessors read them under
 * lockState(). Each G_TOPOLOGY answers from the current graph and then promotes the next queued
 * one.
 */
#include "harness/MediaNodeModel.h"

#include "harness/DeviceError.h"
#include "harness/Testbed.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kvtest {

namespace {

// Only this bit may differ between a link's stored flags and a SETUP_LINK request; setupLink masks
// it out before comparing the rest.
constexpr std::uint32_t kChangeableLinkFlags = MEDIA_LNK_FL_ENABLED;

// Ends the current ioctl by throwing DeviceError with EINVAL; `what` names the check that failed.
[[noreturn]] void invalid(const char* what)
{
    throw DeviceError(EINVAL, what);
}

// Zeroes the whole field and copies at most size - 1 characters, so the last byte stays NUL; a
// 40-character text in a 32-byte field keeps its first 31.
void copyText(char* target, std::size_t size, const std::string& text)
{
    std::memset(target, 0, size);
    std::strncpy(target, text.c_str(), size - 1);
}

std::string baseName(const std::string& path)
{
    // "/dev/v4l-subdev3" gives "v4l-subdev3"; a path without a slash is returned whole.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isV4l2Interface(std::uint32_t type)
{
    // V4L interface types take the 0x100 values from MEDIA_INTF_T_V4L_BASE up; install files them
    // under "video4linux" and every other type under "misc".
    return type >= MEDIA_INTF_T_V4L_BASE && type < MEDIA_INTF_T_V4L_BASE + 0x100;
}

}  // namespace

MediaNodeModel::MediaNodeModel(MediaTopology::Snapshot topology, Info info)
    : info_(std::move(info)), topology_(std::move(topology))
{
}

std::shared_ptr<MediaNodeModel> MediaNodeModel::installNode(Testbed& bed, unsigned index,
                                                            MediaTopology::Snapshot topology, Info info)
{
    // `info` is copied, not moved, because info.model is still read for the sysfs attribute below.
    auto model = std::make_shared<MediaNodeModel>(std::move(topology), info);
    // Set before devnode() is called, since the node path is built from it.
    model->index_ = index;
    const std::string n = std::to_string(index);
    DeviceSpec spec;
    // Index 2 gives "/sys/devices/platform/kvtest-media.2/media2", node /dev/media2, numbers
    // 250:2.
    spec.sysfsPath = "/sys/devices/platform/kvtest-media." + n + "/media" + n;
    spec.subsystem = "media";
    spec.devnode = model->devnode();
    spec.major = kMediaMajor;
    spec.minor = index;
    spec.attributes = {{"model", info.model + "\n"}};
    bed.addDevice(spec);
    bed.attach(model->devnode(), model);
    return model;
}

std::shared_ptr<MediaNodeModel> MediaNodeModel::install(Testbed& bed, unsigned index, const MediaTopology& topology,
                                                        Info info, bool streams)
{
    // The graph is a snapshot taken now; edits made to `topology` afterwards do not reach the
    // model.
    auto model = installNode(bed, index, topology.snapshot(), std::move(info));
    // nodes() leaves out interfaces without a device node, so those create nothing here.
    for (const MediaTopology::Node& node : topology.nodes()) {
        if (node.type == MEDIA_INTF_T_V4L_SUBDEV) {
            auto subdev = SubdevModel::install(bed, node.devnode, node.major, node.minor, node.entityName,
                                               node.padFlags, streams);
            // Keyed by entity name for subdev(); a second node with the same entity name replaces
            // the first entry.
            model->subdevs_[node.entityName] = subdev;
            continue;
        }
        DeviceSpec spec;
        // Node "/dev/video0" on index 0 gives ".../kvtest-media.0/video4linux/video0"; the
        // directory is video4linux even for misc nodes.
        spec.sysfsPath =
            "/sys/devices/platform/kvtest-media." + std::to_string(index) + "/video4linux/" + baseName(node.devnode);
        spec.subsystem = isV4l2Interface(node.type) ? "video4linux" : "misc";
        spec.devnode = node.devnode;
        spec.major = node.major;
        spec.minor = node.minor;
        spec.attributes = {{"name", node.entityName + "\n"}};
        bed.addDevice(spec);
    }
    return model;
}

std::string MediaNodeModel::devnode() const
{
    return "/dev/media" + std::to_string(index_);
}

std::shared_ptr<SubdevModel> MediaNodeModel::subdev(const std::string& entityName) const
{
    auto lock = lockState();
    auto it = subdevs_.find(entityName);
    // Null for unknown names and for every name when the model came from installNode alone.
    return it == subdevs_.end() ? nullptr : it->second;
}

void MediaNodeModel::setInfo(const Info& info)
{
    auto lock = lockState();
    info_ = info;
}

void MediaNodeModel::setTopology(const MediaTopology::Snapshot& topology)
{
    auto lock = lockState();
    topology_ = topology;
}

void MediaNodeModel::queueTopology(const MediaTopology::Snapshot& topology)
{
    auto lock = lockState();
    // Queued graphs are taken first in, first out, one per G_TOPOLOGY answer.
    queued_.push_back(topology);
}

MediaTopology::Snapshot MediaNodeModel::topology() const
{
    auto lock = lockState();
    return topology_;
}

std::vector<media_link_desc> MediaNodeModel::linkSetups() const
{
    auto lock = lockState();
    return linkSetups_;
}

std::uint32_t MediaNodeModel::linkFlags(std::uint32_t linkId) const
{
    auto lock = lockState();
    // Searches the graph served now, so flags changed through SETUP_LINK show here.
    for (const media_v2_link& link : topology_.links) {
        if (link.id == linkId)
            return link.flags;
    }
    throw std::out_of_range("no link with id " + std::to_string(linkId));
}

std::string MediaNodeModel::requestName(unsigned long code) const
{
    switch (code) {
    case MEDIA_IOC_DEVICE_INFO: return "MEDIA_IOC_DEVICE_INFO";
    // ENUM_ENTITIES and ENUM_LINKS get names here, but handleIoctl hands them to DeviceModel.
    case MEDIA_IOC_ENUM_ENTITIES: return "MEDIA_IOC_ENUM_ENTITIES";
    case MEDIA_IOC_ENUM_LINKS: return "MEDIA_IOC_ENUM_LINKS";
    case MEDIA_IOC_SETUP_LINK: return "MEDIA_IOC_SETUP_LINK";
    case MEDIA_IOC_G_TOPOLOGY: return "MEDIA_IOC_G_TOPOLOGY";
    default: return DeviceModel::requestName(code);
    }
}

void MediaNodeModel::handleIoctl(IoctlCall& call)
{
    switch (call.request()) {
    case MEDIA_IOC_DEVICE_INFO: return deviceInfo(call);
    case MEDIA_IOC_G_TOPOLOGY: return getTopology(call);
    case MEDIA_IOC_SETUP_LINK: return setupLink(call);
    default: return DeviceModel::handleIoctl(call);
    }
}

void MediaNodeModel::deviceInfo(IoctlCall& call)
{
    auto& info = call.arg<media_device_info>();
    // Zeroing first leaves the reserved fields and the string tails zero.
    std::memset(&info, 0, sizeof(info));
    copyText(info.driver, sizeof(info.driver), info_.driver);
    copyText(info.model, sizeof(info.model), info_.model);
    copyText(info.serial, sizeof(info.serial), info_.serial);
    copyText(info.bus_info, sizeof(info.bus_info), info_.busInfo);
    info.media_version = info_.mediaVersion;
    info.hw_revision = info_.hwRevision;
    info.driver_version = info_.driverVersion;
    call.succeed();
}

namespace {

// Copies `entries` into the caller's array at the pointer field `pointerOffset`, as many as its
// `room` holds, when the pointer is set; false when they did not all fit.
template <class T>
bool copyArray(IoctlCall& call, std::uint64_t pointer, std::uint32_t room, std::size_t pointerOffset,
               const std::vector<T>& entries)
{
    // A null pointer asks only for counts: nothing is copied and the array counts as fitting.
    if (pointer == 0)
        return true;
    // With room 2 and 5 entries, 2 are copied and the result is false.
    const std::size_t copied = std::min<std::size_t>(room, entries.size());
    if (copied > 0) {
        // Only the span actually written is resolved, so a larger caller array is not touched past
        // `copied`.
        IoctlBuffer array = call.resolve(pointerOffset, copied * sizeof(T));
        for (std::size_t i = 0; i < copied; ++i)
            array.as<T>(i) = entries[i];
    }
    return copied == entries.size();
}

}  // namespace

void MediaNodeModel::getTopology(IoctlCall& call)
{
    auto& topology = call.arg<media_v2_topology>();
    // Copied before the queue is consumed, so this answer uses the old graph and the queued one
    // serves the next call.
    const MediaTopology::Snapshot graph = topology_;
    if (!queued_.empty()) {
        topology_ = queued_.front();
        queued_.pop_front();
    }

    // Read pointers and counts before resolving anything (resolving rewrites the pointer fields).
    // Linux fills the arrays in this order and stops copying at the first one that is too small.
    const media_v2_topology asked = topology;
    // The && chain stops at the first array that is too small, leaving the later ones untouched.
    const bool fits =
        copyArray(call, asked.ptr_entities, asked.num_entities, offsetof(media_v2_topology, ptr_entities),
                  graph.entities) &&
        copyArray(call, asked.ptr_interfaces, asked.num_interfaces, offsetof(media_v2_topology, ptr_interfaces),
                  graph.interfaces) &&
        copyArray(call, asked.ptr_pads, asked.num_pads, offsetof(media_v2_topology, ptr_pads), graph.pads) &&
        copyArray(call, asked.ptr_links, asked.num_links, offsetof(media_v2_topology, ptr_links), graph.links);
    // On ENOSPC the caller's version and counts stay as it sent them.
    if (!fits)
        return call.fail(ENOSPC);

    // Counts are the graph's full sizes, even for arrays whose pointer was null.
    topology.topology_version = graph.version;
    topology.num_entities = static_cast<std::uint32_t>(graph.entities.size());
    topology.num_interfaces = static_cast<std::uint32_t>(graph.interfaces.size());
    topology.num_pads = static_cast<std::uint32_t>(graph.pads.size());
    topology.num_links = static_cast<std::uint32_t>(graph.links.size());
    topology.reserved1 = topology.reserved2 = topology.reserved3 = topology.reserved4 = 0;
    call.succeed();
}

// The returned pointer points into topology_.pads and stays valid only until topology_ is
// replaced.
const media_v2_pad* MediaNodeModel::findPad(std::uint32_t entityId, std::uint16_t index) const
{
    for (const media_v2_pad& pad : topology_.pads) {
        if (pad.entity_id == entityId && pad.index == index)
            return &pad;
    }
    return nullptr;
}

void MediaNodeModel::setupLink(IoctlCall& call)
{
    auto& desc = call.arg<media_link_desc>();
    // Logged before any check, so rejected descriptors also appear in linkSetups().
    linkSetups_.push_back(desc);

    auto hasEntity = [this](std::uint32_t id) {
        for (const media_v2_entity& entity : topology_.entities) {
            if (entity.id == id)
                return true;
        }
        return false;
    };
    // Entities are checked first, so a bad entity id reports "entity" rather than "pad index".
    if (!hasEntity(desc.source.entity) || !hasEntity(desc.sink.entity))
        invalid("entity");
    const media_v2_pad* source = findPad(desc.source.entity, desc.source.index);
    const media_v2_pad* sink = findPad(desc.sink.entity, desc.sink.index);
    if (!source || !sink)
        invalid("pad index");

    media_v2_link* link = nullptr;
    // Only data links count, so interface and ancillary links between the same objects are
    // ignored; the first match wins.
    for (media_v2_link& candidate : topology_.links) {
        if ((candidate.flags & MEDIA_LNK_FL_LINK_TYPE) == MEDIA_LNK_FL_DATA_LINK && candidate.source_id == source->id &&
            candidate.sink_id == sink->id) {
            link = &candidate;
            break;
        }
    }
    if (!link)
        invalid("no link between the pads");
    // Stored ENABLED|IMMUTABLE against requested IMMUTABLE passes this check, since only the
    // enabled bit differs, but the next check rejects it.
    if ((link->flags & ~kChangeableLinkFlags) != (desc.flags & ~kChangeableLinkFlags))
        invalid("fixed link flags changed");
    if ((link->flags & MEDIA_LNK_FL_IMMUTABLE) && link->flags != desc.flags)
        invalid("immutable link");

    // The new flags are served by every later G_TOPOLOGY and by linkFlags().
    link->flags = desc.flags;
    // Reserved fields of the caller's descriptor are returned zeroed.
    std::memset(desc.reserved, 0, sizeof(desc.reserved));
    call.succeed();
}

}  // namespace kvtest
