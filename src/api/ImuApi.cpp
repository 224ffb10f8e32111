// The IMU family: the maker's cameras only; classes without an IMU answer -1.
#include "KvImuApi.h"

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"

int KvEnableIMUMode(std::shared_ptr<KvCamera> camera, KV_IMU_MODE mode)
{
    auto maker = RequireMakerCamera(camera, "KvEnableIMUMode");
    return maker ? maker->EnableIMUMode(mode) : -1;
}

int KvRebootIMUMode(std::shared_ptr<KvCamera> camera, KV_IMU_MODE mode)
{
    auto maker = RequireMakerCamera(camera, "KvRebootIMUMode");
    return maker ? maker->RebootIMUMode(mode) : -1;
}

int KvGetIMUAccData(std::shared_ptr<KvCamera> camera, std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode)
{
    auto maker = RequireMakerCamera(camera, "KvGetIMUAccData");
    return maker ? maker->GetIMUAccData(data, mode) : -1;
}

int KvGetIMUGyrData(std::shared_ptr<KvCamera> camera, std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode)
{
    auto maker = RequireMakerCamera(camera, "KvGetIMUGyrData");
    return maker ? maker->GetIMUGyrData(data, mode) : -1;
}

int KvGetISPUData(std::shared_ptr<KvCamera> camera, KvImuIspu& data)
{
    auto maker = RequireMakerCamera(camera, "KvGetISPUData");
    return maker ? maker->GetISPUData(data) : -1;
}

int KvGetIMUTemperature(std::shared_ptr<KvCamera> camera, float& temperature)
{
    auto maker = RequireMakerCamera(camera, "KvGetIMUTemperature");
    return maker ? maker->GetIMUTemperature(temperature) : -1;
}

int KvGetIMUSensorTime(std::shared_ptr<KvCamera> camera, float& time)
{
    auto maker = RequireMakerCamera(camera, "KvGetIMUSensorTime");
    return maker ? maker->GetIMUSensorTime(time) : -1;
}

int KvEnableIMUSelfTestMode(std::shared_ptr<KvCamera> camera, KV_IMU_SELF_TEST_MODE mode)
{
    auto maker = RequireMakerCamera(camera, "KvEnableIMUSelfTestMode");
    return maker ? maker->EnableIMUSelfTestMode(mode) : -1;
}

int KvGetIMUSelfTestData(std::shared_ptr<KvCamera> camera, IMUSelfTest& data)
{
    auto maker = RequireMakerCamera(camera, "KvGetIMUSelfTestData");
    return maker ? maker->GetIMUSelfTestData(data) : -1;
}
