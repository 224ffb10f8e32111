/*
 * Reads an image file once, hashes it and judges those bytes, either alone or for a camera; the
 * outcome is the library's result and image info, kept beside the bytes and their SHA-256. Check
 * does the reading and hands the bytes to Rechecked, which ForCamera reuses to judge the same
 * bytes again for a camera without touching the file. RequireSha256 compares the hash with a
 * --sha256 value and with a PATH.sha256 list, read under a size bound. problem, text and json turn
 * the stored result into the report, so they reflect whichever judgement produced this copy.
 */
#include "firmware/FirmwareImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/CommandError.h"
#include "Descriptor.h"
#include "firmware/ImageSha256.h"
#include "InputFile.h"

namespace kavelo {

namespace {

// The largest sha256sum list accepted, in bytes; ReadSumList refuses anything longer.
constexpr std::size_t kLargestSumList = 65536;

// Turns an empty field into none, so the JSON report gives no value instead of an empty string.
std::optional<std::string> Given(const std::string& text)
{
    return text.empty() ? std::optional<std::string>() : text;
}

// The text of the sha256sum list at `path`: none when there is no such file. Throws CommandError
// (kExitRefused) for one that cannot be read as a list: not a regular file, unreadable, too large.
std::optional<std::string> ReadSumList(const std::string& path)
{
    // Without waiting: a FIFO is refused at once, not waited on.
    const Descriptor list(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A missing list only means there is nothing to check; any other failure to open refuses the
    // image.
    const int fd = list.get();
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        throw CommandError(kExitRefused, "cannot read " + path + ": " + std::strerror(errno) + "; nothing was written");
    // A file that is not regular gets an empty buffer, so the loop reads nothing from it before it
    // is refused below.
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    // One byte past the bound tells a list that is too large (or grew).
    std::string text(regular ? kLargestSumList + 1 : 0, '\0');
    std::size_t filled = 0;
    // Reads until the buffer is full or read gives 0 or an error; EINTR is retried. With the
    // buffer at 65537 bytes, a 70000-byte list fills it and is refused as too large, while a
    // 65536-byte list stops at end of file and passes.
    while (filled < text.size()) {
        const ssize_t got = ::read(fd, &text[filled], text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    if (!regular)
        throw CommandError(kExitRefused, path + " is not a sha256sum list (not a regular file); nothing was written");
    if (text.size() > kLargestSumList)
        throw CommandError(kExitRefused, path + " is not a sha256sum list (larger than " +
                                             std::to_string(kLargestSumList) + " bytes); nothing was written");
    return text;
}

}  // namespace

FirmwareImage FirmwareImage::Check(const std::string& path, const std::shared_ptr<KvCamera>& camera)
{
    InputFile::ByName(path);
    FirmwareImage image;
    image.path_ = path;
    // Read once, here: every judgement and the write take these bytes.
    std::vector<uint8_t> bytes;
    std::string problem;
    KvImageFileReason reason = KvImageFileReason::None;
    // Only a file that cannot be opened throws. Any other reason leaves the bytes empty and
    // result_ at -1, so the image is not accepted and problem() returns the reader's message.
    if (!KvReadImageFile(path, KvLargestFirmwareImage(), bytes, reason, problem)) {
        if (reason == KvImageFileReason::CannotOpen)
            throw CommandError(kExitRefused, problem);
        image.info_.problem = problem;
        return image;
    }
    // The hash is taken over the bytes in memory, which are the same bytes that get judged and
    // written.
    image.sha256_ = ImageSha256::Of(bytes);
    image.bytes_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return camera ? image.ForCamera(camera) : image.Rechecked(nullptr);
}

FirmwareImage FirmwareImage::ForCamera(const std::shared_ptr<KvCamera>& camera) const
{
    return Rechecked(camera);
}

FirmwareImage FirmwareImage::Rechecked(const std::shared_ptr<KvCamera>& camera) const
{
    // The copy shares the same byte vector. With no bytes there is nothing to judge, so a refused
    // read keeps its problem and its result of -1.
    FirmwareImage image = *this;
    if (bytes_->empty())
        return image;
    // The info is cleared first, so no field from an earlier judgement survives into this one.
    image.info_ = KvFirmwareImageInfo();
    image.result_ = camera ? KvCheckFirmwareImageDataForCamera(camera, *bytes_, image.info_)
                           : KvCheckFirmwareImageData(*bytes_, image.info_);
    return image;
}

void FirmwareImage::RequireSha256(const std::string& given) const
{
    // An empty value means no --sha256 was given. A malformed value is a usage error, while a
    // well-formed one that differs is a refusal.
    if (!given.empty()) {
        const std::optional<std::string> wanted = ImageSha256::Parse(given);
        if (!wanted)
            throw CommandError(kExitUsage, "--sha256 is \"" + given + "\", not a SHA-256 (64 hexadecimal digits)");
        if (*wanted != sha256_)
            throw CommandError(kExitRefused, "refused " + path_ + ": its SHA-256 is " + sha256_ + ", --sha256 gives " +
                                                 *wanted + "; nothing was written");
    }
    // The list sits beside the image, for example /fw/a.bin.sha256 for /fw/a.bin. When no list
    // exists, only the --sha256 check applies.
    const std::string listPath = path_ + ".sha256";
    const std::optional<std::string> list = ReadSumList(listPath);
    if (list) {
        const std::optional<std::string> listed = ImageSha256::FromList(*list, path_);
        if (!listed)
            throw CommandError(kExitRefused, "refused " + path_ + ": " + listPath +
                                                 " gives no SHA-256 for it (a sha256sum list has lines \"HEX  NAME\"); "
                                                 "nothing was written");
        if (*listed != sha256_)
            throw CommandError(kExitRefused, "refused " + path_ + ": its SHA-256 is " + sha256_ + ", " + listPath +
                                                 " gives " + *listed + "; nothing was written");
    }
}

// The reasons are checked in order: the library's own problem text, then a known image whose
// checksums fail, and otherwise a result other than 0 with no message.
std::string FirmwareImage::problem() const
{
    if (accepted())
        return "";
    if (!info_.problem.empty())
        return info_.problem;
    if (result_ == 0 && !info_.checksumsHold)
        return "its checksums do not hold";
    return "the library does not know this image";
}

std::optional<std::string> FirmwareImage::version() const
{
    return Given(info_.version);
}

std::string FirmwareImage::KindKey(KvFirmwareImageKind kind)
{
    switch (kind) {
    case KvFirmwareImageKind::FX3: return "fx3";
    case KvFirmwareImageKind::FX20: return "fx20";
    case KvFirmwareImageKind::McuFirmware: return "mcu";
    case KvFirmwareImageKind::QAPOBootData: return "qapo_boot_data";
    case KvFirmwareImageKind::ProductInfo: return "product_info";
    default: return "unknown";
    }
}

// Empty values print as "-". The mcu line appears only for MCU images and the fpga part line only
// for FX20 images.
std::string FirmwareImage::text() const
{
    const auto line = [](const std::string& name, const std::string& value) {
        return name + ": " + (value.empty() ? "-" : value) + "\n";
    };
    std::string out = line("file", path_);
    out += line("kind", info_.kind == KvFirmwareImageKind::Unknown ? "unknown" : info_.kindName);
    if (info_.kind == KvFirmwareImageKind::McuFirmware)
        out += line("mcu", info_.mcu);
    if (info_.kind == KvFirmwareImageKind::FX20)
        out += line("fpga part", info_.fpgaPart);
    out += line("version", info_.version);
    out += line("product", info_.product);
    out += line("file size", std::to_string(info_.fileSize) + " bytes");
    out += line("sha256", sha256_);
    out += line("write size", std::to_string(info_.writeSize) + " bytes");
    out += line("checksums", info_.checksumsHold ? "hold" : "do not hold");
    out += line("written to", info_.destination);
    out += line("accepted", accepted() ? "yes" : "no: " + problem());
    return out;
}

// Every optional field passes through Given; problem is empty, and so none, exactly when the image
// is accepted.
rapidjson::Value FirmwareImage::json(JsonObject::Allocator& allocator) const
{
    JsonObject object(allocator);
    object.add("file", path_)
        .add("kind", KindKey(info_.kind))
        .add("kind_name", Given(info_.kindName))
        .add("mcu", Given(info_.mcu))
        .add("fpga_part", Given(info_.fpgaPart))
        .add("version", Given(info_.version))
        .add("product", Given(info_.product))
        .add("file_size", static_cast<int64_t>(info_.fileSize))
        .add("sha256", Given(sha256_))
        .add("write_size", static_cast<int64_t>(info_.writeSize))
        .add("checksums_hold", info_.checksumsHold)
        .add("destination", Given(info_.destination))
        .add("accepted", accepted())
        .add("problem", Given(problem()));
    return object.take();
}

}  // namespace kavelo
