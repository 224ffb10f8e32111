// The controls file of `kavelo controls save` and `load`: one JSON document holding the camera's
// identity and the value of every control that was writable when it was saved.
//
//   {"format": "kavelo-controls", "version": 1,
//    "camera": {"name": ..., "product_type": ..., "serial_number": ..., "vendor_id": ..., "product_id": ...},
//    "controls": {"Brightness": 0, ...},
//    "outside_range": ["Gamma", ...]}
//
// "outside_range" names the controls the save left out as the camera read them outside their
// ranges (a value no load could write back); files of earlier saves may lack it.
//
// A file is read whole only when it is at most kMaxBytes long; a longer one is refused unread.
// kavelo writes it (ControlFileWriter); kavelo and the GStreamer element read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CameraCatalog.h"
#include "CameraControls.h"

namespace kavelo {

class ControlFile {
public:
    // A controls file holds a few dozen controls: some KiB.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;

    // The "format" and "version" every controls file holds.
    static constexpr const char* kFormat = "kavelo-controls";
    static constexpr int kVersion = 1;

    // Reads and checks `path`. Raises SelectError: Refused when it is missing, cannot be
    // opened, is a folder, is too long, no whole controls file, or (unless `force`) saved from
    // another product; Failed when a read fails.
    static ControlFile Read(const std::string& path, const CameraEntry& camera, bool force);

    // The values in the file's order.
    const std::vector<std::pair<std::string, int64_t>>& values() const { return values_; }
    // The controls the save left out as they read outside their ranges, in the file's order.
    const std::vector<std::string>& outsideRange() const { return outsideRange_; }

private:
    static std::string ReadBounded(const std::string& path);

    std::vector<std::pair<std::string, int64_t>> values_;
    std::vector<std::string> outsideRange_;
};

}  // namespace kavelo
