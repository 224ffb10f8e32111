#include "harness/Testbed.h"

#include "firmware/KvLockFolder.h"

#include "harness/DeviceModel.h"
#include "harness/HarnessFault.h"
#include "harness/ModelBinding.h"
#include "harness/UeventDelivery.h"
#include "harness/WorkerGate.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kvtest {

namespace {

std::atomic<bool> gTestbedAlive{false};

std::string takeString(gchar* text)
{
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

std::string parentDir(const std::string& path)
{
    return path.substr(0, path.find_last_of('/'));
}

void makeParents(const std::string& hostPath)
{
    const std::string dir = parentDir(hostPath);
    if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot create " + dir + ": " + std::strerror(errno));
    }
}

// umockdev's test bed starts its worker thread, whose accept loop calls getenv(), before it puts
// UMOCKDEV_DIR into the environment. Adding a variable reallocates the environment array and can
// pull it from under that getenv() (a crash at test start under load); replacing one that exists
// only swaps a pointer. So the variable exists, empty (the preload then maps paths to themselves),
// before the test bed is made.
UMockdevTestbed* newTestbed()
{
    setenv("UMOCKDEV_DIR", "", 0);
    return umockdev_testbed_new();
}

}  // namespace

Testbed::Testbed()
    : testbed_(GObjectRef<UMockdevTestbed>::adopt(newTestbed())), gate_(std::make_shared<WorkerGate>())
{
    if (gTestbedAlive.exchange(true)) {
        HarnessFault() << "a second kvtest::Testbed while one is alive: umockdev supports one per process";
    }
    HarnessFault::setTestThread(std::this_thread::get_id());
    root_ = takeString(umockdev_testbed_get_root_dir(testbed_.get()));
    // Asked only now: umockdev answers by looking at /sys, which the preload redirects only while a
    // test bed exists, and it remembers the first answer.
    mocked_ = umockdev_in_mock_environment() != FALSE;
}

Testbed::~Testbed()
{
    for (auto& [devnode, signal] : pollSignals_) {
        signal->disarm();
    }
    // umockdev does not join its worker thread when the test bed goes (it outlives it), so the
    // models leave in this order: no new client reaches them, the worker has done with them (so
    // the connections freed by disconnect() come after its last use), no request reaches them,
    // the worker leaves the handlers it is running, and only then are they let go, on this thread.
    for (auto& binding : bindings_) {
        umockdev_testbed_detach_ioctl(testbed_.get(), binding->devnode().c_str(), nullptr);
    }
    drainWorker();
    for (auto& binding : bindings_) {
        binding->disconnect();
    }
    drainWorker();
    bindings_.clear();
    testbed_ = GObjectRef<UMockdevTestbed>();
    HarnessFault::flush();
    HarnessFault::setTestThread(std::thread::id());
    gTestbedAlive = false;
    // The lock files of holders the test killed: the library removes them as the next holder lets
    // go, and a test may end before one does.
    KvLockFolder::Sweep();
}

void Testbed::drainWorker()
{
    if (!gate_->drain()) {
        HarnessFault() << "the test bed's worker thread did not leave a device model's handler";
    }
}

void Testbed::reportModelFaults()
{
    HarnessFault::flush();
}

