/*
 * Keeps only the camera record it hands to CameraStreamer. GetImage answers KV_OTHER_ERROR, the
 * format and streaming calls answer -1, and GetFormatList first empties the caller's list.
 */
#include "io/KvMIPICameraStreamer.h"

#include <utility>

// MIPI capture is not available yet: every operation reports failure.
MIPICameraStreamer::MIPICameraStreamer(cameraInfo info) : CameraStreamer(std::move(info)) {}
MIPICameraStreamer::~MIPICameraStreamer() = default;

int MIPICameraStreamer::GetImage(uint8_t*, int*, uint16_t) { return KV_OTHER_ERROR; }
int MIPICameraStreamer::GetFormatList(std::vector<KvFormat>& formats)
{
    formats.clear();
    return -1;
}
int MIPICameraStreamer::SetFormat(KvFormat) { return -1; }
int MIPICameraStreamer::StartStreaming() { return -1; }
int MIPICameraStreamer::StopStreaming() { return -1; }
