// One of the maker's cameras, open, for the commands that reach its board (sensor configuration,
// profiles, timestamp, intrinsics, the bridge reset): another camera is refused before it is
// touched, and a failed call of the library is reported with the library's reason.
#pragma once

#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "camera/CameraSession.h"
#include "common/CommandError.h"
#include "program/Context.h"
#include "output/LibraryReason.h"

namespace kavelo {

class SensorSession {
public:
    // Opens the camera of -c. Throws CommandError: as Context::openCamera, and kExitRefused for a
    // camera that is not one of the maker's (with `usbOnly`, not one of the maker's USB cameras).
    explicit SensorSession(const Context& context, bool usbOnly = false);

    const std::shared_ptr<KvCamera>& camera() const { return session_->camera(); }
    const CameraEntry& entry() const { return session_->entry(); }
    // "1 DRO Simulated (/dev/video1)".
    std::string describe() const;

    // A failure of the library's last call: "cannot <what>: the library: <its reason>".
    CommandError failure(const std::string& what) const;
    // The reason of the library's last call on this thread; empty when it gave none.
    std::string lastProblem() const { return LibraryReason::LastProblem(); }

    // {"index", "name", "device_node"} of the camera.
    rapidjson::Value json(rapidjson::Document::AllocatorType& allocator) const;

    // `failure` for any library reason, as the text after "cannot ...".
    static std::string Because(const std::string& problem);

private:
    std::unique_ptr<CameraSession> session_;
};

}  // namespace kavelo
