// What a fetch tells of a frame besides its bytes: the numbers its capture source gave it.
#pragma once

#include <cstdint>

struct FrameStamp {
    int64_t sequence = -1;     // the camera's number of the frame; -1 when the source gives none
    int64_t timestampNs = -1;  // the frame's capture time in nanoseconds; -1 when the source gives none
};
