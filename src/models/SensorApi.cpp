// The sensor family: the camera functions check the camera and hand the work to it; the decoding
// works on files alone.
#include "KvSensorApi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"
#include "models/KvDecodeRegister.h"
#include "models/KvSensorConfigFormat.h"

namespace {

constexpr const char* kDecode = "KvDecodeSensorConfig";
constexpr std::size_t kDocumentChunk = 64 * 1024;
constexpr unsigned kJsonIndent = 4;
constexpr int kTemporaryNameTries = 16;

// Symbolic links followed before the target is taken as a path of its own; more means a loop.
constexpr int kMaxLinkHops = 40;
constexpr mode_t kPermissionBits = 07777;

// The path a write to `path` reaches: symbolic links are followed (a relative target from the
// link's folder) until a path that is no link, which may not exist yet. Empty for a link loop.
std::string ResolveLinks(std::string path)
{
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec)
            return path;
        path = target.is_absolute() ? target.string() : (std::filesystem::path(path).parent_path() / target).string();
    }
    return {};
}

// Where the JSON text goes. The path is resolved first, so a link stays a link and its target
// gets the text. A regular file (or none yet) is replaced only once the whole text is in a new
// file beside it, which takes the old file's owner, group and permissions; on any other way out the
// new file is removed. An existing file is written in place instead (truncated only when the text
// is ready) when that new file cannot be made or cannot take the old one's owner and group, when
// the file has other names (hard links) that must keep seeing it, and when it is no regular file at
// all (a FIFO, a device).
class JsonOutputFile {
public:
    explicit JsonOutputFile(const std::string& path) : target(ResolveLinks(path))
    {
        if (target.empty())
            return;
        struct stat status {};
        const bool exists = stat(target.c_str(), &status) == 0;
        if (exists && (!S_ISREG(status.st_mode) || status.st_nlink > 1)) {
            OpenInPlace();
            return;
        }
        if (!OpenTemporary(exists ? &status : nullptr) && exists)
            OpenInPlace();
    }
    ~JsonOutputFile()
    {
        if (fd >= 0)
            close(fd);
        if (!committed && !temporary.empty())
            unlink(temporary.c_str());
    }
    JsonOutputFile(const JsonOutputFile&) = delete;
    JsonOutputFile& operator=(const JsonOutputFile&) = delete;

    bool IsOpen() const { return fd >= 0; }

    bool Commit(const char* text, std::size_t size)
    {
        if (inPlace && !Truncate())
            return false;
        while (size > 0) {
            const ssize_t written = write(fd, text, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            text += written;
            size -= static_cast<std::size_t>(written);
        }
        const int closed = close(fd);
        fd = -1;
        if (closed != 0 || (!inPlace && rename(temporary.c_str(), target.c_str()) != 0))
            return false;
        committed = true;
        return true;
    }

private:
    void OpenInPlace()
    {
        fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        inPlace = true;
    }

    // A new file in the target's folder, under a short name of its own (so a target name at the
    // length limit still has one), with what `existing` was; false, and nothing left, otherwise.
    bool OpenTemporary(const struct stat* existing)
    {
        std::filesystem::path folder = std::filesystem::path(target).parent_path();
        if (folder.empty())
            folder = ".";
        static std::atomic<unsigned> serial{0};
        for (int i = 0; i < kTemporaryNameTries && fd < 0; ++i) {
            const std::string name = ".kvdecode-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
            temporary = (folder / name).string();
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd >= 0 && (existing == nullptr || TakeOver(*existing)))
            return true;
        if (fd >= 0) {
            close(fd);
            fd = -1;
            unlink(temporary.c_str());
        }
        temporary.clear();
        return false;
    }

    // Owner and group first: changing them clears the set-user and set-group bits.
    bool TakeOver(const struct stat& existing) const
    {
        struct stat now {};
        if (fstat(fd, &now) != 0)
            return false;
        if ((now.st_uid != existing.st_uid || now.st_gid != existing.st_gid) &&
            fchown(fd, existing.st_uid, existing.st_gid) != 0)
            return false;
        return fchmod(fd, existing.st_mode & kPermissionBits) == 0;
    }

    // Empties a regular file written in place; anything else has nothing to empty.
    bool Truncate() const
    {
        struct stat status {};
        if (fstat(fd, &status) != 0)
            return false;
        return !S_ISREG(status.st_mode) || ftruncate(fd, 0) == 0;
    }

    std::string target;
    std::string temporary;
    int fd = -1;
    bool inPlace = false;
    bool committed = false;
};

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

int DecodeSensorConfig(const std::string& dumpPath, const std::string& jsonPath)
{
    std::ifstream input(dumpPath, std::ios::binary);
    if (!input.is_open()) {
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
    input.close();

    rapidjson::StringBuffer text;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
    writer.SetIndent(' ', kJsonIndent);
    document.Accept(writer);
    if (!output.Commit(text.GetString(), text.GetSize())) {
        KvLogger::error("[{}][{}] Fail to write json file.", kDecode, __LINE__);
        return -1;
    }
    return 0;
}

} // namespace

int KvDecodeSensorConfig(std::string dumpPath, std::string jsonPath)
{
    try {
        return DecodeSensorConfig(dumpPath, jsonPath);
    } catch (const std::exception&) {
        KvLogger::error("[{}][{}] Fail to write json file.", kDecode, __LINE__);
        return -1;
    }
}

int KvExportSensorConfig(std::shared_ptr<KvCamera> camera, std::string path)
{
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvExportSensorConfig");
    return maker ? maker->ExportSensorConfig(path) : -1;
}

int KvGetSensorUniqueID(std::shared_ptr<KvCamera> camera, std::string& id)
{
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvGetSensorUniqueID");
    return maker ? maker->GetSensorUniqueID(id) : -1;
}

int KvGetSensorFormat(std::shared_ptr<KvCamera> camera, int& width, int& height, std::string& format)
{
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvGetSensorFormat");
    return maker ? maker->GetCurrentSensorFormat(width, height, format) : -1;
}

int KvGetSensorWorkMode(std::shared_ptr<KvCamera> camera, KV_SENSOR_MODE& mode)
{
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvGetSensorWorkMode");
    return maker ? maker->GetSensorWorkMode(mode) : -1;
}

// The lens intrinsics go to the camera's own operations, which answer -1 until the camera's
// firmware upgrader provides them.
int KvWriteIntrinsicsFromBinary(std::shared_ptr<KvCamera> camera, std::string path)
{
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvWriteIntrinsicsFromBinary");
    return maker ? maker->WriteIntrinsicsFromBinary(path) : -1;
}

int KvWriteIntrinsics(std::shared_ptr<KvCamera> camera, KvIntrinsics intrinsics)
{
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvWriteIntrinsics");
    return maker ? maker->WriteIntrinsics(intrinsics) : -1;
}

int KvGetIntrinsics(std::shared_ptr<KvCamera> camera, KvIntrinsics& intrinsics)
{
    auto maker = RequireCameraAs<KvKaveloCamera>(camera, "KvGetIntrinsics");
    return maker ? maker->GetIntrinsics(intrinsics) : -1;
}
