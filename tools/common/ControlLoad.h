// How `kavelo controls load` writes a file's values into a camera: the whole file judged against
// the modes it leaves before anything is written, then the values written in order and read back,
// and, when the camera refuses one halfway, what was already written put back. `set` judges its
// assignments the same way, and `controls reset` writes the defaults the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CameraControls.h"

namespace kavelo {

class ControlLoad {
public:
    using Values = std::vector<std::pair<std::string, int64_t>>;

    // Where the values come from, for the refusals: `what` ("dro.json") and who sets a mode among
    // them ("the file").
    struct Source {
        std::string what;
        std::string setter;
    };

    // The mode that leaves a control read-only when it is written.
    struct Blocker {
        std::string modeControl;
        int64_t mode = 0;
        bool planned = false;  // set by a value before it, not the camera's present mode
    };

    // Takes out of `values` those outside their control's range that equal what the camera reads
    // now (a camera may read a value below its own minimum, which a saved file holds): they are
    // kept as they are, not written. The values taken out, in their order.
    static Values KeepReadings(const CameraControls& controls, Values& values);

    // Throws CommandError (kExitRefused) naming the source for a value outside its control's range,
    // and for a control that is read-only when its turn comes (in the mode a value before it sets,
    // or the camera's present one where none does). Touches nothing.
    static void Judge(const CameraControls& controls, const Values& values, const Source& source);

    // What leaves the control of values[index] read-only when it is written after the values
    // before it; none when it is writable then.
    static std::optional<Blocker> ReadOnlyAt(const CameraControls& controls, const Values& values, size_t index);

    // The values in the order they are written: the controls that set a mode first, then the
    // others, each group in the camera's order.
    static Values ModesFirst(const CameraControls& controls, const Values& values);

    // Writes the values in order, each read back, then reads every control once more: a value that
    // does not hold is a failure. On the first failure it puts back what was already written, in
    // reverse order with the mode controls last, and throws CommandError (kExitFailed; the first
    // refusal's own status when nothing was written yet) saying what was put back and what could
    // not be. The controls as read back.
    static std::vector<Control> Apply(CameraControls& controls, const Values& values);

    // Whether `control` is read-only while its mode control holds `mode`, by the camera's modes;
    // `present` for a control whose modes are not known here.
    static bool ReadOnlyIn(const Control& control, int64_t mode, bool present);

private:
    struct Written {
        std::string name;
        int64_t before = 0;
        bool setsMode = false;
    };

    // "; put back ...; could not put back ..." after writing back every entry of `written`.
    static std::string PutBack(CameraControls& controls, const std::vector<Written>& written);
};

}  // namespace kavelo
