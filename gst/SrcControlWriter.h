// How kavelosrc writes the values asked for into an open camera's controls (SrcControls reads
// them from a structure or a file): each value judged against the camera's controls, the controls
// that set a mode first and the others after them, each group in the order given, each written and
// read back, and each read once more at the end. Every value the camera does not take is
// one warning naming the control, the value and the range; none stops the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CameraControls.h"

namespace kavelo {

class SrcControlWriter {
public:
    // The word that stands for the camera's default of a control, as in `kavelo set NAME=default`.
    static constexpr const char* kDefaultWord = "default";

    // One value asked for, as given, before the camera is asked about it.
    struct Value {
        enum class Kind { Number, Default, Outside, Malformed };

        std::string name;  // as given
        std::string text;  // the value as given, for the warnings
        Kind kind = Kind::Malformed;
        int64_t number = 0;  // for Number
    };

    explicit SrcControlWriter(CameraControls& controls) : controls_(controls) {}

    // Writes the values; the warnings in the order the values were given.
    std::vector<std::string> write(const std::vector<Value>& values);

private:
    // A value ready to write: the control's own name and the number, and where it was given.
    struct Planned {
        std::string name;
        std::string text;
        int64_t value = 0;
        size_t given = 0;
    };

    void plan(const Value& value, size_t given, std::vector<Planned>& planned);
    std::vector<Planned> modesFirst(const std::vector<Planned>& planned) const;
    bool writeOne(const Planned& value);
    std::string modeText(const Control& control) const;
    void checkHeld(const std::vector<Planned>& written);
    void warn(size_t given, std::string text) { warnings_.emplace_back(given, std::move(text)); }

    CameraControls& controls_;
    std::vector<std::pair<std::string, std::string>> seen_;  // each control given: its name, the value's text
    std::vector<std::pair<size_t, std::string>> warnings_;   // where the value was given, the text
};

}  // namespace kavelo
