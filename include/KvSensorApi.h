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
// folder owner's: every link along the path is judged in the folder it lies in, the folders on the
// way as well as the last name (-1 for a refused one, or past 40 links), and the file is opened in
// the folder so reached. This is what the kernel's guards for shared folders do at their usual
// settings for the last link, applied to all of them whatever the machine's own settings are.
// A path that begins with "/dev/stdout", "/dev/stderr", "/dev/fd/", "/proc/self/fd/" or
// "/proc/thread-self/fd/" names the caller's own descriptor, as for any program: a pipe, a terminal
// or a file there gets the output (a file is emptied first and written in place; in a sticky folder
// the rules above still hold), a socket cannot be opened that way (-1). A link that leads into
// /proc is no such name: it is followed by its text like any other. A regular file or FIFO named
// by a descriptor whose folder is gone (unlinked, or another file at its path now) is written only
// when it is the caller's own (-1 otherwise); a file renamed within reach of its old path is judged
// where it is now, and a rename between the check and the write cannot be caught. A reader that is
// slow is waited for.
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
// KV_UPGRADE_INVALID_FIRMWARE (-2, with the reason logged) when the image is refused before
// anything reaches the board: built for another MCU, or without a calibration section.
KAVELO_API int KvWriteIntrinsicsFromBinaryDataWithProgress(std::shared_ptr<KvCamera> camera,
                                                           const std::vector<uint8_t>& image,
                                                           std::function<void(int)> progress);
KAVELO_API int KvWriteIntrinsicsWithProgress(std::shared_ptr<KvCamera> camera, KvIntrinsics intrinsics,
                                             std::function<void(int)> progress);
KAVELO_API int KvGetIntrinsics(std::shared_ptr<KvCamera> camera, KvIntrinsics& intrinsics);
