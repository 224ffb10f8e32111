/*
 * A pad probe on the sink's input turns each buffer, each buffer of a list, and the end of the
 * stream into calls on WrittenFrames in the streaming thread. Timed buffers queue where they end
 * in the file. An untimed buffer or the end settles the queue against the file's length from
 * fstat, and count() reads the atomic tally from any thread.
 */
#include "capture/WrittenFrames.h"

#include <gst/gst.h>
#include <sys/stat.h>

namespace kavelo {

namespace {

bool Timed(GstBuffer* buffer)
{
    // A header buffer settles the queue even when it carries a decoding time.
    return GST_BUFFER_DTS_IS_VALID(buffer) && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER);
}

GstPadProbeReturn Watch(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* frames = static_cast<WrittenFrames*>(data);
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        frames->buffer(Timed(buffer), gst_buffer_get_size(buffer));
    } else if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
            GstBuffer* buffer = gst_buffer_list_get(list, i);
            frames->buffer(Timed(buffer), gst_buffer_get_size(buffer));
        }
    } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
        frames->end();
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

void WrittenFrames::attach(GstElement* sink, int fd)
{
    fd_ = fd;
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    if (!pad)
        return;
    gst_pad_add_probe(pad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      Watch, this, nullptr);
    gst_object_unref(pad);
}

void WrittenFrames::buffer(bool timed, uint64_t bytes)
{
    // What the sink was given before this buffer is written, or failed.
    given_ += bytes;
    // After a 20-byte header, frames of 100 and 50 bytes queue the ends 120 and 170.
    if (timed)
        ends_.push_back(given_);
    else
        Settle();
}

void WrittenFrames::end()
{
    Settle();
}

void WrittenFrames::Settle()
{
    struct stat status {};
    if (ends_.empty() || ::fstat(fd_, &status) != 0)
        return;
    // A pipe keeps no length: what went into it stays.
    const bool file = S_ISREG(status.st_mode);
    const uint64_t length = static_cast<uint64_t>(status.st_size);
    // A file of 150 bytes then counts the first of them and keeps 170 queued; on a pipe every
    // queued end counts.
    while (!ends_.empty() && (!file || ends_.front() <= length)) {
        ends_.pop_front();
        ++written_;
    }
}

}  // namespace kavelo
