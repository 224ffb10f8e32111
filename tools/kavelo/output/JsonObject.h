// Builds one JSON object of an answer: snake_case keys, numbers as numbers, null for a value the
// camera does not know (the keys stay the same in every answer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <rapidjson/document.h>

namespace kavelo {

class JsonObject {
public:
    using Allocator = rapidjson::Document::AllocatorType;

    explicit JsonObject(Allocator& allocator) : allocator_(allocator), value_(rapidjson::kObjectType) {}

    JsonObject& add(const char* key, const std::string& text);
    JsonObject& add(const char* key, const char* text) { return add(key, std::string(text)); }
    JsonObject& add(const char* key, int64_t number);
    JsonObject& add(const char* key, int number) { return add(key, static_cast<int64_t>(number)); }
    JsonObject& add(const char* key, double number);
    JsonObject& add(const char* key, bool flag);
    JsonObject& add(const char* key, rapidjson::Value&& value);
    JsonObject& add(const char* key, const std::optional<std::string>& text);
    JsonObject& add(const char* key, const std::optional<int64_t>& number);
    JsonObject& addNull(const char* key);

    // The object built; the builder is empty afterwards.
    rapidjson::Value take() { return std::move(value_); }

private:
    Allocator& allocator_;
    rapidjson::Value value_;
};

// A failure in --json mode: {"error": {"exit": N, "message": "..."}}.
rapidjson::Document JsonError(int exitStatus, const std::string& message);

}  // namespace kavelo
