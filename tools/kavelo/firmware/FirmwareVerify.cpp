/*
 * Compares the image that a device holds with an image file, without writing. Run checks the image
 * and the options, then picks a road by the image's kind and the options: FX3 and FX20 images end
 * as unreadable, since those roads compare nothing, an --i2c board's MCU is read over its bus, and
 * a chosen camera's boot-data EEPROM or MCU is read through the camera. Before any device is read,
 * the device is locked as for a write; the lock is held in Run until it returns. Each road fills a
 * Verdict, which is printed as text or as JSON. The verdict's status becomes the command's exit
 * status.
 */
#include "firmware/FirmwareVerify.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CameraCatalog.h"
#include "camera/CameraChoice.h"
#include "firmware/BootDataEeprom.h"
#include "firmware/FirmwareImage.h"
#include "firmware/ProgramModeGuard.h"
#include "output/JsonObject.h"
#include "output/Output.h"
#include "common/CommandError.h"
#include "program/NumberText.h"
#include "kavelo-base/KvBaseCameraFamily.h"

namespace kavelo {

namespace {

// What became of one verify.
struct Verdict {
    // Each field below is filled by one road. Text and Json read status, same and reason together
    // to choose the result they report.
    std::string device;                    // the device as the lines name it
    std::string road;                      // as the upgrade names it
    std::string compared;                  // what was compared, in words; empty when nothing
    std::optional<bool> same;              // none: not compared
    std::optional<size_t> firstDifference;
    std::optional<size_t> bytesCompared;
    std::string reason;                    // why nothing was compared, or what could not be read
    std::vector<std::string> notes;
    // 0 when the device holds the image, kExitFailed when it differs or the read failed, and
    // kExitCannotRead when the road offers no read.
    int status = 0;
};

// Passes the wording of a verify, rather than that of a write, to the shared lock check; the
// caller keeps the returned lock for as long as the read lasts.
std::shared_ptr<void> Locked(std::shared_ptr<void> lock, const KvWriteLockRefusal& refusal, const std::string& what)
{
    return FirmwareWritePlans::RequireLock(std::move(lock), refusal, what, "to read it", "compared");
}

// Prints at least five hexadecimal digits, so an offset of 4660 prints as "0x01234".
std::string Hex(size_t offset)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%05zx", offset);
    return text;
}

// Any code not listed here reads as "the read failed"; Mcu appends the number itself in
// parentheses.
std::string McuResultText(int result)
{
    switch (result) {
    case KV_UPGRADE_INVALID_FIRMWARE: return "the image was refused";
    case KV_UPGRADE_MCU_MISMATCH: return "the image is for another MCU";
    case KV_UPGRADE_BSL_SWITCH_FAIL: return "the board did not enter its boot loader";
    case KV_UPGRADE_INIT_FAIL: return "the boot loader did not answer";
    case KV_UPGRADE_VERIFY_FAIL: return "the boot loader did not answer a read";
    case KV_UPGRADE_WRITE_LOCKED: return "another process is writing it";
    default: return "the read failed";
    }
}

void CannotRead(Verdict& verdict, const std::string& why)
{
    // Since same stays none, Text and Json report this reason in place of a result.
    verdict.reason = "cannot be read back: " + why;
    verdict.status = FirmwareVerify::kExitCannotRead;
}

// The bridge roads: the image's kind and target, nothing read.
Verdict Bridge(const UpgradeRequest& request, const FirmwareImage& image)
{
    // Without --bridge the road is the camera's own bridge in program mode. Every branch ends in
    // CannotRead, so no bridge image is ever compared.
    Verdict verdict;
    const bool fx20 = image.info().kind == KvFirmwareImageKind::FX20;
    verdict.road = request.bridge.empty() ? "bridge-program-mode" : "bridge";
    verdict.device = request.bridge.empty() ? "the camera's " + std::string(fx20 ? "FX20" : "FX3") + " bridge"
                                            : "the bridge at " + request.bridge;
    if (fx20)
        CannotRead(verdict, "the FX20's bitstream flash and firmware RAM offer no read");
    else if (request.target == "ram")
        CannotRead(verdict, "the FX3's RAM offers no read");
    else if (request.target == "spi")
        CannotRead(verdict, "the FX3's SPI flash offers no read");
    else
        CannotRead(verdict, "the FX3's I2C EEPROM is read only by its flash programmer, in program mode, which "
                            "kavelo does not enter to read (the upgrade reads it back after its write)");
    return verdict;
}

Verdict BootData(const FirmwareImage& image, const CameraEntry& camera)
{
    Verdict verdict;
    verdict.device = "camera " + CameraCatalog::Describe(camera);
    verdict.road = "qapo-boot-data";
    // A camera without boot data is refused before its EEPROM is touched.
    if (!kvbase::CameraFamily::HasBootData(camera.productType))
        throw CommandError(kExitRefused, "refused " + image.path() + ": camera " + CameraCatalog::Describe(camera) +
                                             " is no QAPO board; nothing was compared");
    const BootDataEeprom::Comparison comparison = BootDataEeprom::Compare(camera.camera, *image.bytes());
    verdict.compared = "the boot-data EEPROM, " + std::to_string(comparison.compared) +
                       " bytes from its start (the header with this unit's sensor ID and the checksums over it)";
    // A failed EEPROM read counts as a failure (kExitFailed), not as a road that offers no read.
    if (!comparison.read) {
        verdict.reason = "the EEPROM could not be read: " + comparison.problem;
        verdict.status = kExitFailed;
        return verdict;
    }
    if (!comparison.stampCompared)
        verdict.notes.push_back("the sensor's ID could not be read: the header's ID and checksums were not compared");
    verdict.bytesCompared = comparison.compared;
    // No first difference means the two are the same. A difference at 16 makes same false, and
    // Text prints "0x00010".
    verdict.same = !comparison.firstDifference;
    verdict.firstDifference = comparison.firstDifference;
    verdict.status = *verdict.same ? 0 : kExitFailed;
    return verdict;
}

// What the MCU roads' comparison gave: `result` of KvVerifySensorFW*FromData, `same` when it is 0.
Verdict Mcu(const std::string& device, const std::string& road, int result, bool same)
{
    Verdict verdict;
    verdict.device = device;
    verdict.road = road;
    verdict.compared = "the MCU's control and boot-data sections, through its boot loader (the TI loader's CRC, "
                       "the NXP loader's read-back); the board is left as it was found";
    // The library's code and the comparison flag are read only when the code is
    // KV_UPGRADE_SUCCESS; otherwise the read failed and same stays none.
    if (result != KV_UPGRADE_SUCCESS) {
        verdict.reason = "the MCU's flash could not be read: " + McuResultText(result) + " (" +
                         std::to_string(result) + ")";
        verdict.status = kExitFailed;
        return verdict;
    }
    verdict.same = same;
    verdict.status = same ? 0 : kExitFailed;
    return verdict;
}

Verdict CameraMcu(const FirmwareImage& image, const CameraEntry& camera)
{
    // The camera must have a board MCU before its flash is read. The road is named mcu-usb for a
    // USB camera and mcu-mipi for any other interface.
    if (!kvbase::CameraFamily::HasMcuFirmware(camera.productType))
        throw CommandError(kExitRefused, "refused " + image.path() + ": camera " + CameraCatalog::Describe(camera) +
                                             " has no board MCU; nothing was compared");
    bool same = false;
    const int result = KvVerifySensorFWFromData(camera.camera, *image.bytes(), same);
    return Mcu("camera " + CameraCatalog::Describe(camera),
               camera.interfaceType == INTERFACE_USB ? "mcu-usb" : "mcu-mipi", result, same);
}

// The MCU of a MIPI board on an I2C bus, locked as for a write and judged as the upgrade judges it.
Verdict OverI2c(const UpgradeRequest& request, const FirmwareImage& image, std::shared_ptr<void>& lock)
{
    // The sub-device must exist before the bus is locked. The lock is stored in the caller's
    // variable, so it lasts through the read below.
    const uint8_t bus = FirmwareWritePlans::BusNumber(request.i2cBus);
    struct stat status {};
    if (::stat(request.subdev.c_str(), &status) != 0)
        throw CommandError(kExitRefused, "no sub-device " + request.subdev + "; nothing was compared");
    const std::string device = "the board on I2C bus " + std::to_string(bus) + " (" + request.subdev + ")";
    KvWriteLockRefusal refusal;
    lock = Locked(KvLockI2CBoardForWrite(bus, request.subdev, refusal), refusal, device);
    KvFirmwareImageInfo judged;
    // The image is judged against the board itself before any read; a failure refuses, using the
    // library's message when it gives one.
    if (KvCheckFirmwareImageDataForI2CBoard(bus, request.subdev, -1, *image.bytes(), judged) != 0)
        throw CommandError(kExitRefused, "refused " + request.image + ": " +
                                             (judged.problem.empty() ? "the board cannot be read" : judged.problem) +
                                             "; nothing was compared");
    bool same = false;
    const int result = KvVerifySensorFWByI2CFromData(bus, request.subdev, -1, *image.bytes(), same);
    return Mcu(device, "mcu-i2c", result, same);
}

std::string Text(const Verdict& verdict, const FirmwareImage& image)
{
    std::string text = "device:   " + verdict.device + "\n";
    text += "road:     " + verdict.road + "\n";
    text += "image:    " + image.path() + ", " + image.info().kindName +
            (image.version() ? " " + *image.version() : std::string()) + "\n";
    if (!verdict.compared.empty())
        text += "compared: " + verdict.compared + "\n";
    for (const std::string& note : verdict.notes)
        text += "note:     " + note + "\n";
    // The result line is chosen in order: the same; different, with the offset when the road gives
    // one; different, without one; or, when nothing was compared, the reason.
    if (verdict.same && *verdict.same)
        text += "result:   the same: the device holds the image\n";
    else if (verdict.same && verdict.firstDifference)
        text += "result:   different: the first byte that differs is at " + Hex(*verdict.firstDifference) + "\n";
    else if (verdict.same)
        text += "result:   different: the device does not hold the image\n";
    else
        text += "result:   " + verdict.reason + "\n";
    return text;
}

rapidjson::Document Json(const Verdict& verdict, const FirmwareImage& image)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject imageObject(allocator);
    imageObject.add("path", image.path())
        .add("size", static_cast<int64_t>(image.bytes()->size()))
        .add("sha256", image.sha256())
        .add("version", image.version());
    JsonObject answer(allocator);
    answer.add("device", verdict.device)
        .add("road", verdict.road)
        .add("image", imageObject.take())
        .add("compared", verdict.compared.empty() ? std::optional<std::string>() : verdict.compared);
    // When nothing was compared, "same" is written as null.
    if (verdict.same)
        answer.add("same", *verdict.same);
    else
        answer.addNull("same");
    answer.add("first_difference", verdict.firstDifference
                                       ? std::optional<int64_t>(static_cast<int64_t>(*verdict.firstDifference))
                                       : std::nullopt)
        .add("bytes_compared", verdict.bytesCompared
                                     ? std::optional<int64_t>(static_cast<int64_t>(*verdict.bytesCompared))
                                     : std::nullopt)
        .add("reason", verdict.reason.empty() ? std::optional<std::string>() : verdict.reason);
    rapidjson::Value body = answer.take();
    // The answer's members are moved into the document, one by one, so that the top level is the
    // answer itself rather than a nested object.
    for (auto it = body.MemberBegin(); it != body.MemberEnd(); ++it)
        document.AddMember(it->name, it->value, allocator);
    return document;
}

