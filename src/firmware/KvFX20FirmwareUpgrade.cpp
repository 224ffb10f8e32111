/*
 * Runs an FX20 upgrade in two stages. First a load step reads a combined image, an FPGA bitstream
 * or FX20 firmware into the image builder held in Impl and checks its sizes. Then programDevice
 * opens the bridge by vendor and product ID, sends the bitstream, then the firmware, and closes
 * the device. Impl owns the USB device and the builder, and both persist across calls: each load
 * sets only the parts it reads, so a part loaded by an earlier call stays loaded and is programmed
 * too. Failures keep a text for getLastError, and the Start methods return 0, -1 or a transfer's
 * own nonzero result.
 */
#include "firmware/KvFX20FirmwareUpgrade.h"

#include "firmware/BridgeUsbIds.h"
#include "firmware/FirmwareProgress.h"
#include "firmware/KvFX20ImageBuilder.h"
#include "firmware/KvFX20LinuxUsbDevice.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"

namespace {

constexpr uint16_t kVendorId = kCypressVendorId;
constexpr uint16_t kProductId = kFx20ProductId;
// Ten tries one second apart, so openDevice waits at most about nine seconds; the failure message
// names this count in its own text, so both change together.
constexpr int kOpenAttempts = 10;
constexpr uint32_t kRetryDelayUs = 1000000;

}  // namespace

class KvFX20FirmwareUpgrade::Impl {
public:
    // A Linux USB device is created for every upgrader; RestrictToPort depends on that concrete
    // type.
    Impl() : device(std::make_unique<KvFX20Internal::LinuxUsbDevice>()) {}

    // Keeps the text for getLastError, logs it and returns -1, so callers can return its result
    // directly.
    int fail(const std::string& text)
    {
        lastError = text;
        KvLogger::error("[KvFX20] {}", lastError);
        return -1;
    }

    int programDevice(const std::function<void(int)>& progress);

    // Held through the base type; only the Linux device accepts a port restriction.
    std::unique_ptr<KvFX20Internal::UsbDevice> device;
    // Persists across upgrades; its has-flags decide which parts programDevice sends.
    KvFX20ImageBuilder builder;
    std::string targetSerial;
    uint32_t timeout = 5000;
    std::string lastError;

private:
    bool openDevice();
};

bool KvFX20FirmwareUpgrade::Impl::openDevice()
{
    // Sleeps between tries but not after the last one.
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        if (device->open(kVendorId, kProductId)) {
            KvLogger::info("[KvFX20] Device opened successfully on attempt {}", attempt);
            return true;
        }
        if (attempt < kOpenAttempts) {
            KvLogger::info("[KvFX20] Device not found, retrying... ({}/{})", attempt, kOpenAttempts);
            KvSleepMicroseconds(kRetryDelayUs);
        }
    }
    // The device's own last error is appended and kept in lastError.
    fail("Failed to open device after 10 attempts: " + device->getLastError());
    return false;
}

// Expects the builder already loaded and validated. Each part is sent only when present, and once
// the device is open it is closed on every return.
int KvFX20FirmwareUpgrade::Impl::programDevice(const std::function<void(int)>& progress)
{
    if (!openDevice())
        return -1;
    if (builder.hasFpga) {
        KvLogger::info("[KvFX20] Programming FPGA bitstream...");
        // With both parts loaded, the bitstream fills the first half of the bar: a transfer at 40
        // reports 20.
        const int result = device->transferFpgaBitstream(builder.fpgaData.data(), builder.fpgaSize,
                                                         [&progress](int p) { ReportProgress(progress, p / 2); });
        if (result != 0) {
            lastError = "FPGA programming failed: " + device->getLastError();
            device->close();
            // The transfer's own result is returned, not -1, and lastError is set here without
            // being logged.
            return result;
        }
    }
    if (builder.hasFx20) {
        KvLogger::info("[KvFX20] Programming FX20 firmware...");
        // Only when a bitstream went first does the firmware take the second half: 40 then reports
        // 70, while alone it reports 40.
        const bool halved = builder.hasFpga;
        const int result =
            device->transferFx20Firmware(builder.fx20Data.data(), builder.fx20Size, [&progress, halved](int p) {
                ReportProgress(progress, halved ? 50 + p / 2 : p);
            });
        if (result != 0) {
            lastError = "FX20 programming failed: " + device->getLastError();
            device->close();
            return result;
        }
    }
    device->close();
    // 100 is reported only after every transfer and the close.
    ReportProgress(progress, 100);
    KvLogger::info("[KvFX20] Firmware upgrade completed successfully");
    return 0;
}

