// The writing side of the controls file of `kavelo controls save` (ControlFile reads it).
#pragma once

#include <string>
#include <vector>

#include "common/CameraCatalog.h"
#include "common/CameraControls.h"

namespace kavelo {

class ControlFileWriter {
public:
    // The file's text for the camera and its writable controls.
    static std::string Text(const CameraEntry& camera, const std::vector<Control>& controls);
    // Writes the text where `path` names (OutputPath: "-" and /dev/stdout are the answer stream
    // `answerFd`, a file goes through the library's guarded open). Throws CommandError
    // (kExitFailed) naming the file.
    static void Write(const std::string& path, const std::string& text, int answerFd);
};

}  // namespace kavelo
