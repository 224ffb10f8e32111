// The defaults of a camera's controls, as the camera ranges them: the value `kavelo set
// NAME=default` writes, and the plan of `kavelo controls reset`, which puts every writable control
// back to its default, the mode controls first so that the controls they govern are writable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CameraControls.h"
#include "common/ControlLoad.h"

namespace kavelo {

class ControlDefaults {
public:
    // The word that stands for a control's default in place of a number.
    static constexpr const char* kWord = "default";

    // The default of `control`. Throws CommandError (kExitRefused) when the camera gives it none.
    static int64_t Of(const Control& control);

    struct Kept {
        std::string name;
        std::string reason;
    };
    struct Plan {
        ControlLoad::Values values;  // in the order they are written
        std::vector<Kept> kept;      // the controls left as they are, and why
    };

    // Every control to its default, the mode controls first, leaving out the controls without a
    // default and those read-only in the modes the defaults leave.
    static Plan Reset(const CameraControls& controls);
};

}  // namespace kavelo
