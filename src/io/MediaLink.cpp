/*
 * Holds a link between two pads with its kernel flags, and enables or disables it through the
 * owning device, which it takes from the source pad.
 */
#include "io/MediaLink.h"

#include "io/MediaDevice.h"
#include "io/MediaPad.h"

namespace libCamera {

MediaLink::MediaLink(const media_v2_link* link, MediaPad* source, MediaPad* sink)
    : MediaObject(source->device(), link->id), m_source(source), m_sink(sink), m_flags(link->flags)
{
}

int MediaLink::setEnabled(bool enable)
{
    // Only the ENABLED bit changes, and the other flag bits are kept as they are.
    uint32_t flags = (m_flags & ~static_cast<uint32_t>(MEDIA_LNK_FL_ENABLED)) | (enable ? MEDIA_LNK_FL_ENABLED : 0);
    int ret = device()->setupLink(this, flags);
    if (ret == 0)
        m_flags = flags;
    return ret;
}

}  // namespace libCamera
