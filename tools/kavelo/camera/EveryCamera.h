// The read-only commands that look at one camera (controls, info, formats) answer, without -c on a machine
// with several cameras, for every camera found, in the order of kavelo list. With -c, or with one
// camera, the answer is that camera's alone, as it always was.
//
// Text: a block per camera headed "camera <index> <name> (<node>):", a blank line between blocks.
// JSON: {"cameras": [<the one-camera answer of each camera>...]}; a camera that cannot be read is
// {"camera": {"index", "name", "device_node"}, "error": {"exit", "message"}} in its place, its
// reason on standard error too, and the command ends with status 1 once the others are answered.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "camera/CameraSession.h"
#include "program/Context.h"

namespace kavelo {

class EveryCamera {
public:
    // What a command reads of one open camera, as text or as its JSON document.
    struct Reading {
        std::function<std::string(const CameraSession&)> text;
        std::function<rapidjson::Document(const CameraSession&)> json;
    };

    // Prints `reading` for the camera of -c, the only camera, or every camera (above).
    // Throws CommandError as Context::openCamera does; kExitFailed, with nothing more to say,
    // when a camera of several could not be read.
    static void Print(Context& context, const Reading& reading);

private:
    static void PrintOne(Context& context, const Reading& reading, const CameraSession& session);
};

}  // namespace kavelo
