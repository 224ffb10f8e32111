// Connects a DeviceModel to the umockdev ioctl handler of one device node. Each signal connection
// holds its own reference to the model, released by GLib when the connection goes away, so a
// request being served while the test bed shuts down never sees a destroyed model.
#pragma once

#include "harness/GObjectRef.h"

#include <umockdev.h>

#include <memory>
#include <string>
#include <vector>

namespace kvtest {

class DeviceModel;

class ModelBinding {
public:
    ModelBinding(std::string devnode, std::shared_ptr<DeviceModel> model);
    ~ModelBinding();
    ModelBinding(const ModelBinding&) = delete;
    ModelBinding& operator=(const ModelBinding&) = delete;

    const std::string& devnode() const { return devnode_; }
    UMockdevIoctlBase* handler() const { return handler_.get(); }
    const std::shared_ptr<DeviceModel>& model() const { return model_; }

private:
    void connect(const char* signal, GCallback callback);

    std::string devnode_;
    std::shared_ptr<DeviceModel> model_;
    GObjectRef<UMockdevIoctlBase> handler_;
    std::vector<gulong> connections_;
};

}  // namespace kvtest
