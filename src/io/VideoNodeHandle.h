// A camera's capture node, opened once and shared by those that use it: the look that found the
// camera, its streamer and its control channel. The node closes when the last of them lets go.
#pragma once

#include <fcntl.h>

#include <memory>
#include <string>

#include "base/UniqueFd.h"

using VideoNodeHandle = std::shared_ptr<UniqueFd>;

// `given` when it holds an open node; else the node at `path`, opened read-write and non-blocking
// (a handle holding -1 when that fails).
inline VideoNodeHandle OpenVideoNodeHandle(VideoNodeHandle given, const std::string& path)
{
    if (given && given->valid())
        return given;
    return std::make_shared<UniqueFd>(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}
