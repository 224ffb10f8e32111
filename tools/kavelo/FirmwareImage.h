// An image file as the library judges it without a device (KvCheckFirmwareImage, or with a camera
// KvCheckFirmwareImageForCamera): what kavelo firmware check prints, and what an upgrade checks
// before it touches a device.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "JsonObject.h"
#include "KaveloSDK.h"

namespace kavelo {

class FirmwareImage {
public:
    // Judges `path`; with a camera, also whether that camera takes it. Throws CommandError
    // (kExitRefused) when the file cannot be opened.
    static FirmwareImage Check(const std::string& path, const std::shared_ptr<KvCamera>& camera = nullptr);

    const std::string& path() const { return path_; }
    const KvFirmwareImageInfo& info() const { return info_; }
    // An upgrade would take it (for the camera, when one was given), and its checksums hold: an
    // MCU image whose boot-data header does not sum up would be written, and its ISP would not
    // start from it.
    bool accepted() const { return result_ == 0 && info_.problem.empty() && info_.checksumsHold; }
    // Why it would be refused ("the image's checksum does not hold"); empty when accepted.
    std::string problem() const;
    std::optional<std::string> version() const;

    // "fx3", "fx20", "mcu", "qapo_boot_data", "product_info", "unknown".
    static std::string KindKey(KvFirmwareImageKind kind);

    // The report of kavelo firmware check, as text lines and as a JSON object.
    std::string text() const;
    rapidjson::Value json(JsonObject::Allocator& allocator) const;

private:
    std::string path_;
    KvFirmwareImageInfo info_;
    int result_ = -1;
};

}  // namespace kavelo
