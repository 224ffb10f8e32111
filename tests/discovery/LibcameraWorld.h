// A board with a MIPI camera behind a media device, the libcamera cameras the fake device
// provider reports (KVFAKE_LIBCAMERA_DEVICES, see gstplugin/KvFakeLibcameraProvider.h), and a spy
// on the activation pipelines the library builds.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "gstplugin/PipelineSpy.h"
#include "harness/LogCapture.h"
#include "harness/MediaNodeModel.h"
#include "harness/MediaTopology.h"
#include "harness/Testbed.h"

namespace kvtest {

// Media-device model texts of the board families.
constexpr const char* kNxpModel = "FSL Capture Media Device";
constexpr const char* kTiModel = "TI-CSI2RX";
constexpr const char* kSynapticsModel = "synaptics_isp";

// /dev/media0 with a sensor named `sensor`, a CSI-2 receiver and the capture node /dev/video0.
inline std::shared_ptr<MediaNodeModel> InstallCameraGraph(Testbed& bed, const std::string& model,
                                                          const std::string& sensor = "qapu 2-0048")
{
    using T = MediaTopology;
    T topology;
    auto s = topology.entity(sensor, MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto c = topology.entity("csidev-32e40000.csi", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto v = topology.entity("mxc_isi.0.capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    topology.link(s.pad(0), c.pad(0), T::ENABLED | T::IMMUTABLE);
    topology.link(c.pad(1), v.pad(0), T::ENABLED);
    MediaNodeInfo info;
    info.model = model;
    info.driver = "mxc-md";
    info.busInfo = "platform:32c00000.bus:camera";
    return MediaNodeModel::install(bed, 0, topology, info);
}

// The devices the fake provider reports from its next start on, one structure each.
inline void SetLibcameraDevices(const std::vector<std::string>& devices)
{
    std::string text;
    for (const std::string& device : devices)
        text += (text.empty() ? "" : ";") + device;
    setenv("KVFAKE_LIBCAMERA_DEVICES", text.c_str(), 1);
}

// A libcamera camera as the real provider describes it.
inline std::string LibcameraDevice(const std::string& displayName, const std::string& path)
{
    return "props, display-name=(string)\"" + displayName + "\", device.api=(string)libcamera, "
           "api.libcamera.path=(string)\"" + path + "\", api.libcamera.Model=(string)qapu";
}

// What the library built to activate one camera.
struct Activation {
    std::string cameraName;
    int numBuffers = 0;
    GstDebugLevel threshold = GST_LEVEL_COUNT;  // GStreamer's default threshold at that moment
    std::string elementName;
};

struct SinkSettings {
    bool sync = true;
    bool async = true;
};

// Sees every "libcamerasrc" and "fakesink" the library puts into a bin, and steers the fake
// source of a camera by its name.
class ActivationSpy {
public:
    ActivationSpy()
    {
        spy_.onElementAdded([this](GstElement*, GstElement* element) { Seen(element); });
    }

    std::vector<Activation> activations() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return activations_;
    }
    std::vector<std::string> cameraNames() const
    {
        std::vector<std::string> names;
        for (const Activation& activation : activations())
            names.push_back(activation.cameraName);
        return names;
    }
    std::vector<SinkSettings> sinks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sinks_;
    }
    // True while any activation source is still alive.
    bool anySourceAlive() const
    {
        for (const Activation& activation : activations()) {
            if (spy_.element(activation.elementName))
                return true;
        }
        return false;
    }
    enum class Steering {
        Unlinkable,      // offers no caps at all, so the source cannot be linked
        FailStart,       // refuses to start
        FailFirstFrame,  // starts, then posts an error instead of its first frame
    };
    void steer(const std::string& cameraName, Steering steering)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        steering_.emplace_back(cameraName, steering);
    }

private:
    static std::string FactoryOf(GstElement* element)
    {
        GstElementFactory* factory = gst_element_get_factory(element);
        return factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
    }

    static void Apply(GstElement* source, Steering steering)
    {
        switch (steering) {
        case Steering::Unlinkable: {
            GstCaps* none = gst_caps_new_empty();
            g_object_set(source, "offered-caps", none, nullptr);
            gst_caps_unref(none);
            break;
        }
        case Steering::FailStart:
            g_object_set(source, "fail-start", TRUE, nullptr);
            break;
        case Steering::FailFirstFrame:
            g_object_set(source, "error-next", TRUE, nullptr);
            break;
        }
    }

    void Seen(GstElement* element)
    {
        const std::string factory = FactoryOf(element);
        std::lock_guard<std::mutex> lock(mutex_);
        if (factory == "fakesink") {
            gboolean sync = TRUE;
            gboolean async = TRUE;
            g_object_get(element, "sync", &sync, "async", &async, nullptr);
            sinks_.push_back({sync != FALSE, async != FALSE});
            return;
        }
        if (factory != "libcamerasrc")
            return;
        Activation activation;
        gchar* cameraName = nullptr;
        gchar* elementName = gst_object_get_name(GST_OBJECT(element));
        g_object_get(element, "camera-name", &cameraName, "num-buffers", &activation.numBuffers, nullptr);
        activation.cameraName = cameraName ? cameraName : "";
        activation.elementName = elementName ? elementName : "";
        activation.threshold = gst_debug_get_default_threshold();
        g_free(cameraName);
        g_free(elementName);
        for (const auto& [name, steering] : steering_) {
            if (name == activation.cameraName)
                Apply(element, steering);
        }
        activations_.push_back(activation);
    }

    PipelineSpy spy_;
    mutable std::mutex mutex_;
    std::vector<Activation> activations_;
    std::vector<SinkSettings> sinks_;
    std::vector<std::pair<std::string, Steering>> steering_;
};

// The log holds a record "[function][<line>] text" at that level.
inline bool HasReport(const LogCapture& logs, KV_LOG_LEVEL level, const std::string& function, const std::string& text)
{
    const std::string prefix = "[" + function + "][";
    const std::string suffix = "] " + text;
    for (const auto& record : logs.records()) {
        const std::string& m = record.message;
        if (record.level != level || m.size() <= prefix.size() + suffix.size() || m.compare(0, prefix.size(), prefix) != 0 ||
            m.compare(m.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string line = m.substr(prefix.size(), m.size() - prefix.size() - suffix.size());
        if (std::regex_match(line, std::regex("[0-9]+")))
            return true;
    }
    return false;
}

}  // namespace kvtest
