// The road of a capture through the SDK's public interface: greet, list the cameras, and with the
// first one found open it, list its formats, choose one, stream a few frames and close it again.
//
//   kavelo_hello [image.ppm]
//
// Given a path, it chooses the first format it can turn into a picture and writes the last frame
// fetched there as a PPM image. Exit status: 0 done, 1 a step failed, 3 no camera found.
#include <KaveloSDK.h>

#include "FrameImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFramesToFetch = 3;
constexpr int kExitNoCamera = 3;
constexpr uint16_t kFrameTimeoutMs = 2000;

// The first format, or with a picture wanted the first one that can become a picture.
KvFormat ChooseFormat(const std::vector<KvFormat>& formats, bool wantPicture)
{
    if (wantPicture) {
        for (const KvFormat& f : formats) {
            if (kavelo_example::CanConvertToRgb(f.format))
                return f;
        }
    }
    return formats.front();
}

void SaveImage(const std::vector<uint8_t>& frame, const KvFormat& format, const std::string& path)
{
    const std::vector<uint8_t> rgb = kavelo_example::FrameToRgb(frame.data(), frame.size(), format);
    if (rgb.empty()) {
        std::printf("No image written: this example turns only YUY2 and UYVY frames into pictures\n");
        return;
    }
    if (!kavelo_example::WritePpm(path, format.width, format.height, rgb)) {
        std::printf("Writing the frame image to %s failed\n", path.c_str());
        return;
    }
    std::printf("Frame image written to %s (%ux%u PPM)\n", path.c_str(), format.width, format.height);
}

int Capture(const std::shared_ptr<KvCamera>& camera, const std::string& imagePath)
{
    std::vector<KvFormat> formats;
    if (KvGetFormatList(camera, formats) != 0 || formats.empty()) {
        std::printf("The camera lists no capture format\n");
        return 1;
    }
    std::printf("%zu formats:\n", formats.size());
    for (const KvFormat& f : formats)
        std::printf("  %s %ux%u @ %u fps\n", KvImageFormatName(f.format).c_str(), f.width, f.height, f.framerate);

    const KvFormat chosen = ChooseFormat(formats, !imagePath.empty());
    if (KvSetFormat(camera, chosen) != 0) {
        std::printf("Setting the format failed\n");
        return 1;
    }
    std::printf("Format set: %s %ux%u @ %u fps\n", KvImageFormatName(chosen.format).c_str(), chosen.width, chosen.height,
                chosen.framerate);
    if (KvStartStreaming(camera) != 0) {
        std::printf("Starting the stream failed\n");
        return 1;
    }

    // The room for one frame: the image size the driver gives for the format (for compressed
    // frames, the most one can take). The fetch is told that capacity and refuses a bigger frame
    // (KV_OTHER_ERROR, its size in the log) instead of writing past the buffer.
    KvFormatDetails details;
    if (KvGetFormatDetails(camera, chosen, details) != 0 || details.sizeImage == 0) {
        std::printf("The camera gives no frame size for the format\n");
        KvStopStreaming(camera);
        return 1;
    }
    std::vector<uint8_t> frame(details.sizeImage);
    std::vector<uint8_t> lastFrame;
    int fetched = 0;
    for (int i = 0; i < kFramesToFetch; ++i) {
        KvFrameInfo info;
        const int result = KvGetImageWithInfo(camera, frame.data(), frame.size(), &info, kFrameTimeoutMs);
        if (result == KV_SUCCESS) {
            ++fetched;
            std::printf("Frame %d: %d bytes\n", i + 1, info.size);
            lastFrame.assign(frame.begin(), frame.begin() + info.size);
        } else {
            std::printf("Frame %d: no frame (result %d)\n", i + 1, result);
        }
    }
    KvStopStreaming(camera);
    std::printf("Stream stopped after %d of %d frames\n", fetched, kFramesToFetch);
    if (!imagePath.empty() && fetched > 0)
        SaveImage(lastFrame, chosen, imagePath);
    return fetched == kFramesToFetch ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string imagePath = argc > 1 ? argv[1] : "";
    HelloKaveloSDK();

    std::printf("Looking for cameras. The SDK first reads its optional settings file KvConfig.conf; "
                "without one it logs \"Config file not found at: ...\" and goes on with default settings.\n");
    std::fflush(stdout);  // before the library's own console lines
    // KvDiscoverCameraDevices returns the number of cameras found (not a status: 0 is "none"), and
    // fills `names` in the order KvInitialCameraDevice counts them.
    std::vector<std::string> names;
    const int count = KvDiscoverCameraDevices(names);
    if (count <= 0) {
        std::printf("No camera found\n");
        return kExitNoCamera;
    }
    std::printf("%d camera(s) found:\n", count);
    for (size_t i = 0; i < names.size(); ++i)
        std::printf("  [%zu] %s\n", i, names[i].c_str());

    std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
    if (!camera) {
        std::printf("Creating camera 0 failed\n");
        return 1;
    }
    std::string name;
    KvGetDeviceName(camera, name);
    if (KvOpen(camera) != 0) {
        std::printf("Opening %s failed\n", name.c_str());
        return 1;
    }
    std::printf("Opened %s\n", name.c_str());
    // KvIsKaveloCamera answers as the other functions do: 0 (success) for yes, -1 for no.
    if (KvIsKaveloCamera(camera) == 0)
        std::printf("It is one of the maker's cameras (KvIsKaveloCamera returned 0)\n");
    else
        std::printf("It is a generic camera (KvIsKaveloCamera returned -1)\n");

    const int status = Capture(camera, imagePath);
    KvClose(camera);
    std::printf("Closed %s\n", name.c_str());
    return status;
}
