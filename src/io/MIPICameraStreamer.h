// Frame source of MIPI CSI-2 cameras. The format list comes from the sensor sub-device, the capture
// node or both, depending on the board; setting a format first puts it in force along the media
// graph and then builds one of five pipelines chosen by the media device type (TI, NVIDIA Jetson,
// Intel IPU, Synaptics, generic), each ending in an appsink. Frames are copied out or handed out
// as duplicated dma-buf descriptors.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstddef>
#include <memory>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "io/AppSinkStreamer.h"
#include "io/HeldImageFds.h"
#include "io/IPUCameraMap.h"

class MIPICameraStreamer : public AppSinkStreamer {
public:
    // Opens the record's video node and sensor sub-device read-write and non-blocking; a failed
    // open is silent and makes the operations that need the node fail. `ipuSensorDescription` is
    // the IPU sensor description file the Intel pipeline reads its camera numbers from.
    // `videoNode`, when it holds an open node, is the video node already open.
    explicit MIPICameraStreamer(cameraInfo info,
                                std::string ipuSensorDescription = IPUCameraMap::kSensorDescription,
                                VideoNodeHandle videoNode = nullptr);
    ~MIPICameraStreamer() override;

    // A duplicated dma-buf descriptor of the next frame, owned by the caller until ReleaseImageFd.
    // KV_OTHER_ERROR on Synaptics boards, and for frames not in dma-buf memory. The frame's buffer
    // stays the caller's (the driver does not fill it again) until ReleaseImageFd, the caller's own
    // close of the descriptor (seen at the next GetImageFd) or the stop of the stream; with
    // KV_MAX_LENT_IMAGES descriptors held, a fetch is refused at once (KV_OTHER_ERROR, logged).
    int GetImageFd(int* fd, uint16_t timeoutMs) override;
    int GetImageFdWithStamp(int* fd, int* size, FrameStamp* stamp, uint16_t timeoutMs) override;
    int ReleaseImageFd(int fd) override;
    int GetFormatList(std::vector<KvFormat>& formats) override;
    // A camera that is none of the maker's and whose format list is its capture node's own gets
    // the node's intervals, as the driver gives them. Otherwise what the format list gives (one
    // interval 1/framerate per entry): such a list is built from sub-device modes and converted
    // formats, and the maker's capture nodes need not enumerate intervals.
    int GetFrameIntervals(const KvFormat& format, KvFrameIntervals& intervals) override;
    int GetFrameSizes(KV_IMAGE_FORMAT format, KvFrameSizes& sizes) override;
    // Sets the format along the media graph, then builds the pipeline (stopping one that exists)
    // and leaves it in the NULL state. Its caps ask for the interval GetFrameIntervals gives for
    // the entry: the driver's own (25/2 for an entry of 12 fps the driver gives as 2/25) where the
    // list is the capture node's, else the entry's whole rate. A failed build leaves no pipeline.
    int SetFormat(KvFormat format) override;
    // As SetFormat, its caps asking for exactly `interval`.
    int SetFormatInterval(KvFormat format, KvFrameInterval interval) override;
    // A generic camera's capture node gives its intervals as the driver does; the others, whose
    // driver is not asked, 1/framerate.
    int GetFormatEntries(std::vector<KvFormatEntry>& entries) override;
    int GetFirstFormatEntries(size_t count, std::vector<KvFormatEntry>& entries) override;
    // The Intel IPU6 cameras, captured through icamerasrc rather than their node, answer the
    // computed details.
    int GetFormatDetails(const KvFormat& format, KvFormatDetails& details) override;
    // Stops the pipeline; the frames behind descriptors the caller still holds are no longer kept
    // (nothing fills them after the stop).
    int StopStreaming() override;

