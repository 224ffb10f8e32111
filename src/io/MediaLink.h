// A link of a media-controller graph, from a source pad to a sink pad.
#pragma once

#include <cstdint>

#include "io/MediaObject.h"
#include "io/v4l2_subdev_compat.h"

namespace libCamera {

class MediaPad;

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

}  // namespace libCamera
