// IMU family: the inertial unit of QAPE boards. 0 on success, -1 (or the camera's negative
// result) on failure.
#pragma once

#include "KvExport.h"

#include <memory>
#include <vector>

#include "KvTypes.h"

// Declared only: every function here takes the camera through a shared pointer, so this header
// needs no full definition of the class.
class KvCamera;

// Each call takes its shared pointer by value, so the camera object stays alive for the whole call
// even if the caller releases its own copy meanwhile.
KAVELO_API int KvEnableIMUMode(std::shared_ptr<KvCamera> camera, KV_IMU_MODE mode);
KAVELO_API int KvRebootIMUMode(std::shared_ptr<KvCamera> camera, KV_IMU_MODE mode);
KAVELO_API int KvGetIMUAccData(std::shared_ptr<KvCamera> camera, std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode);
KAVELO_API int KvGetIMUGyrData(std::shared_ptr<KvCamera> camera, std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode);
KAVELO_API int KvGetISPUData(std::shared_ptr<KvCamera> camera, KvImuIspu& data);
KAVELO_API int KvGetIMUTemperature(std::shared_ptr<KvCamera> camera, float& temperature);
KAVELO_API int KvGetIMUSensorTime(std::shared_ptr<KvCamera> camera, float& time);
KAVELO_API int KvEnableIMUSelfTestMode(std::shared_ptr<KvCamera> camera, KV_IMU_SELF_TEST_MODE mode);
KAVELO_API int KvGetIMUSelfTestData(std::shared_ptr<KvCamera> camera, IMUSelfTest& data);
