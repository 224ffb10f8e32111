// Frame source of the maker's MIPI CSI-2 cameras.
#pragma once

#include "io/CameraStreamer.h"

// Declares the CameraStreamer interface with nothing of its own but the camera record. None of its
// definitions opens a node or builds a pipeline.
class MIPICameraStreamer : public CameraStreamer {
public:
    explicit MIPICameraStreamer(cameraInfo info);
    ~MIPICameraStreamer() override;

    int GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs) override;
    int GetFormatList(std::vector<KvFormat>& formats) override;
    int SetFormat(KvFormat format) override;
    int StartStreaming() override;
    int StopStreaming() override;
};
