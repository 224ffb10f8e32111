/*
 * Judges a firmware image file and reports the verdict. Check first opens the file itself, so an
 * unreadable path is refused before the library sees it. It then asks the library, with or without
 * a camera, and keeps the result code and the image info. accepted, problem, text and json all
 * read from those two.
 */
#include "FirmwareImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CommandError.h"

namespace kavelo {

namespace {

// Empty text becomes no value, so absent fields in the JSON report are left empty rather than "".
std::optional<std::string> Given(const std::string& text)
{
    return text.empty() ? std::optional<std::string>() : text;
}

// Throws CommandError (kExitRefused) when `path` cannot be opened for reading.
void RequireReadable(const std::string& path)
{
    // Without waiting: a FIFO without a writer is judged (and refused) at once, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // errno is read for the message before close can change it.
    if (fd < 0)
        throw CommandError(kExitRefused, "cannot open " + path + ": " + std::strerror(errno));
    ::close(fd);
}

}  // namespace

FirmwareImage FirmwareImage::Check(const std::string& path, const std::shared_ptr<KvCamera>& camera)
{
    RequireReadable(path);
    FirmwareImage image;
    image.path_ = path;
    // result_ keeps the library's return code; it stays -1, which is not accepted, only in a
    // default-constructed image.
    image.result_ = camera ? KvCheckFirmwareImageForCamera(camera, path, image.info_)
                           : KvCheckFirmwareImage(path, image.info_);
    return image;
}

// Reasons in order: the library's own problem text, then a zero result whose checksums fail, and
// otherwise, for a nonzero result with no text, an unknown image.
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
    // Covers Unknown and any kind not listed.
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
    // An unknown kind prints "unknown" whatever kindName holds.
    out += line("kind", info_.kind == KvFirmwareImageKind::Unknown ? "unknown" : info_.kindName);
    if (info_.kind == KvFirmwareImageKind::McuFirmware)
        out += line("mcu", info_.mcu);
    if (info_.kind == KvFirmwareImageKind::FX20)
        out += line("fpga part", info_.fpgaPart);
    out += line("version", info_.version);
    out += line("product", info_.product);
    out += line("file size", std::to_string(info_.fileSize) + " bytes");
    out += line("write size", std::to_string(info_.writeSize) + " bytes");
    out += line("checksums", info_.checksumsHold ? "hold" : "do not hold");
    out += line("written to", info_.destination);
    out += line("accepted", accepted() ? "yes" : "no: " + problem());
    return out;
}

// Every key is present; the text fields pass through Given, and problem is empty, and thus given
// as none, exactly when accepted.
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
        .add("write_size", static_cast<int64_t>(info_.writeSize))
        .add("checksums_hold", info_.checksumsHold)
        .add("destination", Given(info_.destination))
        .add("accepted", accepted())
        .add("problem", Given(problem()));
    return object.take();
}

}  // namespace kavelo
