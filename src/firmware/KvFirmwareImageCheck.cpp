/*
 * Works out what kind of firmware image a file or byte buffer holds, and whether it would be
 * taken, by running the upgraders' own loaders and judges over it to fill a KvFirmwareImageInfo.
 * The result is kTaken, kRefused or kUnknown. A file is read once through
 * KvFirmwareImageFile::Read and its bytes go to CheckData; a file refused for its size goes to
 * JudgeOversize instead, which reads only its head. CheckData tests the leading bytes in a fixed
 * order: FX20 magic, ':', "CY", a QAPU head, then a boot-data version byte of 2 or 3. The camera
 * and MCU-board checks run that same judgement first and only then compare the image with what the
 * device reports. Every judge writes into `info`, and an empty `info.problem` at the end means
 * taken.
 */
#include "firmware/KvFirmwareImageCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "firmware/Fx3BootImage.h"
#include "firmware/KvBootDataChecksum.h"
#include "firmware/KvBootDataHeaderFile.h"
#include "firmware/KvFX20FirmwareUpgrade.h"
#include "firmware/KvFX20ImageBuilder.h"
#include "firmware/KvFirmwareImageFile.h"
#include "firmware/KvMcuRecoveryProbe.h"
#include "firmware/KvQAPOFirmwareUpgrade.h"
#include "firmware/KvQAPUFirmwareImage.h"
#include "firmware/KvQAPUFirmwareUpgrade.h"
#include "firmware/KvQAPUFlashLayout.h"
#include "firmware/LittleEndian.h"
#include "base/KvInputFile.h"
#include "foundation/KvSharedTables.h"
#include "kavelo-base/KvBaseCameraFamily.h"
#include "models/KvMcuRegisters.h"

