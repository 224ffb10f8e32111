// Compact description of a media-controller graph, for MediaNodeModel and whole-board set-ups.
//
//   using T = kvtest::MediaTopology;
//   T t;                                                        // topology version 0
//   auto sensor = t.entity("qapu 2-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
//   auto csi    = t.entity("csidev-4ad30000.csi", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1)
//                     .pads({T::SINK, T::SOURCE});
//   auto xbar   = t.entity("crossbar", MEDIA_ENT_F_VID_MUX).subdev(2)
//                     .pads({T::SINK, T::SINK, T::SOURCE, T::SOURCE});
//   auto video  = t.entity("mxc_isi.0.capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
//   auto lens   = t.entity("lens 2-000c", MEDIA_ENT_F_LENS).subdev(3);
//   t.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
//   t.link(csi.pad(1), xbar.pad(0), T::ENABLED);
//   t.link(xbar.pad(2), video.pad(0));                          // a disabled data link
//   t.ancillary(sensor, lens);                                  // MEDIA_LNK_FL_ANCILLARY_LINK
//
// Objects get kernel-style ids in creation order from one counter: entities n, pads 0x01000000|n,
// links 0x02000000|n, interfaces 0x03000000|n. Interfaces:
//   .subdev(n)  MEDIA_INTF_T_V4L_SUBDEV, node "/dev/v4l-subdevN", numbers 81:(128+N)
//   .video(n)   MEDIA_INTF_T_V4L_VIDEO,  node "/dev/videoN",      numbers 81:N
//   .interface(type, major, minor, "/dev/name")  any other kind, node optional
// each with its interface link (MEDIA_LNK_FL_INTERFACE_LINK | ENABLED | IMMUTABLE) to the entity,
// in call order (the first one is the one the library takes). .pads() appends pads with the given
// flags; their indices follow on. .flags() sets the entity's flags. t.interface(type, major, minor,
// "/dev/name") adds an interface that no entity is linked to, as a radio node's is.
//
// Linux numbers a graph's objects in the order its driver registers them: an entity, its pads, its
// interface and the interface link (entity.pads().video() gives the same ids). Linux 6.12 reports
// the topology version 0 and does not count it up as objects come and go, so a reader cannot tell
// two graphs apart by it; the version stays 0 here unless a test sets one.
//
// snapshot() gives the arrays that MEDIA_IOC_G_TOPOLOGY returns, in kernel order (creation order);
// tests may edit a snapshot to describe graphs a builder would not make (a pad naming an unknown
// entity, duplicate ids). nodes() lists the device nodes the entities' interfaces name, for installing them
// (MediaNodeModel::install does so).
#pragma once

#include "io/v4l2_subdev_compat.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvtest {

class MediaTopology {
public:
    static constexpr std::uint32_t SINK = MEDIA_PAD_FL_SINK;
    static constexpr std::uint32_t SOURCE = MEDIA_PAD_FL_SOURCE;
    static constexpr std::uint32_t ENABLED = MEDIA_LNK_FL_ENABLED;
    static constexpr std::uint32_t IMMUTABLE = MEDIA_LNK_FL_IMMUTABLE;
    static constexpr std::uint32_t DYNAMIC = MEDIA_LNK_FL_DYNAMIC;

    static constexpr unsigned kV4l2Major = 81;
    static constexpr unsigned kSubdevMinorBase = 128;

    // What MEDIA_IOC_G_TOPOLOGY reports.
    struct Snapshot {
        std::uint64_t version = 0;
        std::vector<media_v2_entity> entities;
        std::vector<media_v2_interface> interfaces;
        std::vector<media_v2_pad> pads;
        std::vector<media_v2_link> links;
    };

    // A device node named by an interface.
    struct Node {
        std::string devnode;     // "/dev/v4l-subdev3"
        std::uint32_t type = 0;  // MEDIA_INTF_T_*
        unsigned major = 0;
        unsigned minor = 0;
        std::string entityName;  // the entity the interface belongs to
        std::vector<std::uint32_t> padFlags;
    };

    struct PadRef {
        std::uint32_t entityId = 0;
        unsigned index = 0;
    };

    class EntityRef {
    public:
        EntityRef subdev(unsigned n) const;
        EntityRef video(unsigned n) const;
        EntityRef interface(std::uint32_t type, unsigned major, unsigned minor, const std::string& devnode = {}) const;
        EntityRef pads(std::initializer_list<std::uint32_t> flags) const;
        EntityRef flags(std::uint32_t flags) const;

        PadRef pad(unsigned index) const { return PadRef{id(), index}; }
        std::uint32_t id() const;
        const std::string& name() const;

    private:
        friend class MediaTopology;
        EntityRef(MediaTopology* topology, std::size_t index) : topology_(topology), index_(index) {}

        MediaTopology* topology_;
        std::size_t index_;
    };

    EntityRef entity(const std::string& name, std::uint32_t function);
    // A data link from a source pad to a sink pad; returns the link's id.
    std::uint32_t link(PadRef source, PadRef sink, std::uint32_t flags = 0);
    // An ancillary link from `source` to `sink` (a lens or flash of a sensor).
    std::uint32_t ancillary(const EntityRef& source, const EntityRef& sink);
    // An interface without an interface link (a radio node); returns its id.
    std::uint32_t interface(std::uint32_t type, unsigned major, unsigned minor, const std::string& devnode = {});

    void setVersion(std::uint64_t version) { version_ = version; }
    std::uint64_t version() const { return version_; }

    // Object id of pad `index` of the entity; throws std::out_of_range when there is none.
    std::uint32_t padId(PadRef pad) const;

    Snapshot snapshot() const;
    std::vector<Node> nodes() const;

private:
    struct Interface {
        std::uint32_t id;
        std::uint32_t type;
        unsigned major;
        unsigned minor;
        std::string devnode;
    };
    struct Pad {
        std::uint32_t id;
        std::uint32_t entityId;
        std::uint32_t flags;
        unsigned index;
    };
    struct Entity {
        std::uint32_t id;
        std::string name;
        std::uint32_t function;
        std::uint32_t flags = 0;
        std::vector<std::size_t> pads;        // into pads_
        std::vector<std::size_t> interfaces;  // into interfaces_
    };
    struct Link {
        std::uint32_t id;
        std::uint32_t source;
        std::uint32_t sink;
        std::uint32_t flags;
    };

    std::uint32_t nextId(std::uint32_t type) { return (type << 24) | ++counter_; }
    const Entity& entityById(std::uint32_t id) const;

    std::uint64_t version_ = 0;
    std::uint32_t counter_ = 0;
    std::vector<Entity> entities_;
    std::vector<Interface> interfaces_;
    std::vector<Pad> pads_;
    std::vector<Link> links_;
};

}  // namespace kvtest
