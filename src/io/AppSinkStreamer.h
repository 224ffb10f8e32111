// A frame source whose pipeline ends in an appsink: what the USB and the MIPI streamers share once
// their pipeline is built. The appsink hands each new sample to the frame slot on GStreamer's
// streaming thread; the fetches (copy, copy with stamp, lend) wait on that slot. A subclass builds
// the pipeline (keeping its appsink, the frame sizes and whether its source captures the V4L2
// node), stops it, and names the appsink's handlers (their log texts are its own).
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/CameraStreamer.h"
#include "io/FrameFetch.h"
#include "io/FrameSlot.h"
#include "io/GstPtr.h"
#include "io/V4L2TimestampSource.h"

class AppSinkStreamer : public CameraStreamer {
public:
    // The streamer's appsink handlers, each called with the streamer as user data.
    struct AppSinkHandlers {
        AppSinkEosHandler onEos;
        AppSinkFlowHandler onPreroll;
        AppSinkFlowHandler onSample;
    };
    // How long a fetch or a stop waits for the pipeline's state to settle, and a start for it to
    // play.
    struct StateTimeouts {
        GstClockTime state;
        GstClockTime start;
    };

    AppSinkStreamer(cameraInfo info, AppSinkHandlers handlers, StateTimeouts timeouts);

    int GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs) override;
    int GetImageInto(uint8_t* buffer, size_t capacity, int* size, uint16_t timeoutMs) override;
    int GetImageWithStamp(uint8_t* buffer, size_t capacity, int* size, FrameStamp* stamp,
                          uint16_t timeoutMs) override;
    int LendImage(std::unique_ptr<KvImageLoan>& loan, FrameStamp& stamp, uint16_t timeoutMs) override;
    // Plays the pipeline; once it plays, a pipeline whose source captures the V4L2 node asks the
    // node's driver which instant it stamps (the frames' timestamp source).
    int StartStreaming() override;
    void CancelFetches() override;

protected:
    // Sets the pipeline (there must be one) to NULL and waits for the change: then the hand-off is
    // cleared and the pipeline dropped, whether the change completed or not. 0, or -1 with
    // "Failed to stop streaming" logged when it did not complete. Called under m_streamMutex.
    int StopPipeline();
    // Drops the pipeline and, with it, the appsink it owns.
    void ReleasePipeline();
    void SetupAppSinkCallbacks();
    void RemoveAppSinkCallbacks();
    // The timestamp source of a fetched frame's stream (asked again once when the start's query
    // was refused).
    void StampTimestampSource(FrameStamp& stamp);
    // Streaming thread: hands a sample the appsink gave (its reference included) to the slot.
    GstFlowReturn StoreSample(GstSample* sample);
    // How long a fetch waits for the pipeline's state to settle.
    GstClockTime StateTimeout() const { return m_timeouts.state; }

    kvgst::ElementPtr m_pipeline;
    GstElement* m_appsink = nullptr;  // owned by m_pipeline
    FrameSlot m_frames;
    size_t m_frameSize = 0;  // one frame of the set format, the room GetImage's caller provides
    size_t m_packedSize = 0;  // a raw frame of the set format with packed rows; 0 for MJPG
    // Whether the pipeline's source is v4l2src on the capture node, whose driver says which
    // instant it stamps.
    bool m_capturesNode = false;

private:
    const AppSinkHandlers m_handlers;
    const StateTimeouts m_timeouts;
    GstAppSinkCallbacks m_callbacks{};
    V4L2TimestampSource m_timestampSource;  // asked once the stream plays, for a source on the node
};
