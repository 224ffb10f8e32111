// An image file read once (KvReadImageFile) and judged as those bytes (KvCheckFirmwareImageData,
// or with a camera KvCheckFirmwareImageDataForCamera): what kavelo firmware check prints, what an
// upgrade checks before it touches a device, and the very bytes it then writes, whatever becomes of
// the file meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "output/JsonObject.h"
#include "KaveloSDK.h"
#include "kavelo-base/KvBaseFiles.h"

namespace kavelo {

using ImageBytes = std::shared_ptr<const std::vector<uint8_t>>;

class FirmwareImage {
public:
    // Reads `path` once and judges its bytes; with a camera, also whether that camera takes them.
    // Throws CommandError (kExitRefused) when the file cannot be opened.
    static FirmwareImage Check(const std::string& path, const std::shared_ptr<KvCamera>& camera = nullptr);
    // The same bytes judged again, for a camera.
    FirmwareImage ForCamera(const std::shared_ptr<KvCamera>& camera) const;

    const std::string& path() const { return path_; }
    const KvFirmwareImageInfo& info() const { return info_; }
    // The bytes read (empty when the file was refused before it was read), the ones to write.
    const ImageBytes& bytes() const { return bytes_; }
    // Their SHA-256 in lower-case hexadecimal; empty when nothing was read.
    const std::string& sha256() const { return sha256_; }
    // An upgrade would take it (for the camera, when one was given), and its checksums hold: an
    // MCU image whose boot-data header does not sum up would be written, and its ISP would not
    // start from it.
    bool accepted() const { return result_ == 0 && info_.problem.empty() && info_.checksumsHold; }
    // Why it would be refused ("the image's checksum does not hold"); empty when accepted.
    std::string problem() const;
    std::optional<std::string> version() const;

    // Compares the SHA-256 with the one the user expects: `given` (--sha256 HEX, when not empty)
    // and the sha256sum list PATH.sha256 beside the image, when there is one. Throws CommandError:
    // kExitUsage for a --sha256 that is no SHA-256, kExitRefused for a mismatch or a list that
    // does not give this image's sum.
    void RequireSha256(const std::string& given) const;

    // "fx3", "fx20", "mcu", "qapo_boot_data", "product_info", "unknown".
    static std::string KindKey(KvFirmwareImageKind kind);

    // The report of kavelo firmware check, as text lines and as a JSON object.
    std::string text() const;
    rapidjson::Value json(JsonObject::Allocator& allocator) const;

private:
    // A copy judged anew (alone, or for `camera`) from its bytes.
    FirmwareImage Rechecked(const std::shared_ptr<KvCamera>& camera) const;

    std::string path_;
    KvFirmwareImageInfo info_;
    int result_ = -1;
    ImageBytes bytes_ = std::make_shared<const std::vector<uint8_t>>();
    std::string sha256_;
};

}  // namespace kavelo
