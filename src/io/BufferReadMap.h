// A GStreamer buffer mapped for reading for the holder's lifetime.
#pragma once

#include <gst/gst.h>

namespace kvgst {

// Not copyable, since two copies would unmap the same mapping twice.
class BufferReadMap {
public:
    // A null buffer or a failed map leaves mapped() false, and the destructor then does not unmap.
    // Callers must check mapped() before they use data() or size().
    explicit BufferReadMap(GstBuffer* buffer) noexcept
        : m_buffer(buffer), m_mapped(buffer && gst_buffer_map(buffer, &m_info, GST_MAP_READ))
    {
    }
    ~BufferReadMap()
    {
        if (m_mapped)
            gst_buffer_unmap(m_buffer, &m_info);
    }
    BufferReadMap(const BufferReadMap&) = delete;
    BufferReadMap& operator=(const BufferReadMap&) = delete;

    bool mapped() const noexcept { return m_mapped; }
    const guint8* data() const noexcept { return m_info.data; }
    gsize size() const noexcept { return m_info.size; }

private:
    GstBuffer* m_buffer;
    GstMapInfo m_info = GST_MAP_INFO_INIT;
    bool m_mapped;
};

}  // namespace kvgst