void Testbed::addFromString(const std::string& records)
{
    GError* error = nullptr;
    const UeventDelivery::Scope delivery;  // the devices are announced as they are added
    if (!umockdev_testbed_add_from_string(testbed_.get(), records.c_str(), &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("bad device records: " + message);
    }
}

std::string Testbed::addDevice(const DeviceSpec& spec)
{
    std::string sysfsPath = spec.sysfsPath;
    if (startsWith(sysfsPath, "/sys/")) {
        sysfsPath.erase(0, 4);
    }
    if (!startsWith(sysfsPath, "/devices/")) {
        throw std::invalid_argument("device path must lie below /sys/devices: " + spec.sysfsPath);
    }
    std::ostringstream records;
    records << "P: " << sysfsPath << "\n";
    const bool hasNode = !spec.devnode.empty();
    if (hasNode) {
        if (!startsWith(spec.devnode, "/dev/")) {
            throw std::invalid_argument("device node must lie below /dev: " + spec.devnode);
        }
        records << "N: " << spec.devnode.substr(5) << "\n";
    }
    records << "E: SUBSYSTEM=" << spec.subsystem << "\n";
    if (hasNode) {
        records << "E: DEVNAME=" << spec.devnode << "\n";
        records << "E: MAJOR=" << spec.major << "\n";
        records << "E: MINOR=" << spec.minor << "\n";
    }
    for (const auto& [name, value] : spec.properties) {
        records << "E: " << name << "=" << value << "\n";
    }
    const bool hasDev = std::any_of(spec.attributes.begin(), spec.attributes.end(),
                                    [](const auto& attribute) { return attribute.first == "dev"; });
    if (hasDev) {
        throw std::invalid_argument("the \"dev\" attribute comes from major and minor: " + spec.sysfsPath);
    }
    if (hasNode) {
        // umockdev takes the node's numbers from a text "dev" attribute, not from a hex one.
        records << "A: dev=" << spec.major << ":" << spec.minor << "\\n\n";
    }
    // Hex records keep attribute bytes exact (trailing newlines, binary data).
    for (const auto& [name, value] : spec.attributes) {
        records << "H: " << name << "=" << hexOf(value) << "\n";
    }
    for (const auto& [name, target] : spec.links) {
        records << "L: " << name << "=" << target << "\n";
    }
    addFromString(records.str());
    return "/sys" + sysfsPath;
}

std::string Testbed::hostPath(const std::string& path) const
{
    const bool inside = startsWith(path, "/sys/") || startsWith(path, "/dev/") || startsWith(path, "/proc/");
    if (!inside || path.find("/../") != std::string::npos || path.find("/./") != std::string::npos ||
        path.back() == '/') {
        throw std::invalid_argument("not a file path below /sys, /dev or /proc: " + path);
    }
    return root_ + path;
}

void Testbed::writeFile(const std::string& path, const std::string& content)
{
    const std::string target = hostPath(path);
    makeParents(target);
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + target);
    }
}

void Testbed::makeSymlink(const std::string& path, const std::string& target)
{
    const std::string link = hostPath(path);
    makeParents(link);
    ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        throw std::runtime_error("cannot link " + link + ": " + std::strerror(errno));
    }
}

void Testbed::attach(const std::string& devnode, std::shared_ptr<DeviceModel> model)
{
    if (!model) {
        throw std::invalid_argument("attach needs a model");
    }
    auto binding = std::make_unique<ModelBinding>(devnode, std::move(model), gate_);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_.get(), devnode.c_str(), binding->handler(), &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot attach a model to " + devnode + ": " + message);
    }
    bindings_.push_back(std::move(binding));
}

void Testbed::detach(const std::string& devnode)
{
    auto found = std::find_if(bindings_.begin(), bindings_.end(),
                              [&devnode](const auto& binding) { return binding->devnode() == devnode; });
    if (found == bindings_.end()) {
        throw std::invalid_argument("no model attached to " + devnode);
    }
    umockdev_testbed_detach_ioctl(testbed_.get(), devnode.c_str(), nullptr);
    drainWorker();
    (*found)->disconnect();
    drainWorker();
    bindings_.erase(found);
}

std::shared_ptr<PollSignal> Testbed::pollSignal(const std::string& devnode)
{
    auto& signal = pollSignals_[devnode];
    if (signal) {
        return signal;
    }
    const int master = umockdev_testbed_get_dev_fd(testbed_.get(), devnode.c_str());
    // The node in the test bed is a link to the slave side, "/dev/pts/N" of the host.
    gchar* slavePath = g_file_read_link(hostPath(devnode).c_str(), nullptr);
    const std::string slaveName = takeString(slavePath);
    UniqueFd slave(slaveName.empty() ? -1 : ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (master < 0 || !slave.valid()) {
        pollSignals_.erase(devnode);
        throw std::runtime_error("no pseudo-terminal behind " + devnode);
    }
    signal = std::make_shared<PollSignal>(master, std::move(slave));
    return signal;
}

ProcessResult Testbed::runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
                                  std::chrono::milliseconds timeout) const
{
    // The preload and the test bed location reach the child through the inherited environment.
    for (const char* name : {"LD_PRELOAD", "UMOCKDEV_DIR"}) {
        if (std::getenv(name) == nullptr && extraEnv.count(name) == 0) {
            HarnessFault() << "runProcess: " << name << " is not set; the child would not see the simulated world";
        }
    }
    return ChildProcess::run(argv, extraEnv, timeout);
}

}  // namespace kvtest
