// The simulated machine of the kavelo benchmarks: one UVC camera "Bench Camera" (/dev/video0)
// whose formats are all 1920 x 1080 at 30 frames per second, and a real null device in the
// simulated /dev, so that `-o /dev/null` throws the frames away instead of filling a file of
// that name. Making a device node needs root.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "discovery/CameraWorld.h"
#include "harness/FakeCommand.h"
#include "harness/Testbed.h"

namespace kvbench {

class BenchCamera {
public:
    // `formats`: V4L2 FourCC and description of each format, in order. Ends the program, saying
    // so in `program`'s name, when the null device cannot be made.
    BenchCamera(const std::vector<std::pair<uint32_t, const char*>>& formats, const char* program)
    {
        kvtest::UvcCamera camera;
        camera.card = "Bench Camera";
        auto node = world_.addUvc(camera);
        for (const auto& [fourcc, description] : formats) {
            kvtest::V4L2NodeModel::Format format;
            format.pixelformat = fourcc;
            format.description = description;
            format.sizes = {{kWidth, kHeight, {{1, 30}}}};
            node->addFormat(format);
        }
        if (mknod((bed_.rootDir() + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            std::fprintf(stderr, "%s: cannot make /dev/null in the test bed (run as root)\n", program);
            std::exit(1);
        }
    }

    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;

private:
    kvtest::Testbed bed_;
    kvtest::FakeCommand udevadm_{"udevadm", ""};
    kvtest::CameraWorld world_{bed_};
};

}  // namespace kvbench
