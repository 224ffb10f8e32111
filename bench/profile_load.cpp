// Camera-profile loading benchmark: profiles of 128 KiB to 4 MiB whose size lies in a member the
// schema does not name, in three shapes (many small nested values, nesting far past what a profile
// may hold, one long text), each loaded through ProfileConfig. Prints the time per load and per
// MiB for each size; a load whose time per MiB grows with the size is not linear. Not a test.
//   bench_profile_load [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/KvLogger.h"
#include "camera/ProfileConfig.h"

namespace {

const char* kProfile = R"({
    "CameraProfile": {"Framerate": 30, "Height": 1080, "PixelFormat": "UYVY", "Width": 1920},
    "ControlMode": "ISP", "GenerateDate": "", "ProductName": "DRO", "ProfileName": "p", "ProfileVersion": "1",
    "ISPProfiles": {"ExposureGain": 1, "ExposureMode": 1, "ExposureTime": 1, "ExposureMinTime": 1,
        "ExposureMaxTime": 1, "WhiteBalanceMode": 1, "WhiteBalanceTemperature": 1, "BacklightCompensation": 0,
        "Brightness": 0, "JpegQual": 0, "Contrast": 0, "Denoise": 0, "SpecialEffectMode": 0, "FlipMode": 0,
        "FlickMode": 0, "Gamma": 0, "Saturation": 0, "Sharpness": 0, "Zoom": 0, "Pan": 0, "Tilt": 0},
    "UVCProfiles": {"WhiteBalanceTemperature": 0, "WhiteBalanceMode": 0, "Brightness": 0, "Contrast": 0,
        "ExposureMode": 0, "ExposureTime": 0, "ExposureGain": 0, "Gamma": 0, "Saturation": 0, "Sharpness": 0,
        "Zoom": 0, "Pan": 0, "Tilt": 0, "BacklightCompensation": 0}
})";

// The profile with a member "Extra" of about `size` bytes.
std::string WithExtra(const std::string& extra) { return std::string(kProfile).insert(1, "\"Extra\": " + extra + ","); }

std::string Wide(std::size_t size)
{
    std::string text = "[";
    while (text.size() < size)
        text += R"({"a": [1, 2, {"b": [[3]]}]},)";
    return text + "0]";
}

std::string Deep(std::size_t size) { return std::string(size / 2, '[') + std::string(size / 2, ']'); }

std::string Long(std::size_t size) { return "\"" + std::string(size, 'x') + "\""; }

double MillisecondsPerLoad(const std::string& text, int rounds)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        ProfileConfig holder(nullptr);
        const auto start = std::chrono::steady_clock::now();
        holder.LoadProfileConfig(text);
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    KvLogger::SetLogLevel(KV_LOG_LEVEL_OFF);
    const struct {
        const char* name;
        std::function<std::string(std::size_t)> make;
    } shapes[] = {{"wide", Wide}, {"deep", Deep}, {"long text", Long}};
    std::printf("%-10s %10s %12s %12s\n", "shape", "KiB", "ms/load", "ms/MiB");
    for (const auto& shape : shapes) {
        for (std::size_t kib = 128; kib <= 4096; kib *= 2) {
            const std::string text = WithExtra(shape.make(kib * 1024));
            const double ms = MillisecondsPerLoad(text, rounds);
            std::printf("%-10s %10zu %12.2f %12.2f\n", shape.name, text.size() / 1024, ms,
                        ms / (static_cast<double>(text.size()) / (1024.0 * 1024.0)));
        }
    }
    return 0;
}
