// A firmware write's place in the firmware history: what the history says of the device before
// the write (its last write, when that one did not end), and the write's own start and end records.
#pragma once

#include <optional>
#include <string>

#include "firmware/FirmwareHistory.h"
#include "firmware/FirmwareWrite.h"

namespace kavelo {

class WriteRecord {
public:
    // Reads the history of the plan's device.
    explicit WriteRecord(const WritePlan& plan);

    // The plan's line on the device's last write when it did not end; empty otherwise.
    std::string planText() const;
    // The device's last write, of this road and kind, did not end: a write of the version the device reads
    // now finishes it, and is not answered "already at".
    bool finishes() const;

    void start();
    // "written", "failed" or "not_written", with the failure's line.
    void end(const std::string& result, const std::string& message, const std::optional<std::string>& versionAfter);

    // The record of a write that has no plan (the intrinsics).
    static HistoryWrite Of(const CameraEntry& camera, const std::string& road, const std::string& what,
                           const std::optional<HistoryImage>& image);
    // The image as the history names it: its absolute path, size and SHA-256.
    static HistoryImage ImageOf(const std::string& path, uint64_t size, const std::string& sha256);

private:
    HistoryWrite write_;
    std::optional<HistoryWrite> unended_;  // the device's last write, when it did not end
    bool camera_ = false;
};

}  // namespace kavelo
