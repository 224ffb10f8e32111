// Sees every element that any bin of the process receives, so that a test can inspect a pipeline
// the library built (elements, order, caps, properties) and steer the fake elements in it, without
// any hook in the library. Elements are held weakly: a pipeline the library releases goes away
// as it would without the spy.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvtest {

// Owns a strong reference to a GStreamer object.
struct GstUnref {
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
using ElementRef = std::unique_ptr<GstElement, GstUnref>;

class PipelineSpy {
public:
    // Called on the thread that adds the element, before the library goes on (e.g. before it links).
    using AddedHandler = std::function<void(GstElement* bin, GstElement* element)>;

    PipelineSpy()
    {
        gst_init(nullptr, nullptr);
        gpointer binClass = g_type_class_ref(GST_TYPE_BIN);
        m_signal = g_signal_lookup("element-added", GST_TYPE_BIN);
        m_hook = g_signal_add_emission_hook(m_signal, 0, &PipelineSpy::OnElementAdded, this, nullptr);
        g_type_class_unref(binClass);
    }
    ~PipelineSpy()
    {
        g_signal_remove_emission_hook(m_signal, m_hook);
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Entry& entry : m_entries) {
            g_weak_ref_clear(&entry.bin);
            g_weak_ref_clear(&entry.element);
        }
    }
    PipelineSpy(const PipelineSpy&) = delete;
    PipelineSpy& operator=(const PipelineSpy&) = delete;

    void onElementAdded(AddedHandler handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(handler);
    }

    // The most recent still-living bin of that name (a top-level pipeline included), or null.
    ElementRef bin(const std::string& name) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            if (it->binName == name) {
                if (GstElement* found = static_cast<GstElement*>(g_weak_ref_get(&it->bin)))
                    return ElementRef(found);
            }
        }
        return nullptr;
    }

    // The most recently added, still-living element of that name, or null.
    ElementRef element(const std::string& name) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            if (it->elementName == name) {
                if (GstElement* found = static_cast<GstElement*>(g_weak_ref_get(&it->element)))
                    return ElementRef(found);
            }
        }
        return nullptr;
    }

    // How many elements of that name were added so far (living or not).
    size_t addedCount(const std::string& name) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t count = 0;
        for (const Entry& entry : m_entries)
            count += entry.elementName == name ? 1 : 0;
        return count;
    }

    // Bins seen so far that are still alive.
    size_t livingBins(const std::string& name) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<GstElement*> seen;
        for (const Entry& entry : m_entries) {
            if (entry.binName != name)
                continue;
            if (GstElement* found = static_cast<GstElement*>(g_weak_ref_get(&entry.bin))) {
                bool known = false;
                for (GstElement* other : seen)
                    known = known || other == found;
                if (!known)
                    seen.push_back(found);
                gst_object_unref(found);
            }
        }
        return seen.size();
    }

    // livingBins once it equals `expected`, or as it stands when `timeoutMs` has passed: GStreamer
    // may drop the last reference to a released pipeline a moment after the call that released it.
    size_t livingBinsSettled(const std::string& name, size_t expected, int timeoutMs = 2000) const
    {
        return Settle([&] { return livingBins(name); }, expected, timeoutMs);
    }

    // Whether an element of that name is still alive once it has had `timeoutMs` to go away.
    bool elementOutlives(const std::string& name, int timeoutMs = 2000) const
    {
        return Settle([&] { return element(name) ? size_t{1} : size_t{0}; }, 0, timeoutMs) != 0;
    }

private:
    template <typename Count>
    static size_t Settle(Count count, size_t expected, int timeoutMs)
    {
        const gint64 deadline = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
        size_t now = count();
        while (now != expected && g_get_monotonic_time() < deadline) {
            g_usleep(5000);
            now = count();
        }
        return now;
    }

    struct Entry {
        std::string binName;
        std::string elementName;
        mutable GWeakRef bin;
        mutable GWeakRef element;
    };

    static gboolean OnElementAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer self)
    {
        if (count < 2)
            return TRUE;
        GstElement* bin = GST_ELEMENT(g_value_get_object(&values[0]));
        GstElement* element = GST_ELEMENT(g_value_get_object(&values[1]));
        static_cast<PipelineSpy*>(self)->Record(bin, element);
        return TRUE;
    }

    void Record(GstElement* bin, GstElement* element)
    {
        AddedHandler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.emplace_back();
            Entry& entry = m_entries.back();
            gchar* binName = gst_object_get_name(GST_OBJECT(bin));
            gchar* elementName = gst_object_get_name(GST_OBJECT(element));
            entry.binName = binName ? binName : "";
            entry.elementName = elementName ? elementName : "";
            g_free(binName);
            g_free(elementName);
            g_weak_ref_init(&entry.bin, bin);
            g_weak_ref_init(&entry.element, element);
            handler = m_handler;
        }
        if (handler)
            handler(bin, element);
    }

    guint m_signal = 0;
    gulong m_hook = 0;
    mutable std::mutex m_mutex;
    std::list<Entry> m_entries;  // a list: GWeakRef must not move
    AddedHandler m_handler;
};

}  // namespace kvtest
