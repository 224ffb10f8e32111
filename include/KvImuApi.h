// IMU family: the inertial unit of QAPE boards. 0 on success, -1 (or the camera's negative
// result) on failure.
#pragma once

#include <memory>
#include <vector>

#include "KvTypes.h"

class KvCamera;

int KvEnableIMUMode(std::shared_ptr<KvCamera> camera, KV_IMU_MODE mode);
int KvRebootIMUMode(std::shared_ptr<KvCamera> camera, KV_IMU_MODE mode);
int KvGetIMUAccData(std::shared_ptr<KvCamera> camera, std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode);
int KvGetIMUGyrData(std::shared_ptr<KvCamera> camera, std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode);
int KvGetISPUData(std::shared_ptr<KvCamera> camera, KvImuIspu& data);
int KvGetIMUTemperature(std::shared_ptr<KvCamera> camera, float& temperature);
int KvGetIMUSensorTime(std::shared_ptr<KvCamera> camera, float& time);
int KvEnableIMUSelfTestMode(std::shared_ptr<KvCamera> camera, KV_IMU_SELF_TEST_MODE mode);
int KvGetIMUSelfTestData(std::shared_ptr<KvCamera> camera, IMUSelfTest& data);
