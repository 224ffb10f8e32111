// The IMU family: the maker's cameras only; classes without an IMU answer -1.
#include "KvImuApi.h"

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "foundation/KvPublicCall.h"

// Every IMU entry here has one shape: RequireMakerCamera logs once and yields empty for a null
// handle or a camera that is not a KvKaveloCamera, and the entry answers -1; otherwise the
// camera's own method gives the result.
int KvEnableIMUMode(std::shared_ptr<KvCamera> camera, KV_IMU_MODE mode)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvEnableIMUMode");
    return call.Result(maker ? maker->EnableIMUMode(mode) : -1);
}

int KvRebootIMUMode(std::shared_ptr<KvCamera> camera, KV_IMU_MODE mode)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvRebootIMUMode");
    return call.Result(maker ? maker->RebootIMUMode(mode) : -1);
}

// On a refused camera data is not touched, so the caller's vector keeps whatever it held; mode is
// only seen by the camera's method.
int KvGetIMUAccData(std::shared_ptr<KvCamera> camera, std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetIMUAccData");
    return call.Result(maker ? maker->GetIMUAccData(data, mode) : -1);
}

int KvGetIMUGyrData(std::shared_ptr<KvCamera> camera, std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetIMUGyrData");
    return call.Result(maker ? maker->GetIMUGyrData(data, mode) : -1);
}

// data is written only by the camera's GetISPUData; a refusal leaves it as the caller set it.
int KvGetISPUData(std::shared_ptr<KvCamera> camera, KvImuIspu& data)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetISPUData");
    return call.Result(maker ? maker->GetISPUData(data) : -1);
}

// temperature keeps the caller's value when -1 comes from the refusal, so callers must test the
// result before reading it.
int KvGetIMUTemperature(std::shared_ptr<KvCamera> camera, float& temperature)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetIMUTemperature");
    return call.Result(maker ? maker->GetIMUTemperature(temperature) : -1);
}

int KvGetIMUSensorTime(std::shared_ptr<KvCamera> camera, float& time)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetIMUSensorTime");
    return call.Result(maker ? maker->GetIMUSensorTime(time) : -1);
}

int KvEnableIMUSelfTestMode(std::shared_ptr<KvCamera> camera, KV_IMU_SELF_TEST_MODE mode)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvEnableIMUSelfTestMode");
    return call.Result(maker ? maker->EnableIMUSelfTestMode(mode) : -1);
}

// This entry only reads the self-test data; it does not call EnableIMUSelfTestMode itself.
int KvGetIMUSelfTestData(std::shared_ptr<KvCamera> camera, IMUSelfTest& data)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetIMUSelfTestData");
    return call.Result(maker ? maker->GetIMUSelfTestData(data) : -1);
}
