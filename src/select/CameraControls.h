// The controls of an open camera as kavelo shows them: the UVC processing-unit controls of a USB
// camera (on a generic camera off USB the same controls of its video node) and the maker's ISP, eHDR, trigger, throughput and frame-rate controls, each with its
// value, range and whether it is read-only in the present mode; found by name, written and read
// back through the library's public interface.
//
// Names match without regard to case, and '_', '-' and ' ' are the same character. The maker's
// controls keep the names pykaveloctl shows; on one of the maker's cameras every UVC control takes
// the prefix "uvc.", so that every name is unique on its camera.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KaveloSDK.h"

namespace kavelo {

struct Control {
    enum class Kind { Uvc, UvcAutomatic, Isp, Throughput, MaxFps };

    Kind kind = Kind::Isp;
    int property = 0;  // KV_UVC_IMAGE_PROPERTIES or KV_ISP_IMAGE_PROPERTIES
    std::string name;
    int64_t value = 0;
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t step = 1;
    std::optional<int64_t> defaultValue;
    bool readOnly = false;     // in the present mode
    std::string modeControl;   // the control whose value sets that mode; empty when none does
    bool isUvc() const { return kind == Kind::Uvc || kind == Kind::UvcAutomatic; }
    bool inRange(int64_t number) const { return number >= minimum && number <= maximum; }
    // The camera reads a value outside its own range (some read 0 below their minimum).
    bool readsOutsideRange() const { return !inRange(value); }
};

class CameraControls {
public:
    // Reads every control the camera answers (a camera without any has an empty list).
    CameraControls(std::shared_ptr<KvCamera> camera, bool makerCamera);

    const std::vector<Control>& all() const { return controls_; }
    // The controls the camera has (their range answered) whose value it did not give when they
    // were read: not in all(), named here.
    const std::vector<std::string>& unreadable() const { return unreadable_; }
    // The control of `name`; nullptr when the camera has none of that name.
    const Control* find(const std::string& name) const;
    // As find; raises SelectError Unclear naming the known controls.
    const Control& require(const std::string& name) const;
    // Raises SelectError Refused when `value` is outside the control's range.
    static void CheckRange(const Control& control, int64_t value);
    // Writes the value after the range and read-only checks (SelectError Refused), then
    // reads it back (readBack). The control as read back.
    const Control& write(const std::string& name, int64_t value);
    // Writes the value after the range and read-only checks (SelectError Refused); a write the
    // library refuses is SelectError Failed. Reads nothing back.
    void put(const std::string& name, int64_t value);
    // Reads back the control written and the controls whose mode it sets, not the others: the cost
    // of a write stays the same however many controls the camera has. A value read back other than
    // `value`, or a read that fails, is SelectError Failed naming the control, the value set
    // and the value read. The control as read back.
    const Control& readBack(const std::string& name, int64_t value);
    // Reads every control again.
    void reread();
    // Whether some control's mode is set by the control of `name`.
    bool setsMode(const std::string& name) const;
    // Every name, comma-separated, for the messages that list them.
    std::string names() const;

    // The form names are compared in: lower case, '-' and ' ' as '_'.
    static std::string Normal(const std::string& name);

private:
    void read();
    void readUvc();
    void readIsp();
    void readThroughputAndFrameRate();
    bool apply(const Control& control, int64_t value) const;
    // The control's value and read-only state as the camera has them now; false when it cannot be read.
    bool refresh(Control& control) const;

    std::shared_ptr<KvCamera> camera_;
    bool maker_;
    std::vector<Control> controls_;
    std::vector<std::string> unreadable_;
};

}  // namespace kavelo