void CheckOptions(Context& context, const UpgradeRequest& request, const FirmwareImage& image)
{
    // --i2c and --subdev must be given together; among -c, --i2c and --bridge, at most one may be
    // given.
    if (request.i2cBus.empty() != request.subdev.empty())
        throw CommandError(kExitUsage, "--i2c BUS and --subdev PATH go together");
    const int roads = (request.i2cBus.empty() ? 0 : 1) + (request.bridge.empty() ? 0 : 1) +
                      (context.options().camera.empty() ? 0 : 1);
    if (roads > 1)
        throw CommandError(kExitUsage, "-c, --i2c and --bridge are different roads: give one of them");
    FirmwareWritePlans::CheckOptionsFitImage(request, image, "went");
}

void RequireAccepted(const FirmwareImage& image)
{
    if (!image.accepted())
        throw CommandError(kExitRefused, "refused " + image.path() + ": " + image.problem() + "; nothing was compared");
}

}  // namespace

int FirmwareVerify::Run(Context& context, const UpgradeRequest& request, std::unique_ptr<CameraSession>& session)
{
    FirmwareImage image = FirmwareImage::Check(request.image);
    // An image of unknown kind is refused here, before the options are checked, so the refusal is
    // about the image rather than about options that cannot fit it.
    if (image.info().kind == KvFirmwareImageKind::Unknown)
        RequireAccepted(image);
    CheckOptions(context, request, image);
    RequireAccepted(image);
    const KvFirmwareImageKind kind = image.info().kind;
    Verdict verdict;
    std::shared_ptr<void> lock;
    // FX3 and FX20 images go to the bridge road, even when -c or --i2c was given.
    if (kind == KvFirmwareImageKind::FX3 || kind == KvFirmwareImageKind::FX20) {
        // Nothing of these roads is read: no device is opened.
        verdict = Bridge(request, image);
    } else if (!request.i2cBus.empty()) {
        verdict = OverI2c(request, image, lock);
    } else {
        // Locked as for a write before the camera is opened and read: a read through the board must
        // not meet another program's write.
        ProgramModeGuard::CheckSelector(context.options().camera);
        const std::vector<CameraEntry> cameras = CameraCatalog::Read();
        const CameraEntry& chosen = CameraChoice::Choose(cameras, context.options().camera);
        KvWriteLockRefusal refusal;
        // The lock is taken before the session opens the camera, so no other program's write can
        // run between the opening and the read.
        lock = Locked(KvLockCameraForWrite(chosen.camera, refusal), refusal, "camera " + CameraCatalog::Describe(chosen));
        session = std::make_unique<CameraSession>(chosen);
        const CameraEntry& camera = session->entry();
        // The same bytes are judged again for this camera; an image that passed alone can still be
        // refused here.
        image = image.ForCamera(camera.camera);
        RequireAccepted(image);
        if (kind == KvFirmwareImageKind::QAPOBootData)
            verdict = BootData(image, camera);
        else if (kind == KvFirmwareImageKind::McuFirmware)
            verdict = CameraMcu(image, camera);
        else
            throw CommandError(kExitRefused, "refused " + request.image + ": it is " + image.info().kindName +
                                                 ", which no road writes whole to compare");
    }
    if (context.json()) {
        context.output().printJson(Json(verdict, image));
        context.markAnswered();
    } else {
        context.output().print(Text(verdict, image));
    }
    // A road that offers no read, or a read that failed, is also written to standard error. A
    // difference already appears in the result line, so it is not repeated there.
    if (verdict.status == kExitCannotRead)
        Output::Error(verdict.device + " " + verdict.reason);
    else if (verdict.status != 0 && !verdict.same)
        Output::Error(verdict.device + ": " + verdict.reason);
    return verdict.status;
}

}  // namespace kavelo
