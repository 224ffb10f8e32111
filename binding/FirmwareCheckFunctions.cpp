// Firmware image checks: what an image is and whether an upgrade (or a given camera or board)
// would take it, judged from a file or from bytes read once. Nothing is written.
#include "BindingSupport.h"

namespace kvpy {
namespace {

// (status, info) of a judgement: 0 taken, 1 refused (info.problem says why), -1 unreadable.
template <class Judge>
py::tuple StatusAndInfo(Judge&& judge)
{
    // Default-constructed here; the judgement fills it.
    KvFirmwareImageInfo info;
    // `judge` runs the library call; its status follows the rule in the comment above.
    const int status = judge(info);
    // The info is moved into the tuple rather than copied.
    return py::make_tuple(status, std::move(info));
}

py::tuple PyKvCheckFirmwareImage(const PathArg& path)
{
    // The path is converted while the interpreter lock is still held; only the library call runs
    // inside Unlocked.
    const std::string bytes = PathBytes(path);
    // The outer lambda receives the info from StatusAndInfo, and the inner one runs the library
    // check without the interpreter lock.
    return StatusAndInfo(
        [&](KvFirmwareImageInfo& i) { return Unlocked([&] { return KvCheckFirmwareImage(bytes, i); }); });
}

py::tuple PyKvCheckFirmwareImageForCamera(CameraRef camera, const PathArg& path)
{
    const std::string bytes = PathBytes(path);
    return StatusAndInfo([&](KvFirmwareImageInfo& i) { return Unlocked([&] {
        // The lambdas capture by reference, so the camera parameter itself is moved into the
        // library call.
        return KvCheckFirmwareImageForCamera(std::move(camera), bytes, i); });
    });
}

py::tuple PyKvCheckFirmwareImageData(const ImageArg& image)
{
    return StatusAndInfo([&](KvFirmwareImageInfo& i) { return Unlocked([&] {
        // The image's bytes were copied when the argument was converted, so no Python object is
        // touched inside Unlocked.
        return KvCheckFirmwareImageData(image.bytes, i); });
    });
}

py::tuple PyKvCheckFirmwareImageDataForCamera(CameraRef camera, const ImageArg& image)
{
    return StatusAndInfo(
        [&](KvFirmwareImageInfo& i) { return Unlocked([&] {
            return KvCheckFirmwareImageDataForCamera(std::move(camera), image.bytes, i); });
        });
}

py::tuple PyKvCheckFirmwareImageForI2CBoard(uint8_t bus, const PathArg& subdevPath, int slaveId, const PathArg& path)
{
    // Both paths are converted before the lock is released, in argument order.
    const std::string subdev = PathBytes(subdevPath);
    const std::string file = PathBytes(path);
    return StatusAndInfo([&](KvFirmwareImageInfo& i) { return Unlocked([&] {
        // bus, subdev and slaveId name the board on the I2C bus; `file` is the image to judge.
        return KvCheckFirmwareImageForI2CBoard(bus, subdev, slaveId, file, i); });
    });
}

py::tuple PyKvCheckFirmwareImageDataForI2CBoard(uint8_t bus, const PathArg& subdevPath, int slaveId,
                                                const ImageArg& image)
{
    const std::string subdev = PathBytes(subdevPath);
    return StatusAndInfo(
        [&](KvFirmwareImageInfo& i) { return Unlocked([&] {
            return KvCheckFirmwareImageDataForI2CBoard(bus, subdev, slaveId, image.bytes, i); });
        });
}

// (status, image bytes, problem): the bytes to judge and then write with a ...FromData function, read
// with the base's reader under the bound of the largest image any upgrade takes.
py::tuple PyKvReadFirmwareImageFile(const PathArg& path)
{
    // The path becomes bytes with the interpreter lock held, before the read runs without it.
    const std::string file = PathBytes(path);
    std::vector<uint8_t> image;
    std::string problem;
    const int status = Unlocked([&] {
        KvImageFileReason reason = KvImageFileReason::None;
        // The bound is the largest image any upgrade takes, so a larger file fails here. The
        // reason code is dropped; only `problem` is returned.
        return KvReadImageFile(file, KvLargestFirmwareImage(), image, reason, problem) ? 0 : -1;
    });
    // On failure `image` is empty, so the answer carries b""; py::bytes copies the vector's
    // contents.
    return py::make_tuple(status, py::bytes(reinterpret_cast<const char*>(image.data()), image.size()), Text(problem));
}

}  // namespace

std::vector<FunctionEntry> FirmwareCheckFunctions()
{
    // Bind 122 exposes KvLargestFirmwareImage directly; it takes no arguments to convert.
    return {
        Bind(89, "KvCheckFirmwareImage", "Check a firmware image file", &PyKvCheckFirmwareImage, "path"),
        Bind(90, "KvCheckFirmwareImageForCamera", "Check a firmware image file against a camera",
             &PyKvCheckFirmwareImageForCamera, "camera", "path"),
        Bind(91, "KvCheckFirmwareImageData", "Check a firmware image's bytes", &PyKvCheckFirmwareImageData, "image"),
        Bind(92, "KvCheckFirmwareImageDataForCamera", "Check a firmware image's bytes against a camera",
             &PyKvCheckFirmwareImageDataForCamera, "camera", "image"),
        Bind(93, "KvReadFirmwareImageFile", "Read a firmware image file once, whole", &PyKvReadFirmwareImageFile,
             "path"),
        Bind(94, "KvCheckFirmwareImageForI2CBoard", "Check a firmware image file against a board on an I2C bus",
             &PyKvCheckFirmwareImageForI2CBoard, "bus", "subdevPath", "slaveId", "path"),
        Bind(95, "KvCheckFirmwareImageDataForI2CBoard", "Check a firmware image's bytes against a board on an I2C bus",
             &PyKvCheckFirmwareImageDataForI2CBoard, "bus", "subdevPath", "slaveId", "image"),
        Bind(122, "KvLargestFirmwareImage", "The largest image any upgrade takes, in bytes", &KvLargestFirmwareImage),
    };
}

}  // namespace kvpy
