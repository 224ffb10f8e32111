// The RTSP media factory of one camera: every viewer of /camera/N shares one pipeline
// (StreamPipeline), made when the first one comes and ended when the last one goes, so the camera
// is open only while someone watches. The pipeline's errors and warnings (a camera gone, busy, a
// control refused) go to standard error as "kavelo: camera N ...: <message>" as they come; the
// viewers of a failed pipeline are let go, and the next viewer gets a new one.
#pragma once

#include "stream/StreamPlan.h"

typedef struct _GstRTSPMediaFactory GstRTSPMediaFactory;

namespace kavelo {

class CameraMediaFactory {
public:
    // A new factory (full reference) holding `plan`.
    static GstRTSPMediaFactory* New(StreamPlan plan);
    // Sends the end of the stream into the pipeline of every camera watched now, so that its
    // viewers get it (an RTCP BYE, which an RTSP client takes as the end of the stream) and leave
    // by themselves. The number of pipelines ended.
    static int EndEveryStream();
};

}  // namespace kavelo
