/*
 * Builds a media graph step by step and turns it into the arrays MEDIA_IOC_G_TOPOLOGY returns. An
 * EntityRef holds a pointer to its MediaTopology and an index into entities_, and its chainable
 * calls append pads, interfaces and interface links to the shared vectors, so it is usable only
 * while that MediaTopology lives. Every id comes from one counter through nextId, with the object
 * type in the top byte. Entities refer to their pads and interfaces by position in pads_ and
 * interfaces_; snapshot() flattens everything in creation order, and nodes() lists the device
 * nodes to install.
 */
#include "harness/MediaTopology.h"

#include <cstring>
#include <stdexcept>

namespace kvtest {

namespace {

// Object types of the kernel's graph object ids (the top byte).
constexpr std::uint32_t kEntityType = 0;
// If the third object created is a pad, its id is 0x01000003.
constexpr std::uint32_t kPadType = 1;
constexpr std::uint32_t kLinkType = 2;
constexpr std::uint32_t kInterfaceType = 3;

}  // namespace

MediaTopology::EntityRef MediaTopology::EntityRef::subdev(unsigned n) const
{
    // subdev(3) gives node "/dev/v4l-subdev3" with numbers 81:131.
    return interface(MEDIA_INTF_T_V4L_SUBDEV, kV4l2Major, kSubdevMinorBase + n, "/dev/v4l-subdev" + std::to_string(n));
}

MediaTopology::EntityRef MediaTopology::EntityRef::video(unsigned n) const
{
    return interface(MEDIA_INTF_T_V4L_VIDEO, kV4l2Major, n, "/dev/video" + std::to_string(n));
}

MediaTopology::EntityRef MediaTopology::EntityRef::interface(std::uint32_t type, unsigned major, unsigned minor,
                                                             const std::string& devnode) const
{
    MediaTopology& t = *topology_;
    // The interface id is drawn before the link id, so the two take consecutive counter values.
    Interface iface{t.nextId(kInterfaceType), type, major, minor, devnode};
    t.interfaces_.push_back(iface);
    // The entity keeps the interface's position in interfaces_, not its id.
    t.entities_[index_].interfaces.push_back(t.interfaces_.size() - 1);
    // The interface link runs from the interface id to the entity id and is always enabled and
    // immutable.
    t.links_.push_back(Link{t.nextId(kLinkType), iface.id, id(),
                            MEDIA_LNK_FL_INTERFACE_LINK | MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE});
    return *this;
}

MediaTopology::EntityRef MediaTopology::EntityRef::pads(std::initializer_list<std::uint32_t> flags) const
{
    MediaTopology& t = *topology_;
    Entity& entity = t.entities_[index_];
    for (std::uint32_t padFlags : flags) {
        // A pad's index is the entity's pad count so far: pads({SINK, SOURCE}) on an entity that
        // already has one pad gives indices 1 and 2.
        t.pads_.push_back(Pad{t.nextId(kPadType), entity.id, padFlags, static_cast<unsigned>(entity.pads.size())});
        entity.pads.push_back(t.pads_.size() - 1);
    }
    return *this;
}

MediaTopology::EntityRef MediaTopology::EntityRef::flags(std::uint32_t flags) const
{
    topology_->entities_[index_].flags = flags;
    return *this;
}

std::uint32_t MediaTopology::EntityRef::id() const
{
    return topology_->entities_[index_].id;
}

const std::string& MediaTopology::EntityRef::name() const
{
    return topology_->entities_[index_].name;
}

MediaTopology::EntityRef MediaTopology::entity(const std::string& name, std::uint32_t function)
{
    // The name plus its terminating NUL must fit media_v2_entity's name field.
    if (name.size() >= sizeof(media_v2_entity{}.name))
        throw std::invalid_argument("entity name too long: " + name);
    entities_.push_back(Entity{nextId(kEntityType), name, function, 0, {}, {}});
    return EntityRef(this, entities_.size() - 1);
}

std::uint32_t MediaTopology::link(PadRef source, PadRef sink, std::uint32_t flags)
{
    // Link-type bits passed in are replaced by DATA_LINK. nextId runs before padId, so a failing
    // padId has still used up one counter value.
    Link link{nextId(kLinkType), padId(source), padId(sink), (flags & ~MEDIA_LNK_FL_LINK_TYPE) | MEDIA_LNK_FL_DATA_LINK};
    links_.push_back(link);
    return link.id;
}

std::uint32_t MediaTopology::ancillary(const EntityRef& source, const EntityRef& sink)
{
    Link link{nextId(kLinkType), source.id(), sink.id(),
              MEDIA_LNK_FL_ANCILLARY_LINK | MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE};
    links_.push_back(link);
    return link.id;
}

std::uint32_t MediaTopology::interface(std::uint32_t type, unsigned major, unsigned minor, const std::string& devnode)
{
    // No entity refers to this interface, so nodes() never lists it and no interface link is made.
    interfaces_.push_back(Interface{nextId(kInterfaceType), type, major, minor, devnode});
    return interfaces_.back().id;
}

const MediaTopology::Entity& MediaTopology::entityById(std::uint32_t id) const
{
    for (const Entity& entity : entities_) {
        if (entity.id == id)
            return entity;
    }
    // Unknown ids throw, which padId passes on for a PadRef naming no entity.
    throw std::out_of_range("no entity with id " + std::to_string(id));
}

std::uint32_t MediaTopology::padId(PadRef pad) const
{
    const Entity& entity = entityById(pad.entityId);
    // An entity with two pads accepts indices 0 and 1 only.
    if (pad.index >= entity.pads.size())
        throw std::out_of_range("entity " + entity.name + " has no pad " + std::to_string(pad.index));
    return pads_[entity.pads[pad.index]].id;
}

MediaTopology::Snapshot MediaTopology::snapshot() const
{
    Snapshot s;
    s.version = version_;
    for (const Entity& entity : entities_) {
        media_v2_entity e{};
        e.id = entity.id;
        // The struct is zeroed and the length was checked in entity(), so the name stays
        // NUL-terminated.
        std::strncpy(e.name, entity.name.c_str(), sizeof(e.name) - 1);
        e.function = entity.function;
        e.flags = entity.flags;
        s.entities.push_back(e);
    }
    for (const Interface& iface : interfaces_) {
        media_v2_interface i{};
        i.id = iface.id;
        i.intf_type = iface.type;
        // Only the device numbers go into the snapshot; the node path is kept for nodes().
        i.devnode.major = iface.major;
        i.devnode.minor = iface.minor;
        s.interfaces.push_back(i);
    }
    for (const Pad& pad : pads_) {
        media_v2_pad p{};
        p.id = pad.id;
        p.entity_id = pad.entityId;
        p.flags = pad.flags;
        p.index = pad.index;
        s.pads.push_back(p);
    }
    for (const Link& link : links_) {
        media_v2_link l{};
        l.id = link.id;
        l.source_id = link.source;
        l.sink_id = link.sink;
        l.flags = link.flags;
        s.links.push_back(l);
    }
    return s;
}

std::vector<MediaTopology::Node> MediaTopology::nodes() const
{
    std::vector<Node> out;
    for (const Entity& entity : entities_) {
        for (std::size_t i : entity.interfaces) {
            const Interface& iface = interfaces_[i];
            // Interfaces without a node path are skipped, so install() creates nothing for them.
            if (iface.devnode.empty())
                continue;
            // Each interface of an entity yields its own Node, carrying the entity's pad flags in
            // pad index order.
            Node node{iface.devnode, iface.type, iface.major, iface.minor, entity.name, {}};
            for (std::size_t p : entity.pads)
                node.padFlags.push_back(pads_[p].flags);
            out.push_back(node);
        }
    }
    return out;
}

}  // namespace kvtest
