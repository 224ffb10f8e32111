#include "camera/ControlFileWriter.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "common/ControlFile.h"
#include "common/Names.h"
#include "output/JsonObject.h"
#include "output/OutputPath.h"

namespace kavelo {

std::string ControlFileWriter::Text(const CameraEntry& camera, const std::vector<Control>& controls)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject identity(allocator);
    identity.add("name", camera.name)
        .add("product_type", Names::ProductType(camera.productType))
        .add("serial_number", camera.serialNumber)
        .add("vendor_id", camera.vendorId ? std::optional<int64_t>(*camera.vendorId) : std::nullopt)
        .add("product_id", camera.productId ? std::optional<int64_t>(*camera.productId) : std::nullopt);
    JsonObject values(allocator);
    rapidjson::Value outside(rapidjson::kArrayType);
    for (const Control& control : controls) {
        if (control.readOnly)
            continue;
        values.add(control.name.c_str(), control.value);
        if (control.readsOutsideRange())
            outside.PushBack(rapidjson::Value(control.name.c_str(), allocator), allocator);
    }
    JsonObject file(allocator);
    file.add("format", ControlFile::kFormat)
        .add("version", ControlFile::kVersion)
        .add("camera", identity.take())
        .add("controls", values.take())
        .add("outside_range", std::move(outside));
    rapidjson::Value root = file.take();
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    root.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

void ControlFileWriter::Write(const std::string& path, const std::string& text, int answerFd)
{
    OutputPath::Write(path, answerFd, text);
}

}  // namespace kavelo