    // New caps for `format` at its whole rate; the caller releases them.
    static GstCaps* CreateCaps(const KvFormat& format);
    // True when the width or the height is above 2048.
    static bool IsGreaterThanIMX95ResolutionLimit(const KvFormat& format);

private:
    // Format lists.
    // Where the format list comes from on this board, kernel and media device.
    enum class FormatSource { Subdev, IMX66, CaptureNode };
    FormatSource FormatListSource() const;
    int GetV4L2SubdevFormatList(std::vector<KvFormat>& formats);
    int GetGenericFormatList(std::vector<KvFormat>& formats);
    int GetIMX66FormatList(std::vector<KvFormat>& formats);
    void ApplyIMX95ResolutionLimit(std::vector<KvFormat>& formats) const;

    // Pipeline builders, and the choice of one by the media device type.
    int BuildPipeline(const KvFormat& format);
    int TISetFormat(const KvFormat& format);
    int JetsonSetFormat(const KvFormat& format);
    int IntelSetFormat(const KvFormat& format);
    int SynapticsSetFormat(const KvFormat& format);
    int GenericSetFormat(const KvFormat& format);
    // The generic chain with the source element "v4l2src" named "mipi-source"; `extraControls`,
    // when given, is parsed into the source's "extra-controls". With `exportFrames`, the source
    // takes the driver's buffers as dma-buf where the capture node exports them (else the
    // element's own choice, mapped memory).
    int BuildV4L2SourcePipeline(const KvFormat& format, const char* function, const char* extraControls,
                                bool exportFrames);
    // Whether the capture node exports its buffers as dma-buf: asked once, on the first build.
    bool CaptureNodeExports();
    // A new "mipi-m_pipeline" as the pipeline, and the appsink field cleared.
    void NewPipeline();
    // Keeps `sink` as the appsink when every element exists; else "Failed to create elements".
    bool CheckCreated(std::initializer_list<GstElement*> elements, GstElement* sink, const char* function);
    // Adds the elements to the pipeline and links them in order; "Failed to link elements" on failure.
    bool AddAndLink(const std::vector<GstElement*>& chain, const char* function);
    void SetFilterCaps(GstElement* filter, GstCaps* caps);
    // The interval the caps of the list entry `format` ask for, and new caps (the caller releases
    // them) for `format` at the interval SetFormat chose.
    KvFrameInterval CaptureIntervalOfEntry(const KvFormat& format) const;
    // SetFormat's steps after the entry's interval was chosen.
    int SetFormatAt(const KvFormat& format, const KvFrameInterval& interval);
    // Whether the format list is the generic camera's capture node's, as the driver gives it.
    bool ListsCaptureNode() const;
    GstCaps* CaptureCaps(const KvFormat& format) const;

    int ProcessGstSampleForGetImageFd(GstSample* sample, int* fd);
    // "... frames of the camera are held by their descriptors already", logged under `function`;
    // KV_OTHER_ERROR.
    int RefuseHeldFull(const char* function, int line) const;
    // The frame's size, numbers, times and plane layout (its video meta's), for an exported frame.
    static void StampOfExportedFrame(GstSample* sample, GstElement* pipeline, int* size, FrameStamp& stamp);

    static void OnEOS(GstAppSink* appsink, gpointer streamer);
    static GstFlowReturn OnNewPreroll(GstAppSink* appsink, gpointer streamer);
    static GstFlowReturn OnNewSample(GstAppSink* appsink, gpointer streamer);

    UniqueFd m_subdevNode;  // the sensor sub-device; the video node is the base's descriptor
    cameraInfo m_cameraInfo;
    IPUCameraMap m_ipuCameraMap;
    KvFrameInterval m_captureInterval;  // the interval the caps of the set format ask for
    // m_capturesNode holds on every road but the Intel one and the Jetson one through the NVIDIA
    // source.
    HeldImageFds m_heldFds{KV_MAX_LENT_IMAGES};  // the frames of the descriptors handed out
    std::optional<bool> m_nodeExports;  // whether the capture node exports dma-buf; unknown until asked
};
