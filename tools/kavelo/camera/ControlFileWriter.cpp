/*
 * Chooses which of a camera's controls a saved file holds, renders them with the camera's identity
 * as indented JSON, and writes the text whole. Choose keeps pointers into the caller's controls,
 * so that vector must outlive the Contents given to Text. Text names in outside_range only the
 * left-out controls whose reading was out of range, not those the camera gave no reading of.
 */
#include "camera/ControlFileWriter.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "ControlFile.h"
#include "Names.h"
#include "output/JsonObject.h"
#include "output/WholeFile.h"

namespace kavelo {

ControlFileWriter::Contents ControlFileWriter::Choose(const std::vector<Control>& controls,
                                                      const std::vector<std::string>& unreadable)
{
    Contents contents;
    for (const Control& control : controls) {
        // Read-only controls are dropped with no left-out entry, since a load could not write
        // them.
        if (control.readOnly)
            continue;
        // A reading outside minimum to maximum is left out with its numbers, e.g. "it reads 0,
        // outside its range 1 to 10, which a load could not set back".
        if (control.readsOutsideRange())
            contents.leftOut.push_back({control.name, "it reads " + std::to_string(control.value) +
                                                          ", outside its range " + std::to_string(control.minimum) +
                                                          " to " + std::to_string(control.maximum) +
                                                          ", which a load could not set back"});
        else
            contents.saved.push_back(&control);
    }
    // Unreadable names carry outsideRange false, which keeps them out of the file's outside_range
    // list.
    for (const std::string& name : unreadable)
        contents.leftOut.push_back({name, "the camera gives no reading of it now", false});
    return contents;
}

std::string ControlFileWriter::Text(const CameraEntry& camera, const Contents& contents)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject identity(allocator);
    // An absent vendor or product id is passed on as an empty optional rather than a number.
    identity.add("name", camera.name)
        .add("product_type", Names::ProductType(camera.productType))
        .add("serial_number", camera.serialNumber)
        .add("vendor_id", camera.vendorId ? std::optional<int64_t>(*camera.vendorId) : std::nullopt)
        .add("product_id", camera.productId ? std::optional<int64_t>(*camera.productId) : std::nullopt);
    JsonObject values(allocator);
    for (const Control* control : contents.saved)
        values.add(control->name.c_str(), control->value);
    rapidjson::Value outside(rapidjson::kArrayType);
    for (const LeftOut& left : contents.leftOut)
        if (left.outsideRange)
            outside.PushBack(rapidjson::Value(left.name.c_str(), allocator), allocator);
    JsonObject file(allocator);
    // The format and version come from ControlFile, the side that reads these files; outside_range
    // is moved in, as it is not a JsonObject.
    file.add("format", ControlFile::kFormat)
        .add("version", ControlFile::kVersion)
        .add("camera", identity.take())
        .add("controls", values.take())
        .add("outside_range", std::move(outside));
    rapidjson::Value root = file.take();
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    // Two-space indentation, and the text ends with a newline after the closing brace.
    writer.SetIndent(' ', 2);
    root.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

void ControlFileWriter::Write(const std::string& path, const std::string& text, int answerFd)
{
    WholeFile::Write(path, answerFd, text);
}

}  // namespace kavelo
