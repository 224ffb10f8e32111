// One reading of the IMU as kavelo shows it: a line of text with two decimals, or one JSON object
// whose numbers are the floats the library gave, each as the shortest decimal that reads back as it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

namespace kavelo {

class ImuSample {
public:
    // `unit` may be empty (the ISPU's result has none).
    ImuSample(std::vector<std::pair<std::string, float>> values, std::string unit)
        : values_(std::move(values)), unit_(std::move(unit))
    {
    }

    const std::vector<std::pair<std::string, float>>& values() const { return values_; }

    // "x=7995.15 y=-7995.39 z=0.00 mg"; a lone value has no name: "25.00 degC".
    std::string text() const;
    // {"sample": n, "x": 7995.15, ..., "unit": "mg"} (no unit key when there is none).
    rapidjson::Value json(int64_t sample, rapidjson::Document::AllocatorType& allocator) const;

    // "-0.00", "2.50": two decimals, as the maker's tool prints the readings.
    static std::string Fixed(float value);

private:
    std::vector<std::pair<std::string, float>> values_;
    std::string unit_;
};

}  // namespace kavelo
