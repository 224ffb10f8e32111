// The simulated world of one test: a umockdev test bed (sysfs tree, /dev nodes, /proc and device
// tree files) with device models attached to device nodes. Requires the umockdev preload, which
// CTest provides (tests/umockdev-run); use it through TestbedTest or check mocked() and skip.
//
// One Testbed per process at a time (umockdev keeps its location in the environment).
// Declare it before any object of the library under test, so that the library lets go of the
// devices before the world goes away.
#pragma once

#include "harness/ChildProcess.h"
#include "harness/DeviceSpec.h"
#include "harness/GObjectRef.h"
#include "harness/PollSignal.h"

#include <umockdev.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

class DeviceModel;
class ModelBinding;
class WorkerGate;

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // True when this process runs under the umockdev preload, i.e. the world below is what the
    // code under test sees.
    bool mocked() const { return mocked_; }
    // Directory that stands in for "/": <root>/sys, <root>/dev, <root>/proc.
    const std::string& rootDir() const { return root_; }

    // umockdev device records ("P:", "N:", "E:", "A:", "H:", "L:" lines, blank line between
    // devices). Throws std::runtime_error on a parse error.
    void addFromString(const std::string& records);
    // Adds one device; returns its sysfs path ("/sys/devices/...").
    std::string addDevice(const DeviceSpec& spec);
    // Creates or replaces a file below /sys, /dev or /proc, creating its directories. The preload
    // sends every /sys path into the test bed, but a /proc or /dev path only when the test bed
    // holds that file; other /proc files stay the host's.
    void writeFile(const std::string& path, const std::string& content);
    // Symbolic link at `path` (below /sys, /dev or /proc); give relative targets.
    void makeSymlink(const std::string& path, const std::string& target);

    // From now on, open/ioctl/read/write/close on `devnode` reach `model` (on the worker thread of
    // the test bed, also from child processes started by runProcess).
    void attach(const std::string& devnode, std::shared_ptr<DeviceModel> model);
    // The node has no model any more; returns once no handler of it runs on the worker thread.
    void detach(const std::string& devnode);

    // Controls whether poll() on `devnode` reports POLLIN (see PollSignal). One per node.
    std::shared_ptr<PollSignal> pollSignal(const std::string& devnode);

    // Runs a program in the same world: it inherits LD_PRELOAD and UMOCKDEV_DIR, so it sees this
    // sysfs and /dev, and its requests reach the models of this process.
    ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Reports, as test failures, the model mistakes found so far on the worker thread (wrong
    // argument size, no answer, a throw); the caller got EINVAL/EIO at once. Also done by
    // TestbedTest::TearDown and the destructor.
    void reportModelFaults();

    // For what this class does not wrap (uevents, for one).
    UMockdevTestbed* native() const { return testbed_.get(); }

private:
    std::string hostPath(const std::string& path) const;
    // Waits until the worker thread has left every handler it was running.
    void drainWorker();

    GObjectRef<UMockdevTestbed> testbed_;
    std::string root_;
    bool mocked_ = false;
    std::shared_ptr<WorkerGate> gate_;
    std::vector<std::unique_ptr<ModelBinding>> bindings_;
    std::map<std::string, std::shared_ptr<PollSignal>> pollSignals_;
};

}  // namespace kvtest