KvFX20FirmwareUpgrade::KvFX20FirmwareUpgrade() : m_impl(std::make_unique<Impl>()) {}

KvFX20FirmwareUpgrade::~KvFX20FirmwareUpgrade() = default;

void KvFX20FirmwareUpgrade::setTargetSerial(const std::string& serial)
{
    m_impl->targetSerial = serial;
}

void KvFX20FirmwareUpgrade::setTimeout(uint32_t milliseconds)
{
    m_impl->timeout = milliseconds;
}

std::string KvFX20FirmwareUpgrade::getLastError() const
{
    return m_impl->lastError;
}

namespace {

// Loads with `load` into `builder` and validates as an upgrade does; see PrepareImage.
template <class Load>
bool Prepare(Load&& load, bool combined, KvFX20ImageBuilder& builder, std::string& error, std::string& detail,
             KvFX20BuildResult& loaded)
{
    // Both texts start empty, so a success leaves nothing from a previous call.
    error.clear();
    detail.clear();
    // The builder's callback is set aside and one that keeps the last error message in detail is
    // installed for the load only; the original is restored right after the load, before any
    // return.
    auto keep = builder.validationCallback;
    builder.setValidationCallback([&detail](const std::string& message, bool isError) {
        if (isError)
            detail = message;
    });
    loaded = load();
    const std::string failure = combined ? "Failed to load combined image: " : "Failed to load FX20 firmware: ";
    builder.setValidationCallback(std::move(keep));
    // The load's own result text goes into error, and loaded keeps the code for the caller.
    if (loaded != Success) {
        error = failure + KvFX20ImageBuilder::buildResultToString(loaded);
        return false;
    }
    // Checked as a combined image's parts are: a few bytes of firmware are no firmware.
    if (!builder.validateAll()) {
        error = "Firmware validation failed";
        // validateAll failed, so one part is too short; the bitstream is named when it is the
        // short one, else the firmware. For example, 300 bytes of firmware with a valid bitstream
        // gives "FX20 firmware of 300 bytes, fewer than 512".
        if (builder.hasFpga && !builder.validateFpgaBitstream())
            detail = "FPGA bitstream of " + std::to_string(builder.fpgaData.size()) + " bytes, fewer than 16";
        else
            detail = "FX20 firmware of " + std::to_string(builder.fx20Data.size()) + " bytes, fewer than 512";
        return false;
    }
    return true;
}

}  // namespace

bool KvFX20FirmwareUpgrade::PrepareImage(const std::string& path, ImageSource source, KvFX20ImageBuilder& builder,
                                         std::string& error, std::string& detail, KvFX20BuildResult& loaded)
{
    // Any source other than Combined loads FX20 firmware, read as Intel HEX only for Fx20Hex.
    const bool combined = source == ImageSource::Combined;
    return Prepare(
        [&] {
            return combined ? builder.loadCombinedImage(path)
                            : builder.loadFx20Firmware(path, source == ImageSource::Fx20Hex);
        },
        combined, builder, error, detail, loaded);
}

bool KvFX20FirmwareUpgrade::PrepareImageData(const std::vector<uint8_t>& image, ImageSource source,
                                             KvFX20ImageBuilder& builder, std::string& error, std::string& detail,
                                             KvFX20BuildResult& loaded)
{
    const bool combined = source == ImageSource::Combined;
    return Prepare(
        [&] {
            return combined ? builder.loadCombinedImageData(image)
                            : builder.loadFx20FirmwareData(image, source == ImageSource::Fx20Hex);
        },
        combined, builder, error, detail, loaded);
}

void KvFX20FirmwareUpgrade::RestrictToPort(std::string portText)
{
    // Has no effect when the device is of any other type.
    if (auto* device = dynamic_cast<KvFX20Internal::LinuxUsbDevice*>(m_impl->device.get()))
        device->restrictToPort(std::move(portText));
}

int KvFX20FirmwareUpgrade::StartFX20FWUpgrade(std::string path, std::function<void(int)> progress)
{
    KvLogger::info("[KvFX20] Starting firmware upgrade from combined image: {}", path);
    std::string error;
    std::string detail;
    KvFX20BuildResult loaded = Success;
    // A load or validation failure is logged once, through fail, with the error text; detail is
    // not used here.
    if (!PrepareImage(path, ImageSource::Combined, m_impl->builder, error, detail, loaded))
        return m_impl->fail(error);
    return m_impl->programDevice(progress);
}

