#include "harness/ModelBinding.h"

#include "harness/DeviceModel.h"

namespace kvtest {

using ModelHolder = std::shared_ptr<DeviceModel>;

namespace {

DeviceModel& modelOf(gpointer data)
{
    return **static_cast<ModelHolder*>(data);
}

void releaseHolder(gpointer data, GClosure*)
{
    std::unique_ptr<ModelHolder> holder(static_cast<ModelHolder*>(data));
}

}  // namespace

// Signal handlers: friends of DeviceModel through ModelBinding.
struct ModelBindingSignals {
    static gboolean ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
    {
        modelOf(data).serveIoctl(client);
        return TRUE;
    }
    static gboolean read(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
    {
        modelOf(data).serveRead(client);
        return TRUE;
    }
    static gboolean write(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
    {
        modelOf(data).serveWrite(client);
        return TRUE;
    }
    static void connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
    {
        modelOf(data).serveOpen(client);
    }
    // Returns once no handler of the model runs on the worker thread.
    static void quiesce(DeviceModel& model) { auto lock = model.lockState(); }
};

ModelBinding::ModelBinding(std::string devnode, std::shared_ptr<DeviceModel> model)
    : devnode_(std::move(devnode)),
      model_(std::move(model)),
      handler_(GObjectRef<UMockdevIoctlBase>::adopt(umockdev_ioctl_base_new()))
{
    connect("handle-ioctl", G_CALLBACK(&ModelBindingSignals::ioctl));
    connect("handle-read", G_CALLBACK(&ModelBindingSignals::read));
    connect("handle-write", G_CALLBACK(&ModelBindingSignals::write));
    connect("client-connected", G_CALLBACK(&ModelBindingSignals::connected));
}

ModelBinding::~ModelBinding()
{
    for (gulong connection : connections_) {
        g_signal_handler_disconnect(handler_.get(), connection);
    }
    ModelBindingSignals::quiesce(*model_);
}

void ModelBinding::connect(const char* signal, GCallback callback)
{
    auto holder = std::make_unique<ModelHolder>(model_);
    connections_.push_back(
        g_signal_connect_data(handler_.get(), signal, callback, holder.release(), &releaseHolder, GConnectFlags(0)));
}

}  // namespace kvtest
