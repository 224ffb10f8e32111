/*
 * Builds a rapidjson object through chained add calls, with every key and string copied into the
 * given allocator. JsonError uses the same builder to nest an exit status and a message under
 * "error".
 */
#include "output/JsonObject.h"

namespace kavelo {

JsonObject& JsonObject::add(const char* key, rapidjson::Value&& value)
{
    // The key is copied with the allocator, so the caller's key text need not outlive the call;
    // AddMember moves `value` into the object and leaves it null.
    value_.AddMember(rapidjson::Value(key, allocator_), value, allocator_);
    return *this;
}

JsonObject& JsonObject::add(const char* key, const std::string& text)
{
    return add(key, rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator_));
}

JsonObject& JsonObject::add(const char* key, int64_t number)
{
    return add(key, rapidjson::Value(number));
}

JsonObject& JsonObject::add(const char* key, double number)
{
    return add(key, rapidjson::Value(number));
}

JsonObject& JsonObject::add(const char* key, bool flag)
{
    return add(key, rapidjson::Value(flag));
}

JsonObject& JsonObject::add(const char* key, const std::optional<std::string>& text)
{
    // An empty optional still adds its key, as null, so answers keep the same keys whether the
    // camera knows the value or not.
    return text ? add(key, *text) : addNull(key);
}

JsonObject& JsonObject::add(const char* key, const std::optional<int64_t>& number)
{
    return number ? add(key, *number) : addNull(key);
}

JsonObject& JsonObject::addNull(const char* key)
{
    return add(key, rapidjson::Value(rapidjson::kNullType));
}

rapidjson::Document JsonError(int exitStatus, const std::string& message)
{
    rapidjson::Document document(rapidjson::kObjectType);
    JsonObject error(document.GetAllocator());
    error.add("exit", exitStatus).add("message", message);
    document.AddMember("error", error.take(), document.GetAllocator());
    return document;
}

}  // namespace kavelo
