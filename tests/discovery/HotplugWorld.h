// Cameras and bridges that come and go while a program runs, on the USB bus of a CameraWorld: each
// plug adds the whole device to the test bed, which announces each part as it is added (USB
// device, interface, video node: a program scanning meanwhile may see the camera half made, as on
// a real machine); each unplug announces the removals (video node first) and takes the device out
// of the test bed. A program's udev monitor hears them as from a real machine.
//
// A camera that leaves behaves as the kernel's driver does for a program that still has its node
// open (or is opening it as it goes): the node's model stays attached and fails every request with
// ENODEV, while the node's name is gone from /dev. umockdev cannot make a node of the same name
// again in one test bed, so a camera plugged again takes a new node number (as the kernel also
// does while the old node is still held open).
//
// umockdev hands each event to the program's monitor through a socket that holds 10 (the
// machine's net.unix.max_dgram_qlen) and aborts the test when it is full: wait for the program to
// hear a plug (its event, its list) before the next few, as the tests here do.
//
//     kvtest::CameraWorld world(bed);
//     kvtest::HotplugWorld hotplug(bed, world);
//     kvtest::UvcCamera camera;            // port 1-1, /dev/video0
//     auto node = hotplug.plugUvc(camera);
//     ...
//     hotplug.unplugCamera(camera);
//     hotplug.plugBridge("1-4", 0x04b4, 0x00f3);   // an FX3 in its boot loader
//     hotplug.unplugBridge("1-4");
#pragma once

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/CameraWorld.h"
#include "discovery/MakerUsbCamera.h"
#include "harness/Testbed.h"
#include "harness/UeventSender.h"
#include "harness/V4L2NodeModel.h"

namespace kvtest {

class HotplugWorld {
public:
    HotplugWorld(Testbed& bed, CameraWorld& world) : bed_(bed), world_(world), uevents_(bed) {}

    // A UVC camera arrives with its capture node; returns the node's model (formats are the caller's).
    std::shared_ptr<V4L2NodeModel> plugUvc(const UvcCamera& camera)
    {
        auto node = world_.addUvc(camera);
        nodes_[camera.node] = node;
        return node;
    }

    // The maker's camera arrives (see MakerUsbCamera.h); its settings file names it a DRO.
    MakerUsbCamera plugMaker(const UvcCamera& camera)
    {
        MakerUsbCamera maker = addMakerUsbCamera(bed_, world_, camera);
        nodes_[camera.node] = maker.node;
        return maker;
    }

    // The camera at `camera.port` leaves: video node, interface, USB device.
    void unplugCamera(const UvcCamera& camera)
    {
        const std::string node = "/dev/video" + std::to_string(camera.node);
        const auto model = nodes_.find(camera.node);
        if (model != nodes_.end())
            model->second->failNext(std::numeric_limits<int>::max(), ENODEV);
        std::vector<std::string> leaving = paths(camera);
        const std::string device = leaving.front();
        leaving.erase(leaving.begin());
        uevents_.removed(leaving);
        ::unlink((bed_.rootDir() + node).c_str());
        uevents_.send(device, "remove");
        world_.usb().remove(camera.port);
    }

    // A bridge with no camera firmware (no video interface) arrives at `port`; returns its usbfs node.
    std::string plugBridge(const std::string& port, std::uint16_t vendorId, std::uint16_t productId)
    {
        world_.usb().add(port, vendorId, productId, "480");
        return world_.usb().node(port);
    }

    // The bridge at `port` leaves (detach a model of its node first).
    void unplugBridge(const std::string& port)
    {
        uevents_.send(CameraWorld::usbDevicePath(port), "remove");
        world_.usb().remove(port);
    }

    // A camera the world had before (not plugged here): its node's model, so that it fails as a
    // gone device's when the camera is unplugged.
    void track(int node, std::shared_ptr<V4L2NodeModel> model) { nodes_[node] = std::move(model); }

    const UeventSender& uevents() const { return uevents_; }

private:
    static std::vector<std::string> paths(const UvcCamera& camera)
    {
        const std::string device = CameraWorld::usbDevicePath(camera.port);
        const std::string interface = CameraWorld::interfaceDir(camera.port);
        return {device, interface, interface + "/video4linux/video" + std::to_string(camera.node)};
    }

    Testbed& bed_;
    CameraWorld& world_;
    UeventSender uevents_;
    std::map<int, std::shared_ptr<V4L2NodeModel>> nodes_;  // by node number; they stay attached
};

}  // namespace kvtest
