// Connects a DeviceModel to the umockdev ioctl handler of one device node. Each signal connection
// holds its own reference to the model, released by GLib when the connection goes away. Every
// request served notes the worker thread in the test bed's WorkerGate, so that the test bed can
// wait for the worker after disconnect() and before the model goes.
#pragma once

#include "harness/GObjectRef.h"

#include <umockdev.h>

#include <memory>
#include <string>
#include <vector>

namespace kvtest {

class DeviceModel;
class WorkerGate;

class ModelBinding {
public:
    ModelBinding(std::string devnode, std::shared_ptr<DeviceModel> model, std::shared_ptr<WorkerGate> gate);
    ~ModelBinding();
    ModelBinding(const ModelBinding&) = delete;
    ModelBinding& operator=(const ModelBinding&) = delete;

    const std::string& devnode() const { return devnode_; }
    UMockdevIoctlBase* handler() const { return handler_.get(); }
    const std::shared_ptr<DeviceModel>& model() const { return model_; }

    // No request reaches the model from now on; one already being served may still finish on
    // the worker thread (WorkerGate::drain() waits for it). Drain the worker before too: a
    // connection that no request holds is freed here, after what the worker last did with it.
    // Idempotent.
    void disconnect();

private:
    void connect(const char* signal, GCallback callback);

    std::string devnode_;
    std::shared_ptr<DeviceModel> model_;
    std::shared_ptr<WorkerGate> gate_;
    GObjectRef<UMockdevIoctlBase> handler_;
    std::vector<gulong> connections_;
};

}  // namespace kvtest
