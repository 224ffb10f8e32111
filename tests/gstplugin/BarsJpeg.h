// The fake cameras' MJPG frames when they draw the demonstration picture: one baseline JPEG of
// the colour bars (DemoPicture.h, without the frame caption) per frame size, encoded on first use
// and kept for the life of the process, so that a camera streaming MJPG only copies bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kvfake {

class BarsJpeg {
public:
    // The JPEG of the bars at `width` x `height`; empty when the size is zero or encoding fails.
    // Safe to call from several streaming threads.
    static std::shared_ptr<const std::vector<uint8_t>> Get(size_t width, size_t height);

private:
    static std::vector<uint8_t> Encode(size_t width, size_t height);
};

}  // namespace kvfake
