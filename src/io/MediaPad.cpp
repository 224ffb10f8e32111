/*
 * A pad takes its device from its entity, so the entity must exist and be non-null first.
 */
#include "io/MediaPad.h"

#include "io/MediaEntity.h"

namespace libCamera {

MediaPad::MediaPad(const media_v2_pad* pad, MediaEntity* entity)
    : MediaObject(entity->device(), pad->id), m_index(pad->index), m_entity(entity), m_flags(pad->flags)
{
}

}  // namespace libCamera
