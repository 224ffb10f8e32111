#include "harness/ModelBinding.h"

#include "harness/DeviceModel.h"
#include "harness/WorkerGate.h"

#include <mutex>

namespace kvtest {

namespace {

// What one signal connection holds: the model and the gate of its test bed.
struct Connection {
    std::shared_ptr<DeviceModel> model;
    std::shared_ptr<WorkerGate> gate;
};

// A connection is made on the test thread and reaches the worker through GLib's signal tables,
// whose locking ThreadSanitizer does not see: the test thread passes this lock after making one,
// the worker before reading one.
std::mutex gConnections;

void publishConnections()
{
    std::lock_guard<std::mutex> lock(gConnections);
}

// The connection is read under the lock it is freed under: umockdev may announce a client late,
// after the test thread's first drain, and GLib keeps the connection alive through the emission
// with locks ThreadSanitizer does not see. The model itself lives on in its ModelBinding.
DeviceModel& modelOf(gpointer data)
{
    std::shared_ptr<WorkerGate> gate;
    DeviceModel* model = nullptr;
    {
        std::lock_guard<std::mutex> lock(gConnections);
        const auto& connection = *static_cast<const Connection*>(data);
        gate = connection.gate;
        model = connection.model.get();
    }
    gate->noteWorker();
    return *model;
}

void releaseConnection(gpointer data, GClosure*)
{
    std::lock_guard<std::mutex> lock(gConnections);
    std::unique_ptr<Connection> connection(static_cast<Connection*>(data));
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
};

ModelBinding::ModelBinding(std::string devnode, std::shared_ptr<DeviceModel> model, std::shared_ptr<WorkerGate> gate)
    : devnode_(std::move(devnode)),
      model_(std::move(model)),
      gate_(std::move(gate)),
      handler_(GObjectRef<UMockdevIoctlBase>::adopt(umockdev_ioctl_base_new()))
{
    connect("handle-ioctl", G_CALLBACK(&ModelBindingSignals::ioctl));
    connect("handle-read", G_CALLBACK(&ModelBindingSignals::read));
    connect("handle-write", G_CALLBACK(&ModelBindingSignals::write));
    connect("client-connected", G_CALLBACK(&ModelBindingSignals::connected));
    publishConnections();
}

ModelBinding::~ModelBinding()
{
    disconnect();
}

void ModelBinding::disconnect()
{
    for (gulong connection : connections_) {
        g_signal_handler_disconnect(handler_.get(), connection);
    }
    connections_.clear();
}

void ModelBinding::connect(const char* signal, GCallback callback)
{
    auto connection = std::make_unique<Connection>(Connection{model_, gate_});
    connections_.push_back(g_signal_connect_data(handler_.get(), signal, callback, connection.release(),
                                                 &releaseConnection, GConnectFlags(0)));
}

}  // namespace kvtest
