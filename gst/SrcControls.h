// The controls of kavelosrc's "controls" and "controls-file" properties, applied to its open camera.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

#include "common/CameraCatalog.h"

namespace kavelo {

class SrcControls {
public:
    // Applies every field of `controls` to the open camera and reads each back; one text per
    // control refused or unknown ("Brightness=99 refused: range -64..64"), to post as warnings.
    static std::vector<std::string> Apply(const CameraEntry& camera, const GstStructure* controls);
    // Loads a file saved by `kavelo controls save`; same warnings; throws CommandError when the
    // file cannot be used (post an element error then).
    static std::vector<std::string> ApplyFile(const CameraEntry& camera, const std::string& path);
};

}  // namespace kavelo
