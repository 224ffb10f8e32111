// Puts a capture format in force along a MIPI camera's path through the media graph before its
// pipeline is built: the sensor sub-device's format and frame interval and, on boards with a
// configurable graph, the formats of the receivers, bridges and image pipes behind it. Links and
// routes are only followed, never changed.
#pragma once

#include <set>
#include <string>

#include "KvTypes.h"
#include "io/v4l2_subdev_compat.h"

namespace libCamera {
class MediaDevice;
class MediaEntity;
}

class MIPIFormatSetter {
public:
    // `info` is the camera's record; `sensorFd` its sensor sub-device, opened by the streamer (the
    // setter neither owns nor closes it).
    MIPIFormatSetter(const cameraInfo& info, int sensorFd);

    // Runs the board's routine, chosen by board, kernel and media device type; 0 when the board
    // needs none. -1 when a routine failed (logged).
    int SetActiveFormat(const KvFormat& format);

    // The media-bus frame format of `format`, with a code the sensor lists. Always 0.
    int ConvertV4L2Format(const KvFormat& format, v4l2_mbus_framefmt& out) const;
    // numerator 1, denominator the frame rate (1 for a frame rate of 0).
    static v4l2_fract FrameIntervalOf(const KvFormat& format);

    // One active format on (pad, stream) of the sub-device `node`, then, when `setInterval`, its
    // frame interval.
    static int SetActiveRouteFormat(const std::string& node, const v4l2_mbus_framefmt& frameFormat,
                                    const v4l2_fract& interval, unsigned pad, unsigned stream, bool setInterval);
    // Sets the active frame interval and reads it back: -1 when the driver keeps another rate.
    static int SetActiveRouteFrameInterval(const std::string& node, const v4l2_fract& interval, unsigned pad,
                                           unsigned stream);

    // The per-board routines.
    int SetSynapticsActiveFormat(const KvFormat& format);
    int SetRaspberryPiActiveFormat(const KvFormat& format);
    int SetBeagleActiveFormat(const KvFormat& format);
    int SetIMX8MMFormat(const KvFormat& format);
    int SetIMX66ActiveFormat(const KvFormat& format);
    // Only the sensor: format and frame interval.
    int SetSensorActiveFormat(const KvFormat& format);

private:
    // Converts `format` into `frameFormat` and `interval`, puts both on the sensor, then reads the
    // media graph into `media` for the walk that follows; -1 at the first step that fails (logged
    // under `function`).
    int SetSensorFormatAndReadMedia(const char* function, const KvFormat& format, v4l2_mbus_framefmt& frameFormat,
                                    v4l2_fract& interval, libCamera::MediaDevice& media) const;
    // `format` on pad 0 of every entity of the media graph `selected` takes, the frame interval
    // only on the sensor; -1 at the first failure (logged under `function`).
    int SetEntityFormats(const char* function, const KvFormat& format,
                         bool (*selected)(const std::string& name)) const;

    // One step of the routed walk of SetIMX66ActiveFormat: sets the format where the walk enters
    // `entity` (pad, stream) and follows the entity's active route onwards. Failures end the branch.
    void SetIMX66ActiveFormatHelper(const v4l2_mbus_framefmt& frameFormat, const v4l2_fract& interval,
                                    libCamera::MediaEntity* entity, std::set<libCamera::MediaEntity*>& visited,
                                    const KvFormat& format, unsigned pad, unsigned stream);

    const cameraInfo& m_info;
    int m_sensorFd;
};
