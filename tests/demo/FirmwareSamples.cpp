/*
 * Builds the sample set one road at a time. Each *Road function fills a Road with a good image
 * from FirmwareImages and its flawed variants, Add turns that Road into named FirmwareSample
 * entries, and all() joins the six roads in a fixed order. find and writeTo each rebuild the whole
 * set through all(), so no state is kept between calls. writeTo creates the folder, writes every
 * sample and then README.txt, and stops at the first write that fails.
 */
#include "FirmwareSamples.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "harness/QapuImageBuilder.h"

namespace kvtest {

namespace {

// Keeps the text before the first '-' and appends "-AR0821", so "QAPU-AR0234" becomes
// "QAPU-AR0821". With no '-', find returns npos, substr keeps the whole string, and "X" becomes
// "X-AR0821".
std::string OtherProduct(const std::string& product)
{
    return product.substr(0, product.find('-')) + "-AR0821";
}

Bytes Cut(const Bytes& bytes, std::size_t length) { return QapuImageBuilder::truncated(bytes, length); }

// The 16-bit little-endian word at `offset`, one more.
Bytes BumpWord(Bytes bytes, std::size_t offset)
{
    // The low byte comes first and the sum wraps in uint16_t: bytes 0x34 0x12 give 0x1235, written
    // back as 0x35 0x12, and 0xFFFF becomes 0x0000. The caller's image is left untouched because
    // `bytes` is taken by value.
    const auto word = static_cast<std::uint16_t>((bytes[offset] | bytes[offset + 1] << 8) + 1);
    bytes[offset] = static_cast<std::uint8_t>(word);
    bytes[offset + 1] = static_cast<std::uint8_t>(word >> 8);
    return bytes;
}

std::string Name(const std::string& road, const FirmwareVersion& version, const std::string& flaw,
                 const std::string& extension)
{
    return road + "-" + FirmwareImages::versionText(version) + (flaw.empty() ? "" : "-" + flaw) + extension;
}

// The good file of a road and its three flawed ones, each with its own description.
struct Road {
    std::string road;
    FirmwareVersion version;
    std::string extension;
    // The base description: Add appends ", version …" to it for the good file only, while the
    // flawed files use their own *What text as it stands.
    std::string what;  // "FX3 boot image of the maker's bridge firmware"
    Bytes good{};
    Bytes otherProduct{};
    std::string otherWhat{};
    Bytes truncated{};
    std::string truncatedWhat{};
    // Left empty by a road that has no checksum to break, and Add then leaves out the bad-checksum
    // file.
    Bytes badChecksum{};
    std::string badChecksumWhat{};
};

// Emits the good, other-product and truncated files in that order, then bad-checksum only when
// that image is non-empty. Five roads give four files each and the product-information road gives
// three, 23 in all.
void Add(std::vector<FirmwareSample>& out, const Road& road)
{
    const std::string version = FirmwareImages::versionText(road.version);
    out.push_back({Name(road.road, road.version, "", road.extension), road.road, "",
                   road.what + ", version " + version, road.good});
    out.push_back({Name(road.road, road.version, "other-product", road.extension), road.road, "other-product",
                   road.otherWhat, road.otherProduct});
    out.push_back({Name(road.road, road.version, "truncated", road.extension), road.road, "truncated",
                   road.truncatedWhat, road.truncated});
    if (!road.badChecksum.empty())
        out.push_back({Name(road.road, road.version, "bad-checksum", road.extension), road.road, "bad-checksum",
                       road.badChecksumWhat, road.badChecksum});
}

Road Fx3Road()
{
    const FirmwareVersion version = FirmwareSamples::newBridgeVersion();
    Road road{"fx3", version, ".img", "FX3 boot image of the bridge firmware (USB 2b03:1234)"};
    road.good = FirmwareImages::fx3Firmware(version, FirmwareSamples::makerIdentity());
    // Nothing but the bridge kind tells the product in program mode, so the FX3 road's
    // wrong-product file is the FX20 image built with the same version and identity.
    road.otherProduct = FirmwareImages::fx20Combined(version, FirmwareSamples::makerIdentity());
    road.otherWhat = "an image for the other bridge: the FX20 combined image, which no FX3 takes";
    road.truncated = Cut(road.good, road.good.size() / 2);
    road.truncatedWhat = "the FX3 boot image cut in the middle of its first section";
    road.badChecksum = FirmwareImages::fx3FirmwareBadChecksum(version, FirmwareSamples::makerIdentity());
    road.badChecksumWhat = "the FX3 boot image with its data checksum off by one";
    return road;
}

Road Fx20Road()
{
    const FirmwareVersion version = FirmwareSamples::newBridgeVersion();
    Road road{"fx20", version, ".bin",
              "FX20 combined image: FPGA bitstream for " + FirmwareImages::fpgaPart() +
                  " and bridge firmware (USB 2b03:1234)"};
    road.good = FirmwareImages::fx20Combined(version, FirmwareSamples::makerIdentity());
    road.otherProduct = FirmwareImages::fx3Firmware(version, FirmwareSamples::makerIdentity());
    road.otherWhat = "an image for the other bridge: the FX3 boot image, which no FX20 takes";
    road.truncated = Cut(road.good, road.good.size() / 2);
    road.truncatedWhat = "the FX20 combined image cut in the middle of its FPGA section";
    // The copy starts equal to the good image, and one byte is changed below.
    road.badChecksum = road.good;
    // A bit of the FX20 firmware flipped, past its version marker.
    const std::string marker = "KVFW ";
    const auto found = std::search(road.good.begin(), road.good.end(), marker.begin(), marker.end());
    // Flips bit 0 of the byte 64 past the start of the first "KVFW " in the image, which falls in
    // the firmware section. The head is left alone, so only the checksums over the data fail.
    road.badChecksum[static_cast<std::size_t>(found - road.good.begin()) + 64] ^= 0x01;
    road.badChecksumWhat = "the FX20 combined image with one bit of its firmware flipped (its checksums fail)";
    return road;
}

Road McuRoad(McuKind kind)
{
    const bool ti = kind == McuKind::Ti;
    const FirmwareVersion version = FirmwareSamples::newMcuVersion();
    const std::string product = ti ? FirmwareSamples::kTiProduct : FirmwareSamples::kNxpProduct;
    Road road{ti ? "mcu-ti" : "mcu-nxp", version, ".bin",
              std::string(ti ? "TI" : "NXP") + " MCU firmware image for " + product};
    road.good = FirmwareImages::mcuImage(kind, version, product);
    road.otherProduct = FirmwareImages::mcuImage(kind, version, OtherProduct(product));
    road.otherWhat = std::string(ti ? "TI" : "NXP") + " MCU firmware image for another product, " +
                     OtherProduct(product);
    // The MCU image's boot data starts at a per-MCU offset. Both the cut and the checksum bump are
    // placed relative to it.
    const std::size_t bootData = FirmwareImages::mcuBootDataOffset(kind);
    // 500 bytes in goes past the 125-byte boot-data header, so the file ends inside the boot-data
    // content rather than inside the header.
    road.truncated = Cut(road.good, bootData + 500);
    road.truncatedWhat = "the MCU image cut inside its boot-data section";
    // The word at offsets 123–124 is the last two bytes of the 125-byte boot-data header, so the
    // header checksum no longer matches.
    road.badChecksum = BumpWord(road.good, bootData + FirmwareImages::kTotalChecksumOffset);
    road.badChecksumWhat = "the MCU image whose boot-data header checksum is off by one";
    return road;
}

Road QapoRoad()
{
    const FirmwareVersion version = FirmwareSamples::newBootDataVersion();
    const std::string product = FirmwareSamples::kQapoProduct;
    Road road{"qapo-bootdata", version, ".bin", "QAPO boot data for " + product};
    // QAPO boot data starts at file offset 0, so kTotalChecksumOffset is used directly below, with
    // no base offset added.
    road.good = FirmwareImages::qapoBootData(version, product);
    road.otherProduct = FirmwareImages::qapoBootData(version, OtherProduct(product));
    road.otherWhat = "QAPO boot data for another product, " + OtherProduct(product);
    road.truncated = Cut(road.good, 1000);
    road.truncatedWhat = "the QAPO boot data cut inside its content";
    road.badChecksum = BumpWord(road.good, FirmwareImages::kTotalChecksumOffset);
    road.badChecksumWhat = "the QAPO boot data whose header checksum is off by one";
    return road;
}

Road ProductInfoRoad()
{
    const FirmwareVersion version = FirmwareSamples::newMcuVersion();
    Road road{"product-info-ti", version, ".bin",
              std::string("product information of the TI board, ") + FirmwareSamples::kTiProduct + " serial " +
                  FirmwareSamples::kTiSerial};
    road.good = FirmwareImages::productInfo(McuKind::Ti, version, FirmwareSamples::kTiProduct,
                                            FirmwareSamples::kTiSerial);
    // The other-product file is the NXP board's real record, placed at the NXP product section.
    road.otherProduct = FirmwareImages::productInfo(McuKind::Nxp, version, FirmwareSamples::kNxpProduct,
                                                    FirmwareSamples::kNxpSerial);
    road.otherWhat = std::string("product information of the NXP board, ") + FirmwareSamples::kNxpProduct +
                     " (its NXP product section)";
    // Cuts the file to 68 bytes.
    road.truncated = Cut(road.good, 20 + 8 + 40);
    // No badChecksum is set, so Add writes only three files for this road.
    road.truncatedWhat = "the product information cut inside its record";
    return road;
}

}  // namespace

std::vector<FirmwareSample> FirmwareSamples::all()
{
    std::vector<FirmwareSample> out;
    Add(out, Fx3Road());
    Add(out, Fx20Road());
    Add(out, McuRoad(McuKind::Ti));
    Add(out, McuRoad(McuKind::Nxp));
    Add(out, QapoRoad());
    Add(out, ProductInfoRoad());
    return out;
}

// Rebuilds every image and returns a copy of the first sample whose road and flaw both match
// exactly.
FirmwareSample FirmwareSamples::find(const std::string& road, const std::string& flaw)
{
    for (FirmwareSample& sample : all())
        if (sample.road == road && sample.flaw == flaw)
            return sample;
    throw std::out_of_range("no sample " + road + " " + flaw);
}

std::string FirmwareSamples::readme(const std::vector<FirmwareSample>& samples)
{
    std::ostringstream text;
    text << "Sample firmware files for the simulated firmware machine (./dev kavelo without a camera).\n"
            "The good files carry versions newer than the machine's devices hold; the others are refused.\n\n";
    // Each file name is padded to the longest name plus two spaces. With a widest name of 20
    // characters, a 15-character name gets 7 spaces, so all descriptions start in the same column.
    std::size_t width = 0;
    for (const FirmwareSample& sample : samples)
        width = std::max(width, sample.file.size());
    for (const FirmwareSample& sample : samples)
        text << sample.file << std::string(width + 2 - sample.file.size(), ' ') << sample.description << "\n";
    return text.str();
}

bool FirmwareSamples::writeTo(const std::string& folder, std::string& error)
{
    std::error_code made;
    // An existing folder is not an error here. Only a real failure sets `made`.
    std::filesystem::create_directories(folder, made);
    if (made) {
        error = "cannot make " + folder + ": " + made.message();
        return false;
    }
    const std::vector<FirmwareSample> samples = all();
    auto write = [&error](const std::string& path, const Bytes& bytes) {
        // The trunc flag replaces files left from an earlier run.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        file.close();
        // The stream state is checked after close, so a failed open, write or final flush all
        // report the same way, naming the path.
        if (!file)
            error = "cannot write " + path;
        return static_cast<bool>(file);
    };
    // Stops at the first file that fails, so files written before it stay in the folder and
    // README.txt is not written.
    for (const FirmwareSample& sample : samples)
        if (!write(folder + "/" + sample.file, sample.bytes))
            return false;
    const std::string text = readme(samples);
    return write(folder + "/README.txt", Bytes(text.begin(), text.end()));
}

}  // namespace kvtest
