/*
 * Builds a map from a sensor key to the index of its Sensor element in an XML sensor description,
 * then looks up a camera's product name and I2C bus in it. The map is filled lazily by the first
 * lookup and is never reread once it holds an entry. Sensor names and product names are both
 * reduced to a lowercase "qapu-<letters and digits>" base, and each key appends a bus number. In
 * the file, the bus comes from a video node's name. In a lookup, it is the caller's bus index. The
 * two sides therefore meet only when both reductions agree.
 */
#include "io/IPUCameraMap.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <regex>
#include <utility>

#include "foundation/KvLogger.h"

namespace {

// Each byte goes through unsigned char, so std::tolower never receives a negative value for bytes
// above 127.
std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The I2C bus of a sensor's video node name ("qapu 13-0048" -> 13): the whole decimal number that
// ends right before the first "-". None when the name does not name a sensor of ours, or no
// number stands there.
std::optional<int> BusOfVideoNode(const std::string& name)
{
    // The test is case-sensitive, and the node name is not lowercased first, so "QAPU 13-0048"
    // yields no bus.
    if (name.find("qapu") == std::string::npos)
        return std::nullopt;
    const size_t dash = name.find('-');
    // A dash at position 0 leaves no room for a number before it.
    if (dash == std::string::npos || dash == 0)
        return std::nullopt;
    size_t start = dash;
    // Walks back over the digits just before the dash. For "qapu 13-0048" the dash is at 7, and
    // start stops at 5.
    while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1])))
        --start;
    int bus = 0;
    const auto [end, error] = std::from_chars(name.data() + start, name.data() + dash, bus);
    // start == dash means no digit stood there, as in "qapu x-1". A number too large for int shows
    // up as an error from from_chars.
    if (start == dash || error != std::errc() || end != name.data() + dash)
        return std::nullopt;
    return bus;
}

// The product name as the map keys it: without its last part when it has exactly two "-".
std::string SensorBaseOfProduct(const std::string& devName)
{
    std::string name = devName;
    // "QAPU-ABC123-02" has two dashes and becomes "qapu-abc123". A name with one or three dashes
    // keeps every part.
    if (std::count(name.begin(), name.end(), '-') == 2)
        name.erase(name.rfind('-'));
    return LowerCase(name);
}

}  // namespace

IPUCameraMap::IPUCameraMap(std::string sensorDescription) : m_sensorDescription(std::move(sensorDescription)) {}

int IPUCameraMap::CreateIPUCameraMapFromXML()
{
    // A map that already holds entries is kept as it is. An empty map, left by a failed earlier
    // fill, is read again.
    if (!m_map.empty())
        return 0;

    pugi::xml_document document;
    if (!document.load_file(m_sensorDescription.c_str())) {
        KvLogger::error("[{}][{}] Failed to load qapu.xml", "CreateIPUCameraMapFromXML", __LINE__);
        return -1;
    }

    // regex_search lets the pattern stand anywhere in the name. Group 1 stops at the next "-", so
    // "qapu-abc123-2" gives "qapu-abc123". The name is already lowercase, so [A-Z] never matches.
    static const std::regex kSensorPattern(R"((qapu-[a-zA-Z0-9]+)(?:-\d+)?)", std::regex::ECMAScript);
    int32_t position = 0;
    for (pugi::xml_node sensor : document.child("CameraSettings").children("Sensor")) {
        const std::string name = LowerCase(sensor.attribute("name").value());
        std::smatch match;
        if (std::regex_search(name, match, kSensorPattern)) {
            const std::string base = match[1].str();
            for (pugi::xml_node node : sensor.child("MediaCtlConfig").children("videonode")) {
                // A key that repeats is overwritten, so it takes the position of the last Sensor
                // naming it. Bus 13 gives the key "qapu-abc123-13".
                if (const std::optional<int> bus = BusOfVideoNode(node.attribute("name").value()))
                    m_map[base + "-" + std::to_string(*bus)] = position;
            }
        }
        // The counter moves for every Sensor, matched or not, so the number is the element's index
        // among all Sensor children.
        ++position;
    }

    // The map stays empty here, so the next lookup tries the file again.
    if (m_map.empty()) {
        KvLogger::error("[{}][{}] No sensors found in XML", "CreateIPUCameraMapFromXML", __LINE__);
        return -1;
    }
    return 0;
}

int IPUCameraMap::GetDeviceNameFromIPUCameraMap(const std::string& devName, int i2cIdx)
{
    // The fill logs its own failure, so this path adds no second message.
    if (m_map.empty() && CreateIPUCameraMapFromXML() < 0)
        return -1;

    // With devName "QAPU-ABC123-02" and i2cIdx 3, the key is "qapu-abc123-3". std::to_string
    // writes no leading zeros, matching the bus that BusOfVideoNode parsed as an int.
    const std::string key = SensorBaseOfProduct(devName) + "-" + std::to_string(i2cIdx);
    const auto found = m_map.find(key);
    if (found == m_map.end()) {
        KvLogger::error("[{}][{}] No matching sensor found in XML for devName: {} and i2cIdx: {}",
                        "GetDeviceNameFromIPUCameraMap", __LINE__, devName, i2cIdx);
        return -1;
    }
    return found->second;
}
