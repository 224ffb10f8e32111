// Unique-ownership holders for GStreamer and GLib objects, and a scoped read mapping of a buffer.
#pragma once

#include <gst/gst.h>

#include <memory>

#include "kavelo-base/KvBaseThreadHandOff.h"

namespace kvgst {

struct ObjectUnref {
    void operator()(gpointer object) const noexcept
    {
        if (object)
            gst_object_unref(object);
    }
};
struct CapsUnref {
    void operator()(GstCaps* caps) const noexcept
    {
        if (caps)
            gst_caps_unref(caps);
    }
};
struct SampleUnref {
    void operator()(GstSample* sample) const noexcept
    {
        if (!sample)
            return;
        // The frame may go back to its source's pool for the next fill on another thread.
        kvbase::HandBack(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
    }
};
struct MessageUnref {
    void operator()(GstMessage* message) const noexcept
    {
        if (message)
            gst_message_unref(message);
    }
};
struct StructureFree {
    void operator()(GstStructure* structure) const noexcept
    {
        if (structure)
            gst_structure_free(structure);
    }
};
struct ErrorFree {
    void operator()(GError* error) const noexcept
    {
        if (error)
            g_error_free(error);
    }
};
struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ElementPtr = ObjectPtr<GstElement>;
using BusPtr = ObjectPtr<GstBus>;
using PadPtr = ObjectPtr<GstPad>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;

// A reference of its own to an object someone else holds (none for none).
template <typename T>
ObjectPtr<T> Share(T* object)
{
    if (object)
        gst_object_ref(object);
    return ObjectPtr<T>(object);
}

// Takes ownership of a new object whose reference may be floating (element factories, pipelines).
template <typename T>
ObjectPtr<T> Adopt(T* object)
{
    if (object)
        gst_object_ref_sink(object);
    return ObjectPtr<T>(object);
}

}  // namespace kvgst
