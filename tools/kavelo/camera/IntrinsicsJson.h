// A lens calibration as kavelo answers it in JSON (`info` and `intrinsics` alike): width, height,
// fx, fy, cx, cy, distortion_model and the five coefficients.
#pragma once

#include "output/JsonObject.h"
#include "KvTypes.h"

namespace kavelo {

rapidjson::Value IntrinsicsJson(const KvIntrinsics& in, JsonObject::Allocator& allocator);

}  // namespace kavelo
