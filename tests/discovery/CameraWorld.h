// Cameras as the kernel shows them, for the discovery tests: UVC cameras on a USB bus (USB device
// with "idVendor", "idProduct" and "serial", interface with "interface", video nodes below it
// answering VIDIOC_QUERYCAP as uvcvideo does) and capture nodes of platform drivers.
#pragma once

#include <linux/videodev2.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "harness/DeviceSpec.h"
#include "harness/Testbed.h"
#include "harness/UsbDeviceTree.h"
#include "harness/V4L2NodeModel.h"

namespace kvtest {

constexpr std::uint32_t kCaptureCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
constexpr std::uint32_t kMetadataCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;

struct UvcCamera {
    std::string port = "1-1";  // USB port on bus 1
    int node = 0;              // /dev/video<node>
    std::string card = "HD Webcam";
    std::uint16_t vendorId = 0x046d;
    std::uint16_t productId = 0x0825;
    // Attribute texts as sysfs holds them; std::nullopt leaves the file out.
    std::optional<std::string> idVendor;   // default: the vendor ID as "%04x\n"
    std::optional<std::string> idProduct;  // default: the product ID as "%04x\n"
    std::optional<std::string> serial = std::string("SN0001\n");
    std::optional<std::string> interfaceName = std::string("HD Webcam\n");
    bool writeIdVendor = true;
    bool writeIdProduct = true;
};

inline std::string Hex4(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%04x\n", value);
    return text;
}

class CameraWorld {
public:
    explicit CameraWorld(Testbed& bed) : bed_(bed), usb_(bed) {}

    // A UVC camera with its first video node (a capture node); returns that node's model.
    std::shared_ptr<V4L2NodeModel> addUvc(const UvcCamera& camera)
    {
        addUvcDevice(camera);
        return addUvcNode(camera, camera.node, kCaptureCaps);
    }

    // The camera's USB device and its video interface, without a video node (a camera that comes
    // back keeps its node).
    void addUvcDevice(const UvcCamera& camera)
    {
        const std::string device = usb_.add(camera.port, camera.vendorId, camera.productId, "480");
        if (camera.writeIdVendor)
            bed_.writeFile("/sys" + device + "/idVendor", camera.idVendor.value_or(Hex4(camera.vendorId)));
        if (camera.writeIdProduct)
            bed_.writeFile("/sys" + device + "/idProduct", camera.idProduct.value_or(Hex4(camera.productId)));
        if (camera.serial)
            bed_.writeFile("/sys" + device + "/serial", *camera.serial);

        DeviceSpec interface;
        interface.sysfsPath = device + "/" + camera.port + ":1.0";
        interface.subsystem = "usb";
        if (camera.interfaceName)
            interface.attributes = {{"interface", *camera.interfaceName}};
        interface.properties = {{"DEVTYPE", "usb_interface"}, {"DRIVER", "uvcvideo"}};
        bed_.addDevice(interface);
    }

    // Another video node of a camera added before (a metadata node, a second stream).
    // The node answers as uvcvideo's from its first request: a program scanning while the camera
    // comes (umockdev announces every device as it is added) never sees it answer otherwise, nor
    // finds it before its model is attached.
    std::shared_ptr<V4L2NodeModel> addUvcNode(const UvcCamera& camera, int node, std::uint32_t deviceCaps)
    {
        auto model = std::make_shared<V4L2NodeModel>(node);
        model->setCapability("uvcvideo", camera.card, busInfo(camera.port), deviceCaps | V4L2_CAP_DEVICE_CAPS,
                             deviceCaps);
        bed_.attach(model->devnode(), model);
        bed_.addFromString(model->records(interfaceDir(camera.port)));
        return model;
    }

    // A capture node of a platform driver (an ISP, a codec, a CSI-2 receiver), below its own
    // platform device /sys/devices/platform/kvtest-video.<node> or below `parentSysfsPath` (a
    // device whose driver was bound again). As the kernel's node, it answers as its driver's from
    // the moment udev announces it.
    std::shared_ptr<V4L2NodeModel> addPlatformNode(int node, const std::string& driver, const std::string& card,
                                                   const std::string& busInfo,
                                                   std::uint32_t deviceCaps = kCaptureCaps,
                                                   const std::string& parentSysfsPath = {})
    {
        auto model = std::make_shared<V4L2NodeModel>(node);
        model->setCapability(driver, card, busInfo, deviceCaps | V4L2_CAP_DEVICE_CAPS, deviceCaps);
        bed_.attach(model->devnode(), model);
        bed_.addFromString(model->records(parentSysfsPath));
        return model;
    }

    // The USB bus the cameras sit on, for other devices beside them.
    UsbDeviceTree& usb() { return usb_; }

    // "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1"
    static std::string usbDevicePath(const std::string& port)
    {
        return "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + port;
    }
    static std::string interfaceDir(const std::string& port) { return usbDevicePath(port) + "/" + port + ":1.0"; }
    // What uvcvideo reports as bus info for a camera on the xHCI controller 0000:00:14.0.
    static std::string busInfo(const std::string& port)
    {
        return "usb-0000:00:14.0-" + port.substr(port.find('-') + 1);
    }

private:
    Testbed& bed_;
    UsbDeviceTree usb_;
};

}  // namespace kvtest
