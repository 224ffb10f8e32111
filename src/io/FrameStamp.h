// What a fetch tells of a frame besides its bytes: the numbers its capture source gave it.
#pragma once

#include <cstdint>

#include "KvStreamApi.h"

struct FrameStamp {
    int64_t sequence = -1;     // the camera's number of the frame; -1 when the source gives none
    int64_t timestampNs = -1;  // the frame's capture time on the stream's running time; -1 for none
    int64_t monotonicNs = -1;  // the same instant on CLOCK_MONOTONIC; -1 for none
    KV_TIMESTAMP_SOURCE timestampSource = KV_TIMESTAMP_SOURCE_UNKNOWN;
    // The planes of a frame handed over in place (a dma-buf frame) as its buffer lays them out;
    // 0 planes for a frame packed as its format packs it.
    uint32_t planes = 0;
    uint64_t planeOffset[4] = {};
    uint32_t planeStride[4] = {};
};
