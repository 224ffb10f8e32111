// Sensor family: sensor-configuration dumps and their decoding into JSON, the sensor's unique ID,
// format and work mode, and the lens intrinsics. 0 on success, -1 (or the camera's negative
// result) on failure.
#pragma once

#include "KvExport.h"

#include <functional>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "KvTypes.h"

class KvCamera;

// Decodes the dump at `dumpPath` into a camera-profile JSON document written to `jsonPath`. Needs
// no camera. An existing JSON file is replaced only when the decode succeeds. A dump larger than
// the largest a camera writes (1319 bytes) is refused unread, and an input without a size (a pipe,
// a device) is read only up to that bound: both give -1 and leave `jsonPath` untouched.
//
// Both functions below treat their output path alike. A FIFO there without a reader gives -1 at
// once, and one whose reader goes before the text is written gives -1 as well, without SIGPIPE
// reaching the caller: its signal handling and mask are left as they were. In a sticky folder,
// another user's FIFO or file is not written (nor emptied or replaced) when the folder is
// world-writable, or for a regular file also group-writable, unless the folder is that user's: -1.
// Links in a sticky world-writable folder are followed only when they are the caller's or the
// folder owner's. This is what the kernel's guards for shared folders do at their usual settings,
// applied whatever the machine's own settings are. "/dev/stdout", "/dev/stderr", "/dev/fd/N" and
// "/proc/self/fd/N" name the caller's own descriptor, as for any program: a pipe, a terminal or a
// file there gets the output (a file is emptied first and written in place; in a sticky folder the
// rules above still hold), a socket cannot be opened that way (-1). A reader that is slow is waited
// for.
KAVELO_API int KvDecodeSensorConfig(std::string dumpPath, std::string jsonPath);
// Writes the camera's register state as a dump file (see above for the output path).
KAVELO_API int KvExportSensorConfig(std::shared_ptr<KvCamera> camera, std::string path);
// The sensor's fuse ID as 32 hexadecimal digits.
KAVELO_API int KvGetSensorUniqueID(std::shared_ptr<KvCamera> camera, std::string& id);
KAVELO_API int KvGetSensorFormat(std::shared_ptr<KvCamera> camera, int& width, int& height, std::string& format);
KAVELO_API int KvGetSensorWorkMode(std::shared_ptr<KvCamera> camera, KV_SENSOR_MODE& mode);
KAVELO_API int KvWriteIntrinsicsFromBinary(std::shared_ptr<KvCamera> camera, std::string path);
KAVELO_API int KvWriteIntrinsics(std::shared_ptr<KvCamera> camera, KvIntrinsics intrinsics);
// The same, with progress in percent up to 100 (`progress` may be empty).
KAVELO_API int KvWriteIntrinsicsFromBinaryWithProgress(std::shared_ptr<KvCamera> camera, const std::string& path,
                                                       std::function<void(int)> progress);
// The calibration section of an image's bytes, judged as a file's is: these bytes are written.
KAVELO_API int KvWriteIntrinsicsFromBinaryDataWithProgress(std::shared_ptr<KvCamera> camera,
                                                           const std::vector<uint8_t>& image,
                                                           std::function<void(int)> progress);
KAVELO_API int KvWriteIntrinsicsWithProgress(std::shared_ptr<KvCamera> camera, KvIntrinsics intrinsics,
                                             std::function<void(int)> progress);
KAVELO_API int KvGetIntrinsics(std::shared_ptr<KvCamera> camera, KvIntrinsics& intrinsics);