namespace {

// JudgeForCamera logs a refused camera under this name for CheckForCamera; CheckDataForCamera
// passes its own literal instead.
constexpr const char* kCheckForCamera = "KvCheckFirmwareImageForCamera";
// Enough of the head to tell every kind.
constexpr std::size_t kHeadBytes = 64;
// USB cameras whose bridge is an FX20 carry its product ID; the others run on an FX3.
constexpr uint16_t kFx20ProductId = 0x00E1;
// JudgeMcuCamera reads each of these as two bytes and treats the first byte as the high one.
constexpr uint16_t kChipIdRegister = 0x3008;
constexpr uint16_t kCustomIdRegister = 0x300A;

// KV_MCU_OTHER, or any value other than TI and NXP, gives "". JudgeQapu shows that as "an
// unknown", and in JudgeMcuCamera an image of unknown MCU never matches a board of known type.
const char* McuName(KV_MCU_TYPE type)
{
    return type == KV_MCU_TI ? "TI" : type == KV_MCU_NXP ? "NXP" : "";
}

// The parts of a product name: family, sensor, colour ("QAPU-AR0234-C"); empty where it has none.
struct ProductParts {
    std::string family;
    std::string sensor;
    std::string colour;
};

// Letters are upper-cased and each '-' moves on to the next part, so "qapu-ar0234-c" gives QAPU,
// AR0234 and C, and "AR0234" fills the family only. A leading '-' leaves the family empty, which
// JudgeMcuCamera uses to parse "-sensor-colour".
ProductParts SplitProduct(const std::string& name)
{
    ProductParts parts;
    std::string* fields[] = {&parts.family, &parts.sensor, &parts.colour};
    std::size_t field = 0;
    for (char c : name) {
        if (c == '-') {
            // A third dash ends the loop, so "A-B-C-D" drops "D" and `fields` is never indexed
            // past its three entries.
            if (++field == 3)
                break;
            continue;
        }
        *fields[field] += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return parts;
}

// True when the version-3 header at `bytes` holds the two sums of its own bytes.
bool HeaderSumsHold(const uint8_t* bytes)
{
    // The bytes may sit at any offset inside a vector, so the header is copied into an aligned
    // struct rather than cast. Both callers first check that at least sizeof(KvHeaderV3) bytes are
    // there.
    KvHeaderV3 header{};
    std::memcpy(&header, bytes, sizeof(header));
    // Only the first kSummedBytes bytes enter the sums, and both computed sums must equal the
    // stored ones.
    std::array<uint8_t, KvBootDataChecksum::kSummedBytes> summed{};
    std::memcpy(summed.data(), bytes, summed.size());
    const KvBootDataChecksum::Sums sums = KvBootDataChecksum::Compute(summed);
    return sums.fix == header.fixChecksum && sums.total == header.totalChecksum;
}

// For example, 0x1A2B is written as "0x00001A2B".
std::string Hex32(uint32_t value)
{
    return fmt::format("0x{:08X}", value);
}

}  // namespace

// Same result as CheckFile; the bytes it read are dropped.
int KvFirmwareImageCheck::Check(const std::string& path, KvFirmwareImageInfo& info)
{
    std::vector<uint8_t> image;
    return CheckFile(path, info, image);
}

int KvFirmwareImageCheck::CheckFile(const std::string& path, KvFirmwareImageInfo& info, std::vector<uint8_t>& image)
{
    // Reset first, so nothing from an earlier call on the same `info` survives into this result.
    info = KvFirmwareImageInfo();
    // Read once, and only a regular file: a FIFO is never waited on and a device never read
    // without end. The judges see these bytes only.
    bool tooLarge = false;
    // When Read fails, its reason is left in info.problem. Only a failure for size (`tooLarge`)
    // gets a second look at the head; any other failure is kUnknown.
    if (KvFirmwareImageFile::Read(path, KvFirmwareImageFile::LargestImage(), image, info.problem, tooLarge))
        return CheckData(image, info);
    return tooLarge ? JudgeOversize(path, info) : kUnknown;
}

// Always gives kRefused once a kind is named, because the size alone already decides the outcome.
int KvFirmwareImageCheck::JudgeOversize(const std::string& path, KvFirmwareImageInfo& info)
{
    // Larger than any upgrade takes: read no further than its head, which tells the kind whose
    // upgrade refuses it by its size, in that upgrade's words.
    const std::string refusal = info.problem;
    info = KvFirmwareImageInfo();
    KvInputFile file;
    struct stat status {};
    std::vector<uint8_t> head(kHeadBytes);
    if (!file.Open(path) || !file.Status(status)) {
        info.problem = refusal;
        return kUnknown;
    }
    // A short read shrinks `head`, so the length tests below never read past what actually
    // arrived.
    head.resize(file.Read(head.data(), head.size()));
    // The size comes from stat, not from the bytes read. JudgeQapu compares the sections' end
    // against it through info.fileSize.
    const auto size = static_cast<uint64_t>(status.st_size);
    info.fileSize = size;
    // Same tests in the same order as CheckData, so a file gets the same kind whether it was read
    // whole or only by its head.
    if (head.size() >= 4 && ReadLittleEndian32(head.data()) == KvFX20ImageBuilder::kMagic) {
        info.kind = KvFirmwareImageKind::FX20;
        info.kindName = "FX20";
        info.problem = fmt::format("Failed to load combined image: {} (Image file too large: {} bytes (max: {}))",
                                   KvFX20ImageBuilder::buildResultToString(ImageFileInvalid), size,
                                   KvFX20ImageBuilder::LargestCombinedImage());
    } else if (head.size() >= 4 && head[0] == ':') {
        info.kind = KvFirmwareImageKind::FX20;
        info.kindName = "FX20";
        info.problem = fmt::format("Failed to load FX20 firmware: {} (FX20 HEX file too large: {} bytes (max: {}))",
                                   KvFX20ImageBuilder::buildResultToString(Fx20FileTooLarge), size,
                                   KvFX20ImageBuilder::kLargestHexText);
    } else if (head.size() >= 2 && head[0] == 'C' && head[1] == 'Y') {
        info.kind = KvFirmwareImageKind::FX3;
        info.kindName = "FX3";
        info.destination = "FX3 RAM, I2C EEPROM or SPI flash";
        info.problem = "File size exceeds maximum firmware image size";
    } else if (!JudgeQapu(head, info, fmt::format("Firmware image larger than an MCU's flash can take ({} bytes): {}",
                                                  KvQAPUFlashLayout::LargestImage(), path))) {
        // A first byte of 2 or 3 is a boot-data header version; any other first byte leaves the
        // file unknown even though it is too large.
        if (head.empty() || (head[0] != 2 && head[0] != 3)) {
            info.problem = "not a firmware image the library knows";
            return kUnknown;
        }
        info.kind = KvFirmwareImageKind::QAPOBootData;
        info.kindName = "QAPO boot data";
        info.destination = "QAPO boot-data EEPROM";
        info.problem = fmt::format("Invalid firmware size: {} bytes (valid range: 1 ~ {})", size,
                                   KvQAPOFirmwareUpgrade::kEepromSize);
    }
    return kRefused;
}

int KvFirmwareImageCheck::CheckData(const std::vector<uint8_t>& image, KvFirmwareImageInfo& info)
{
    info = KvFirmwareImageInfo();
    // Set before the judges run, because JudgeQapu tests whether the sections end within this
    // size.
    info.fileSize = image.size();
    if (image.empty()) {
        info.problem = "the file is empty";
        return kUnknown;
    }
    // Each test below first checks `got`, so an image of 1 to 3 bytes never has bytes read beyond
    // its end.
    const std::size_t got = std::min(image.size(), kHeadBytes);
    const uint8_t* head = image.data();
    if (got >= 4 && ReadLittleEndian32(head) == KvFX20ImageBuilder::kMagic)
        JudgeFx20(image, false, info);
    else if (got >= 4 && head[0] == ':')
        JudgeFx20(image, true, info);
    else if (got >= 2 && head[0] == 'C' && head[1] == 'Y')
        JudgeFx3(image, info);
    else if (!JudgeQapu(image, info, "")) {
        // The image is known not to be empty here, so head[0] is safe to read.
        if (head[0] != 2 && head[0] != 3) {
            info.problem = "not a firmware image the library knows";
            return kUnknown;
        }
        JudgeBootData(image, info);
    }
    // The judges record a refusal only in info.problem; a kind with no problem counts as taken.
    return info.problem.empty() ? kTaken : kRefused;
}

void KvFirmwareImageCheck::JudgeFx3(const std::vector<uint8_t>& image, KvFirmwareImageInfo& info)
{
    info.kind = KvFirmwareImageKind::FX3;
    info.kindName = "FX3";
    info.destination = "FX3 RAM, I2C EEPROM or SPI flash";
    // Fx3TakeImage unpacks into this buffer and reports the used length through `fileSize`. That
    // length, not the file's, is the one the later checks use.
    std::vector<uint8_t> buffer(kFx3MaxImageSize, 0);
    int eepromSize = 0;
    int fileSize = 0;
    std::string problem;
    if (Fx3TakeImage(image.data(), image.size(), buffer.data(), &eepromSize, &fileSize, problem) != 0) {
        info.problem = problem;
        return;
    }
    const auto size = static_cast<std::size_t>(fileSize);
    info.writeSize = size;
    // When the start check fails, the layout explains why: either the image ends inside a section,
    // or the stored checksum differs from the summed one.
    if (!Fx3ImageStarts(buffer.data(), size, problem)) {
        Fx3ImageLayout layout;
        if (!ReadFx3Layout(buffer.data(), size, layout))
            info.problem = problem + ": the image ends inside a section or before its terminating section";
        else
            info.problem = problem + ": " + Hex32(layout.storedChecksum) + " stored, " +
                           Hex32(layout.dataChecksum) + " summed";
        return;
    }
    // Reached only when the image starts as the download expects. The EEPROM fit below narrows
    // where it can be written but never refuses the image.
    info.checksumsHold = true;
    // The EEPROM download alone refuses an image that its EEPROM devices cannot hold.
    if (!Fx3ImageFitsEeprom(size, eepromSize, problem))
        info.destination = "FX3 RAM or SPI flash (not the I2C EEPROM: " + problem + ")";
}

void KvFirmwareImageCheck::JudgeFx20(const std::vector<uint8_t>& image, bool intelHex, KvFirmwareImageInfo& info)
{
    info.kind = KvFirmwareImageKind::FX20;
    info.kindName = "FX20";
    KvFX20ImageBuilder builder;
    std::string error;
    std::string detail;
    KvFX20BuildResult loaded = Success;
    // This is the same preparation the FX20 upgrade uses, so an image refused here is refused
    // there with the same words.
    const bool taken = KvFX20FirmwareUpgrade::PrepareImageData(
        image, intelHex ? KvFX20FirmwareUpgrade::ImageSource::Fx20Hex : KvFX20FirmwareUpgrade::ImageSource::Combined,
        builder, error, detail, loaded);
    // `loaded` reports whether the image parsed and summed correctly, separately from `taken`. An
    // image can load yet still be refused, and then keeps checksumsHold true.
    info.checksumsHold = loaded == Success;
    if (loaded == Success) {
        // Only a combined image names its device family; a HEX file leaves the product empty.
        if (!intelHex)
            info.product = builder.deviceFamily;
        std::vector<std::string> places;
        if (builder.hasFpga) {
            info.fpgaPart = fmt::format("FPGA bitstream, {} bytes", builder.fpgaSize);
            // writeSize adds up the parts: a 1000-byte bitstream and a 500-byte FX20 part give
            // 1500.
            info.writeSize += builder.fpgaSize;
            places.emplace_back("FX20 FPGA bitstream flash");
        }
        if (builder.hasFx20) {
            info.writeSize += builder.fx20Size;
            places.emplace_back("FX20 firmware RAM");
        }
        // With both parts this reads "FX20 FPGA bitstream flash and FX20 firmware RAM"; with
        // neither it stays empty.
        info.destination = fmt::format("{}", fmt::join(places, " and "));
    }
    if (!taken)
        info.problem = detail.empty() || error.find(detail) != std::string::npos ? error : error + " (" + detail + ")";
}

bool KvFirmwareImageCheck::JudgeQapu(const std::vector<uint8_t>& image, KvFirmwareImageInfo& info,
                                     const std::string& oversize)
{
    const unsigned char* head = image.data();
    const std::size_t headLength = std::min(image.size(), kHeadBytes);
    // A head shorter than the QAPU head cannot be one, so the caller goes on to try boot data.
    if (headLength < KvQAPUFirmwareImage::kHeadSize)
        return false;
    // The control and boot-data lengths are little-endian words at offsets 8 and 16 of the head.
    const uint32_t controlLength = ReadLittleEndian32(head + 8);
    const uint32_t bootDataLength = ReadLittleEndian32(head + 16);
    // Summed in 64 bits so two large 32-bit lengths cannot wrap. For example, lengths 0x100 and
    // 0x200 end the sections at kHeadSize + 0x300.
    const uint64_t sectionsEnd = KvQAPUFirmwareImage::kHeadSize + static_cast<uint64_t>(controlLength) + bootDataLength;
    // Without sections it is product information only when its record is at a product section.
    // With sections, a head whose sections end inside the file is a QAPU image; one whose
    // sections end past it is a cut one, unless the file begins as boot data do, or no MCU's
    // flash could hold it.
    const bool productOnly = controlLength == 0 && bootDataLength == 0;
    if (productOnly) {
        // The product record's address is the word right after the head. A head too short to hold
        // it gives 0, which is refused below.
        const uint32_t productAddress =
            headLength >= KvQAPUFirmwareImage::kHeadSize + 4 ? ReadLittleEndian32(head + KvQAPUFirmwareImage::kHeadSize)
                                                             : 0;
        if (KvQAPUFirmwareImage::McuTypeOf(productAddress) == KV_MCU_OTHER || productAddress == 0)
            return false;
    } else {
        // `whole` uses info.fileSize, which is the stat size when called from JudgeOversize.
        const bool whole = sectionsEnd <= info.fileSize;
        // A cut image whose first byte is 2 or 3 is left to the boot-data judge, and one too big
        // for any MCU's flash is not treated as QAPU.
        if (!whole && (head[0] == 2 || head[0] == 3 || sectionsEnd > KvQAPUFlashLayout::LargestImage()))
            return false;
    }

    info.kind = productOnly ? KvFirmwareImageKind::ProductInfo : KvFirmwareImageKind::McuFirmware;
    info.kindName = productOnly ? "product information" : "MCU";
    // A product-only image whose first four bytes are all zero gets no version text.
    if (!productOnly || head[0] != 0 || head[1] != 0 || head[2] != 0 || head[3] != 0)
        info.version = KvQAPUFirmwareUpgrade::VersionText(head);

    // Called with only a head, no loader can run: the kind is now set and the size refusal is the
    // whole answer.
    if (!oversize.empty()) {
        info.problem = oversize;
        return true;
    }
    KvQAPUFirmwareImage reader;
    std::string problem;
    if (productOnly) {
        if (reader.Take(image) != 0) {
            info.problem = reader.Problem();
            return true;
        }
        info.checksumsHold = true;
        const KV_MCU_TYPE type = reader.McuType();
        info.mcu = McuName(type);
        info.writeSize = reader.Product().length;
        info.destination = fmt::format("{} MCU product-information section at {}", info.mcu,
                                       Hex32(reader.Product().address));
        // The image's own MCU type is passed as both the image's and the board's, so this judges
        // the section without any board.
        if (KvQAPUFirmwareUpgrade::JudgeSection(reader, type, type, KV_FLASH_FW_PRODUCT_INFO, problem) != 0)
            info.problem = problem;
        return true;
    }

    // The return value is not kept; any refusal arrives in `problem`, which may be empty.
    KvQAPUFirmwareUpgrade::JudgeFirmwareImageData(image, reader, problem);
    info.problem = problem;
    // No bytes means the reader did not load the image; the kind stays MCU firmware, with the
    // problem already set.
    if (reader.Bytes().empty())
        return true;
    const FirmwareHeader& sections = reader.Header();
    info.mcu = McuName(reader.McuType());
    info.writeSize = static_cast<uint64_t>(sections.controlLength) + sections.bootDataLength;
    info.destination = fmt::format("{} MCU flash: control section at {}, boot data at {}",
                                   info.mcu.empty() ? "an unknown" : info.mcu, Hex32(sections.controlAddress),
                                   Hex32(sections.bootDataAddress));
    // The boot data begin with the header that names the product; its sums are its own.
    const std::vector<uint8_t>& bytes = reader.Bytes();
    const uint64_t bootData = reader.BootDataOffset();
    // Product name and checksums are read only from a version-3 header that fits in the boot-data
    // section. Otherwise checksumsHold stays false.
    if (sections.bootDataLength >= sizeof(KvHeaderV3) && bytes[bootData] == 3) {
        KvHeaderV3 header{};
        std::memcpy(&header, bytes.data() + bootData, sizeof(header));
        info.product = KvBootDataHeaderFile::ProductText(header.productName, sizeof(header.productName));
        info.checksumsHold = HeaderSumsHold(bytes.data() + bootData);
    }
    return true;
}

void KvFirmwareImageCheck::JudgeBootData(const std::vector<uint8_t>& image, KvFirmwareImageInfo& info)
{
    info.kind = KvFirmwareImageKind::QAPOBootData;
    info.kindName = "QAPO boot data";
    info.destination = "QAPO boot-data EEPROM";
    std::string problem;
    // Uses the QAPO upgrade's own judge, and counts a write size only when the image is taken.
    if (KvQAPOFirmwareUpgrade::JudgeImage(image, problem) != KV_UPGRADE_SUCCESS)
        info.problem = problem;
    else
        info.writeSize = image.size();
    // Beyond the EEPROM's size the header says nothing the upgrade would write.
    if (image.size() > KvQAPOFirmwareUpgrade::kEepromSize)
        return;
    // Only the version-3 header carries sums; version 2 is marked as holding, per the note below.
    if (!image.empty() && image[0] == 3 && image.size() >= sizeof(KvHeaderV3)) {
        KvHeaderV3 header{};
        std::memcpy(&header, image.data(), sizeof(header));
        info.version = KvBootDataHeaderFile::VersionText(header);
        info.product = KvBootDataHeaderFile::ProductText(header.productName, sizeof(header.productName));
        info.checksumsHold = HeaderSumsHold(image.data());
        info.headerLayout = 3;
    } else if (!image.empty() && image[0] == 2 && image.size() >= sizeof(KvHeaderV2)) {
        KvHeaderV2 header{};
        std::memcpy(&header, image.data(), sizeof(header));
        info.version = KvBootDataHeaderFile::VersionText(header);
        info.product = KvBootDataHeaderFile::ProductText(header.productName, sizeof(header.productName));
        // A version-2 header carries no sums.
        info.checksumsHold = true;
        info.headerLayout = 2;
    }
}

// ---- Whether a camera would take it ----

int KvFirmwareImageCheck::CheckForCamera(const std::shared_ptr<KvCamera>& camera, const std::string& path,
                                         KvFirmwareImageInfo& info)
{
    std::vector<uint8_t> image;
    const int result = CheckFile(path, info, image);
    // The camera is checked even when the file failed, so a missing camera gives kUnknown whatever
    // the image was.
    return JudgeForCamera(kCheckForCamera, camera, image, result, info);
}

int KvFirmwareImageCheck::CheckDataForCamera(const std::shared_ptr<KvCamera>& camera,
                                             const std::vector<uint8_t>& image, KvFirmwareImageInfo& info)
{
    return JudgeForCamera("KvCheckFirmwareImageDataForCamera", camera, image, CheckData(image, info), info);
}

int KvFirmwareImageCheck::JudgeForCamera(const char* who, const std::shared_ptr<KvCamera>& camera,
                                         const std::vector<uint8_t>& image, int result, KvFirmwareImageInfo& info)
{
    // A null camera or one of another maker is never judged; the image's own result is replaced by
    // kUnknown.
    auto maker = RequireMakerCamera(camera, who);
    if (!maker) {
        info.problem = camera ? CameraProductName(camera) + " is not a camera whose firmware the library writes"
                              : "no camera";
        return kUnknown;
    }
    // An image already refused or unknown is returned as it is, without asking the camera
    // anything.
    if (result != kTaken)
        return result;
    switch (info.kind) {
    case KvFirmwareImageKind::FX3:
    case KvFirmwareImageKind::FX20: JudgeBridgeCamera(*maker, info); break;
    case KvFirmwareImageKind::McuFirmware:
    case KvFirmwareImageKind::ProductInfo: JudgeMcuCamera(*maker, image, info); break;
    case KvFirmwareImageKind::QAPOBootData: JudgeBootDataCamera(*maker, info); break;
    // Every kind a judge assigns is listed above; a kind left unset falls through and is taken as
    // judged alone.
    default: break;
    }
    return info.problem.empty() ? kTaken : kRefused;
}

// Takes the board as a KvKaveloCamera directly, so no maker check runs here.
int KvFirmwareImageCheck::CheckForMcuBoard(KvKaveloCamera& camera, const std::string& path,
                                           KvFirmwareImageInfo& info)
{
    std::vector<uint8_t> image;
    const int result = CheckFile(path, info, image);
    if (result != kTaken)
        return result;
    return JudgeForMcuBoard(camera, image, info);
}

int KvFirmwareImageCheck::CheckDataForMcuBoard(KvKaveloCamera& camera, const std::vector<uint8_t>& image,
                                               KvFirmwareImageInfo& info)
{
    const int result = CheckData(image, info);
    if (result != kTaken)
        return result;
    return JudgeForMcuBoard(camera, image, info);
}

int KvFirmwareImageCheck::JudgeForMcuBoard(KvKaveloCamera& camera, const std::vector<uint8_t>& image,
                                           KvFirmwareImageInfo& info)
{
    // Product information is refused here as well: only MCU firmware passes this step.
    if (info.kind != KvFirmwareImageKind::McuFirmware) {
        info.problem = "it is " + info.kindName + ", not MCU firmware";
        return kRefused;
    }
    JudgeMcuCamera(camera, image, info);
    return info.problem.empty() ? kTaken : kRefused;
}

void KvFirmwareImageCheck::JudgeBridgeCamera(const KvKaveloCamera& camera, KvFirmwareImageInfo& info)
{
    const cameraInfo& record = camera.GetCameraInfo();
    // The camera must be a USB camera of the UVC class; any other is refused before the bridge is
    // compared.
    if (record.interfaceType != INTERFACE_USB || dynamic_cast<const KvKaveloUVCCamera*>(&camera) == nullptr) {
        info.problem = record.productName + " has no USB bridge";
        return;
    }
    // Only this product ID counts as FX20; every other USB UVC camera is judged as FX3.
    const bool fx20 = record.productId == kFx20ProductId;
    if (info.kind == KvFirmwareImageKind::FX3 && fx20)
        info.problem = record.productName + " runs on an FX20 bridge, not an FX3";
    else if (info.kind == KvFirmwareImageKind::FX20 && !fx20)
        info.problem = record.productName + " runs on an FX3 bridge, not an FX20";
}

void KvFirmwareImageCheck::JudgeMcuCamera(KvKaveloCamera& camera, const std::vector<uint8_t>& bytes,
                                          KvFirmwareImageInfo& info)
{
    const cameraInfo& record = camera.GetCameraInfo();
    if (!kvbase::CameraFamily::HasMcu(record.productType)) {
        info.problem = record.productName + " has no MCU";
        return;
    }
    // Reads only, as the product check reads them: the MCU type register (or, for a board whose
    // application does not answer, which boot loader holds it), then the sensor identity the MCU
    // keeps.
    KvMcuRegisters registers(&camera);
    KV_MCU_TYPE board = KV_MCU_OTHER;
    // The probe runs first. Only when it gets no answer is the type register read.
    const KvMcuState state = KvMcuRecoveryProbe(&camera).State(board);
    bool known = state != KvMcuState::NoAnswer;
    if (!known) {
        // Nothing of ours answers: a board of another kind names itself, one that does not answer
        // is upgraded in recovery mode.
        std::array<uint8_t, 2> type{};
        // If the read fails, `type` stays zero and `board` becomes TI, but `known` stays false, so
        // that board value is not used for a decision.
        known = registers.Read(KvMcuRegisters::kMcuTypeRegister, type.size(), type.data()) == 0;
        board = type[1] == 0 ? KV_MCU_TI : type[1] == 1 ? KV_MCU_NXP : KV_MCU_OTHER;
    }
    if (info.kind == KvFirmwareImageKind::ProductInfo) {
        KvQAPUFirmwareImage reader;
        std::string problem;
        // Product information requires the board's type to be known, unlike firmware, which a
        // silent board takes in recovery mode.
        if (!known)
            info.problem = "Failed to identify device.";
        else if (reader.Take(bytes) != 0)
            info.problem = reader.Problem();
        else if (KvQAPUFirmwareUpgrade::JudgeSection(reader, reader.McuType(), board, KV_FLASH_FW_PRODUCT_INFO,
                                                     problem) != 0)
            info.problem = problem;
        return;
    }
    // A board that does not tell its MCU is upgraded in recovery mode, as either kind.
    if (known && board == KV_MCU_OTHER) {
        info.problem = record.productName + " has an MCU of no kind the library programs";
        return;
    }
    // An image with an unknown MCU has an empty info.mcu, so it never matches a known TI or NXP
    // board.
    if (known && info.mcu != McuName(board)) {
        const bool loader = state == KvMcuState::TIBootLoader || state == KvMcuState::NXPBootLoader;
        info.problem = fmt::format("Firmware is incompatible with this device: the image's MCU is {}, {}'s is {}{}",
                                   info.mcu, record.productName, McuName(board),
                                   loader ? " (its boot loader answers)" : "");
        return;
    }
    // A board in recovery has no sensor identity to read: its firmware is what the write brings.
    if (state != KvMcuState::Running)
        return;
    const ProductParts image = SplitProduct(info.product);
    std::array<uint8_t, 2> chip{};
    std::array<uint8_t, 2> custom{};
    // With no sensor in the image's product name, or no chip ID to read, nothing is compared and
    // no problem is set.
    if (image.sensor.empty() || registers.Read(kChipIdRegister, chip.size(), chip.data()) != 0)
        return;
    // The two bytes form the key with the first byte high: {0x12, 0x34} looks up 0x1234.
    const auto sensor = SensorProductMap.find(static_cast<uint16_t>(chip[0] << 8 | chip[1]));
    if (sensor == SensorProductMap.end())
        return;
    // "C" is used when the custom register cannot be read or its value is not in the map.
    std::string colour = "C";
    if (registers.Read(kCustomIdRegister, custom.size(), custom.data()) == 0) {
        const auto found = CustomerColorMap.find(static_cast<uint16_t>(custom[0] << 8 | custom[1]));
        if (found != CustomerColorMap.end())
            colour = found->second;
    }
    // The leading '-' leaves the family empty, so the sensor and colour land in the same parts as
    // the image's.
    const ProductParts fitted = SplitProduct("-" + sensor->second + "-" + colour);
    // Colour is compared only when the image's name has one: an image named "QAPU-AR0234" passes a
    // board of any colour.
    if (image.sensor != fitted.sensor || (!image.colour.empty() && image.colour != fitted.colour))
        info.problem = fmt::format("the image is made for {}, {} carries the sensor {} ({})", info.product,
                                   record.productName, sensor->second, colour);
}

void KvFirmwareImageCheck::JudgeBootDataCamera(KvKaveloCamera& camera, KvFirmwareImageInfo& info)
{
    const cameraInfo& record = camera.GetCameraInfo();
    if (!kvbase::CameraFamily::HasBootData(record.productType) || record.interfaceType != INTERFACE_USB) {
        info.problem = record.productName + " has no boot-data EEPROM to write";
        return;
    }
    // The product the EEPROM's header names now; a blank or unreadable one tells nothing.
    uint8_t version = 0;
    std::string product;
    // A header version that cannot be read leaves the image taken, since the board tells nothing.
    if (camera.GetHeaderVersion(version) < 0)
        return;
    // Any version other than 2 or 3 leaves `product` empty, and the sensor test below then returns
    // without a problem.
    if (version == 3) {
        auto header = std::make_unique<KvHeaderV3>();
        // The pointer is passed by reference, so it is tested again after the call before it is
        // read.
        if (camera.GetBootdataHeaderV3(header) >= 0 && header)
            product = KvBootDataHeaderFile::ProductText(header->productName, sizeof(header->productName));
    } else if (version == 2) {
        auto header = std::make_unique<KvHeaderV2>();
        if (camera.GetBootdataHeaderV2(header) >= 0 && header)
            product = KvBootDataHeaderFile::ProductText(header->productName, sizeof(header->productName));
    }
    const ProductParts image = SplitProduct(info.product);
    const ProductParts board = SplitProduct(product);
    if (image.sensor.empty() || board.sensor.empty())
        return;
    // Colour counts only when both names carry one, so a name with no colour part matches any
    // colour.
    const bool colourDiffers = !image.colour.empty() && !board.colour.empty() && image.colour != board.colour;
    if (image.sensor != board.sensor || colourDiffers)
        info.problem = fmt::format("the image is made for {}, {} holds boot data of {}", info.product,
                                   record.productName, product);
}
