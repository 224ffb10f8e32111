/*
 * Keeps one process-wide set of device nodes under a single mutex: Take inserts a node and hands
 * out a Claim, and the Claim's destructor erases it again.
 */
#include "OpenCameras.h"

#include <mutex>
#include <set>

namespace kavelo {

namespace {

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::set<std::string>& Nodes()
{
    static std::set<std::string> nodes;
    return nodes;
}

}  // namespace

OpenCameras::Claim::~Claim()
{
    std::lock_guard<std::mutex> guard(Lock());
    Nodes().erase(node_);
}

std::unique_ptr<OpenCameras::Claim> OpenCameras::Take(const std::string& node)
{
    std::lock_guard<std::mutex> guard(Lock());
    // Insert fails for a node already held, so a second taker gets nullptr.
    if (!Nodes().insert(node).second)
        return nullptr;
    return std::make_unique<Claim>(node);
}

}  // namespace kavelo
