// The writing side of the controls file of `kavelo controls save` (ControlFile reads it).
#pragma once

#include <string>
#include <vector>

#include "CameraCatalog.h"
#include "CameraControls.h"

namespace kavelo {

class ControlFileWriter {
public:
    // A control the file leaves out, and why.
    struct LeftOut {
        std::string name;
        std::string reason;
        bool outsideRange = true;  // false: the camera gave no reading
    };

    // What a file of the camera's controls holds: every control writable now whose reading a load
    // can set back (pointers into the controls given, which outlive them), and the writable ones
    // whose reading it cannot, left out (a camera may read a value outside its own range, such as
    // 0 below its minimum, which no load would take), and those it gave no reading of.
    struct Contents {
        std::vector<const Control*> saved;
        std::vector<LeftOut> leftOut;
    };

    static Contents Choose(const std::vector<Control>& controls, const std::vector<std::string>& unreadable = {});
    // The file's text for the camera and its chosen controls.
    static std::string Text(const CameraEntry& camera, const Contents& contents);
    // Writes the text where `path` names (OutputPath: "-" and /dev/stdout are the answer stream
    // `answerFd`); a file is replaced whole or left as it was (WholeFile). Throws CommandError
    // (kExitFailed) naming the file.
    static void Write(const std::string& path, const std::string& text, int answerFd);
};

}  // namespace kavelo
