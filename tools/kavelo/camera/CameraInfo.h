// What the library can read of an open camera's identity, without changing it (`kavelo info`):
// each field with its value, or the reason the camera cannot give it. A field that cannot be read
// never makes the reading fail.
#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "camera/CameraSession.h"

namespace kavelo {

class CameraInfo {
public:
    // Reads every field of the camera.
    explicit CameraInfo(const CameraSession& session);

    // {"camera": {..., "state", "needs"}, "info": {every field read}, "unavailable": [{"field",
    // "reason"}...]}; "state" is what a board MCU runs ("running", "boot_loader", "no_firmware",
    // "no_answer"; null without one), "needs" what it needs ("mcu_firmware"; null when nothing).
    const rapidjson::Document& json() const { return document_; }
    // One line per field in reading order ("unavailable: <reason>" for a field not read), the
    // parts of a field indented below it.
    std::string text() const;

    // The field keys in reading order.
    static const std::vector<std::string>& FieldKeys();

private:
    struct Field {
        std::string key;
        std::string reason;  // empty when the field was read
    };

    std::string cameraText_;
    std::string stateText_;  // a board MCU that runs no firmware: its state and the command it needs
    std::vector<Field> fields_;
    rapidjson::Document document_;
};

}  // namespace kavelo
