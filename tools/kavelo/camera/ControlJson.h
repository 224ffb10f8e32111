// A control as kavelo's JSON answers give it (`kavelo controls --json`, the viewer's control list):
// its name, value with label and unit, range, step, default and how it may be written.
#pragma once

#include <rapidjson/document.h>

#include "CameraControls.h"
#include "output/JsonObject.h"

namespace kavelo {

class ControlJson {
public:
    static rapidjson::Value Of(const Control& control, JsonObject::Allocator& allocator);
};

}  // namespace kavelo
