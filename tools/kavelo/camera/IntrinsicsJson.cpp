/*
 * Builds the JSON object of one lens calibration from a KvIntrinsics. The floats go through
 * Decimal::Json, the model through Names::DistortionModel, and the coefficients go into an array
 * in their stored order.
 */
#include "camera/IntrinsicsJson.h"

#include "output/Decimal.h"
#include "Names.h"

namespace kavelo {

rapidjson::Value IntrinsicsJson(const KvIntrinsics& in, JsonObject::Allocator& allocator)
{
    rapidjson::Value coefficients(rapidjson::kArrayType);
    for (const float c : in.coeffs)
        coefficients.PushBack(Decimal::Json(c), allocator);
    JsonObject object(allocator);
    // The size is widened to int64_t for JsonObject; the other fields are added in a fixed key
    // order.
    object.add("width", static_cast<int64_t>(in.w))
        .add("height", static_cast<int64_t>(in.h))
        .add("fx", Decimal::Json(in.fx))
        .add("fy", Decimal::Json(in.fy))
        .add("cx", Decimal::Json(in.cx))
        .add("cy", Decimal::Json(in.cy))
        .add("distortion_model", Names::DistortionModel(in.model))
        .add("coefficients", std::move(coefficients));
    return object.take();
}

}  // namespace kavelo
