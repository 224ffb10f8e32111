// .png of kavelo capture: the cost of one 1920 x 1080 YUY2 frame converted to RGB and encoded
// with libpng at each zlib level, on a picture with a camera's noise (smooth shading plus
// sensor-like noise of a few levels on every sample), not only flat colour bars. Printed per
// level: milliseconds per frame (median of the rounds, one core), the frames per second that
// makes, and the file size. The target: 30 frames per second.
// Not a test:
//   <build>/bench/bench_kavelo_png [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "capture/Picture.h"
#include "capture/PictureFile.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Shading across the picture and noise of a few levels, as a camera's sensor gives.
std::vector<uint8_t> NoisyYuy2()
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 2);
    auto sample = [&](double value) { return static_cast<uint8_t>(std::clamp(value + noise(random), 16.0, 235.0)); };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; x += 2) {
            uint8_t* pair = &frame[(size_t{static_cast<size_t>(y)} * kWidth + x) * 2];
            const double luma = 40 + 160.0 * x / kWidth * (0.6 + 0.4 * y / kHeight);
            pair[0] = sample(luma);
            pair[1] = sample(128 + 40.0 * y / kHeight - 20);
            pair[2] = sample(luma);
            pair[3] = sample(128 - 30.0 * x / kWidth + 15);
        }
    }
    return frame;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
    const std::vector<uint8_t> frame = NoisyYuy2();
    kavelo::Picture picture;
    std::string bytes;
    std::printf(".png of a noisy YUY2 %dx%d frame (conversion included), %d rounds, one core\n", kWidth, kHeight, rounds);
    std::printf("%6s %12s %8s %12s %s\n", "level", "ms/frame", "fps", "bytes", "30 fps");
    for (int level = 0; level <= 9; ++level) {
        std::vector<double> times;
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            kavelo::Picture::FromFrame(KV_IMAGE_FORMAT_YUY2, kWidth, kHeight, frame.data(), frame.size(), picture);
            kavelo::PictureFile::Png(picture, level, bytes);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        const double ms = Median(times);
        std::printf("%6d %12.1f %8.1f %12zu %s%s\n", level, ms, 1000.0 / ms, bytes.size(), ms <= 1000.0 / 30 ? "yes" : "no",
                    level == kavelo::PictureFile::kDefaultPngLevel ? "  (kavelo's level)" : "");
    }
    return 0;
}