int KvFX20FirmwareUpgrade::StartFPGAUpgrade(std::string path, std::function<void(int)> progress)
{
    KvLogger::info("[KvFX20] Starting FPGA upgrade: {}", path);
    // Loaded directly rather than through PrepareImage, so the load's messages go to whatever
    // callback the builder already has, and there is no detail.
    const KvFX20BuildResult loaded = m_impl->builder.loadFpgaBitstream(path);
    if (loaded != Success)
        return m_impl->fail("Failed to load FPGA bitstream: " + KvFX20ImageBuilder::buildResultToString(loaded));
    // Fails when the new bitstream is under 16 bytes, or when firmware loaded by an earlier call
    // is under 512.
    if (!m_impl->builder.validateAll())
        return m_impl->fail("Firmware validation failed");
    return m_impl->programDevice(progress);
}

int KvFX20FirmwareUpgrade::StartFX20OnlyUpgrade(std::string path, std::function<void(int)> progress)
{
    // The extension decides: .hex, .ihx or .ihex in any case is read as Intel HEX, and any other
    // name as plain bytes.
    const bool hex = KvFX20ImageBuilder::isHexFile(path);
    return StartFX20OnlyUpgrade(std::move(path), std::move(progress), hex);
}

int KvFX20FirmwareUpgrade::StartFX20OnlyUpgrade(std::string path, std::function<void(int)> progress,
                                                bool readAsIntelHex)
{
    KvLogger::info("[KvFX20] Starting FX20-only upgrade: {}", path);
    std::string error;
    std::string detail;
    KvFX20BuildResult loaded = Success;
    if (!PrepareImage(path, readAsIntelHex ? ImageSource::Fx20Hex : ImageSource::Fx20Binary, m_impl->builder, error,
                      detail, loaded))
        return m_impl->fail(error);
    return m_impl->programDevice(progress);
}

int KvFX20FirmwareUpgrade::StartFX20FWUpgradeFromData(const std::vector<uint8_t>& image,
                                                      std::function<void(int)> progress, const std::string& name)
{
    // name is used only in this log line.
    KvLogger::info("[KvFX20] Starting firmware upgrade from combined image: {}", name);
    std::string error;
    std::string detail;
    KvFX20BuildResult loaded = Success;
    if (!PrepareImageData(image, ImageSource::Combined, m_impl->builder, error, detail, loaded))
        return m_impl->fail(error);
    return m_impl->programDevice(progress);
}

int KvFX20FirmwareUpgrade::StartFX20OnlyUpgradeFromData(const std::vector<uint8_t>& image,
                                                        std::function<void(int)> progress, bool readAsIntelHex,
                                                        const std::string& name)
{
    KvLogger::info("[KvFX20] Starting FX20-only upgrade: {}", name);
    std::string error;
    std::string detail;
    KvFX20BuildResult loaded = Success;
    if (!PrepareImageData(image, readAsIntelHex ? ImageSource::Fx20Hex : ImageSource::Fx20Binary, m_impl->builder,
                          error, detail, loaded))
        return m_impl->fail(error);
    return m_impl->programDevice(progress);
}

// An empty path skips that part. The first failed load stops here with -1 and a lastError text
// that is not logged here, and a bitstream loaded before a firmware failure stays loaded. Nothing
// is validated or programmed.
int KvFX20FirmwareUpgrade::LoadFromSeparateFiles(std::string fpgaPath, std::string fx20Path)
{
    if (!fpgaPath.empty()) {
        const KvFX20BuildResult loaded = m_impl->builder.loadFpgaBitstream(fpgaPath);
        if (loaded != Success) {
            m_impl->lastError = "Failed to load FPGA bitstream: " + KvFX20ImageBuilder::buildResultToString(loaded);
            return -1;
        }
    }
    if (!fx20Path.empty()) {
        const KvFX20BuildResult loaded = m_impl->builder.loadFx20Firmware(fx20Path);
        if (loaded != Success) {
            m_impl->lastError = "Failed to load FX20 firmware: " + KvFX20ImageBuilder::buildResultToString(loaded);
            return -1;
        }
    }
    return 0;
}
