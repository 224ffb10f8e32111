// A pad of a media-controller entity, with the links that start or end at it.
#pragma once

#include <cstdint>
#include <vector>

#include "io/MediaObject.h"
#include "io/v4l2_subdev_compat.h"

namespace libCamera {

class MediaEntity;
class MediaLink;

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

}  // namespace libCamera
