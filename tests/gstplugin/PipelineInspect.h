// Reads a pipeline the library built: element factories and names, the element behind a "src"
// pad, a bin's children and caps as text.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

#include "gstplugin/PipelineSpy.h"

namespace kvtest {

inline std::string CapsText(GstCaps* caps)
{
    gchar* text = gst_caps_to_string(caps);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

inline std::string FactoryOf(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory ? GST_OBJECT_NAME(factory) : "";
}

inline std::string NameOf(GstElement* element)
{
    gchar* name = gst_element_get_name(element);
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

// The element that owns the peer of `element`'s "src" pad, or null.
inline ElementRef Downstream(GstElement* element)
{
    GstPad* src = gst_element_get_static_pad(element, "src");
    if (!src)
        return nullptr;
    GstPad* peer = gst_pad_get_peer(src);
    gst_object_unref(src);
    if (!peer)
        return nullptr;
    ElementRef next(gst_pad_get_parent_element(peer));
    gst_object_unref(peer);
    return next;
}

inline std::vector<std::string> ChildNames(GstElement* bin)
{
    std::vector<std::string> names;
    for (GList* child = GST_BIN_CHILDREN(GST_BIN(bin)); child; child = child->next)
        names.push_back(GST_OBJECT_NAME(child->data));
    return names;
}

}  // namespace kvtest
