// The sensor family: the camera functions check the camera and hand the work to it; the decoding
// works on files alone.
#include "KvSensorApi.h"

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "firmware/LockedWrite.h"
#include "foundation/KvBoundedFile.h"
#include "foundation/KvLogger.h"
#include "models/JsonOutputFile.h"
#include "models/KvDecodeRegister.h"
#include "models/KvSensorConfigFormat.h"
#include "foundation/KvPublicCall.h"

namespace {

constexpr const char* kDecode = "KvDecodeSensorConfig";
constexpr std::size_t kDocumentChunk = 64 * 1024;
constexpr unsigned kJsonIndent = 4;
// The largest dump a camera writes: the MCU boards' 79-byte header and 310 records of 4 bytes.
// A QAPO board's dump is shorter, and so is an older dump's 35-byte header.
constexpr std::size_t kLargestDump = 1319;

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

int DecodeSensorConfig(const std::string& dumpPath, const std::string& jsonPath)
{
    // The whole dump is read first, and never more than the largest dump a camera writes: a device
    // or a pipe without end is refused once that is passed, before the JSON path is touched.
    std::vector<uint8_t> dump;
    std::uint64_t size = 0;
    if (KvBoundedFile::Read(dumpPath, kLargestDump, dump, size) != KvBoundedFile::Result::kRead) {
        KvLogger::error("[{}][{}] Fail to read the sensor binary config file. Please ensure the config path is correct.",
                        kDecode, __LINE__);
        return -1;
    }
    if (SameFile(dumpPath, jsonPath)) {
        KvLogger::error("[{}][{}] The json file would overwrite the sensor binary config file.", kDecode, __LINE__);
        return -1;
    }
    JsonOutputFile output(jsonPath);
    if (!output.IsOpen()) {
        KvLogger::error("[{}][{}] Fail to write the json file. Please ensure the json file path is correct.", kDecode,
                        __LINE__);
        return -1;
    }
    std::istringstream input(std::string(dump.begin(), dump.end()), std::ios::binary);
    std::string productName;
    if (!KvSensorConfigFormat::ReadHeader(input, productName)) {
        KvLogger::error("[{}][{}] Invalid or truncated sensor config header.", kDecode, __LINE__);
        return -1;
    }

    KvDecodeRegister decoder;
    decoder.productName = productName;
    KvDecodeRegister::RegisterIndex index;
    KvDecodeRegister::BuildRegisterIndex(
        index, KvDecodeRegister::TableSetForSeries(decoder.GetSeriesFromProductName(productName)));
    rapidjson::MemoryPoolAllocator<> pool(kDocumentChunk);
    rapidjson::Document document(&pool);
    decoder.DecodeToJson(document, input, index);

    rapidjson::StringBuffer text;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
    writer.SetIndent(' ', kJsonIndent);
    document.Accept(writer);
    // A text the path does not take whole (a full disk, a FIFO whose reader went) is the path's fault.
    if (!output.Commit(text.GetString(), text.GetSize())) {
        KvLogger::error("[{}][{}] Fail to write the json file. Please ensure the json file path is correct.", kDecode,
                        __LINE__);
        return -1;
    }
    return 0;
}

} // namespace

int KvDecodeSensorConfig(std::string dumpPath, std::string jsonPath)
{
    KvPublicCall call;
    try {
        return call.Result(DecodeSensorConfig(dumpPath, jsonPath));
    } catch (const std::exception&) {
        KvLogger::error("[{}][{}] Fail to write json file.", kDecode, __LINE__);
        return call.Result(-1);
    }
}

int KvExportSensorConfig(std::shared_ptr<KvCamera> camera, std::string path)
{
    KvPublicCall call;
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvExportSensorConfig");
    return call.Result(maker ? maker->ExportSensorConfig(path) : -1);
}

int KvGetSensorUniqueID(std::shared_ptr<KvCamera> camera, std::string& id)
{
    KvPublicCall call;
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvGetSensorUniqueID");
    return call.Result(maker ? maker->GetSensorUniqueID(id) : -1);
}

int KvGetSensorFormat(std::shared_ptr<KvCamera> camera, int& width, int& height, std::string& format)
{
    KvPublicCall call;
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvGetSensorFormat");
    return call.Result(maker ? maker->GetCurrentSensorFormat(width, height, format) : -1);
}

int KvGetSensorWorkMode(std::shared_ptr<KvCamera> camera, KV_SENSOR_MODE& mode)
{
    KvPublicCall call;
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvGetSensorWorkMode");
    return call.Result(maker ? maker->GetSensorWorkMode(mode) : -1);
}

// The lens intrinsics go to the camera's own operations, which answer -1 until the camera's
// firmware upgrader provides them.
int KvWriteIntrinsicsFromBinary(std::shared_ptr<KvCamera> camera, std::string path)
{
    KvPublicCall call;
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvWriteIntrinsicsFromBinary");
    if (!maker)
        return call.Result(-1);
    return call.Result(WhileCameraLocked(*maker, "KvWriteIntrinsicsFromBinary", -1,
                             [&] { return maker->WriteIntrinsicsFromBinary(path); }));
}

int KvWriteIntrinsics(std::shared_ptr<KvCamera> camera, KvIntrinsics intrinsics)
{
    KvPublicCall call;
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvWriteIntrinsics");
    if (!maker)
        return call.Result(-1);
    return call.Result(WhileCameraLocked(*maker, "KvWriteIntrinsics", -1, [&] { return maker->WriteIntrinsics(intrinsics); }));
}

int KvGetIntrinsics(std::shared_ptr<KvCamera> camera, KvIntrinsics& intrinsics)
{
    KvPublicCall call;
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvGetIntrinsics");
    return call.Result(maker ? maker->GetIntrinsics(intrinsics) : -1);
}
