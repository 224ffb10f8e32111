// Sensor family: sensor-configuration dumps and their decoding into JSON, the sensor's unique ID,
// format and work mode, and the lens intrinsics. 0 on success, -1 (or the camera's negative
// result) on failure.
#pragma once

#include "KvExport.h"

#include <memory>
#include <string>

#include "KvTypes.h"

class KvCamera;

// Decodes the dump at `dumpPath` into a camera-profile JSON document written to `jsonPath`. Needs
// no camera. An existing JSON file is replaced only when the decode succeeds. A dump larger than
// the largest a camera writes (1319 bytes) is refused unread, and an input without a size (a pipe,
// a device) is read only up to that bound: both give -1 and leave `jsonPath` untouched.
KAVELO_API int KvDecodeSensorConfig(std::string dumpPath, std::string jsonPath);
// Writes the camera's register state as a dump file.
KAVELO_API int KvExportSensorConfig(std::shared_ptr<KvCamera> camera, std::string path);
// The sensor's fuse ID as 32 hexadecimal digits.
KAVELO_API int KvGetSensorUniqueID(std::shared_ptr<KvCamera> camera, std::string& id);
KAVELO_API int KvGetSensorFormat(std::shared_ptr<KvCamera> camera, int& width, int& height, std::string& format);
KAVELO_API int KvGetSensorWorkMode(std::shared_ptr<KvCamera> camera, KV_SENSOR_MODE& mode);
KAVELO_API int KvWriteIntrinsicsFromBinary(std::shared_ptr<KvCamera> camera, std::string path);
KAVELO_API int KvWriteIntrinsics(std::shared_ptr<KvCamera> camera, KvIntrinsics intrinsics);
KAVELO_API int KvGetIntrinsics(std::shared_ptr<KvCamera> camera, KvIntrinsics& intrinsics);
