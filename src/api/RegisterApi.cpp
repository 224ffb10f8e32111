// The register family: the maker's cameras only. The sensor registers behind the AP1302 go to the
// camera's AP1302 sensor access unless the camera's class has its own way.
#include "KvRegisterApi.h"

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "foundation/KvPublicCall.h"

// The maker-camera check is the only one made here: device, registerLength, reg and length go to
// the camera unchanged, so buffer must hold at least length bytes.
int KvGenericI2CRead(std::shared_ptr<KvCamera> camera, uint8_t device, uint8_t registerLength, uint32_t reg,
                     uint16_t length, uint8_t* buffer)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGenericI2CRead");
    return call.Result(maker ? maker->GenericI2CRead(device, registerLength, reg, length, buffer) : -1);
}

// buffer supplies the length bytes to be written; nothing reaches the camera when it is refused.
int KvGenericI2CWrite(std::shared_ptr<KvCamera> camera, uint8_t device, uint8_t registerLength, uint32_t reg,
                      uint16_t length, uint8_t* buffer)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGenericI2CWrite");
    return call.Result(maker ? maker->GenericI2CWrite(device, registerLength, reg, length, buffer) : -1);
}

// value is set only by the camera's method; on a refused camera it keeps the caller's value.
int KvAP1302I2CRead(std::shared_ptr<KvCamera> camera, uint16_t reg, uint16_t& value)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvAP1302I2CRead");
    return call.Result(maker ? maker->AP1302I2CRead(reg, value) : -1);
}

int KvAP1302I2CWrite(std::shared_ptr<KvCamera> camera, uint16_t reg, uint16_t value)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvAP1302I2CWrite");
    return call.Result(maker ? maker->AP1302I2CWrite(reg, value) : -1);
}

// sensorId is passed on unchecked to the camera's method; a refusal leaves value untouched.
int KvAP1302SensorRegisterRead(std::shared_ptr<KvCamera> camera, uint16_t sensorId, uint16_t reg, uint16_t& value)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvAP1302SensorRegisterRead");
    return call.Result(maker ? maker->AP1302SensorRegisterRead(sensorId, reg, value) : -1);
}

// Refused cameras get -1 before any register traffic, since the camera method is never called.
int KvAP1302SensorRegisterWrite(std::shared_ptr<KvCamera> camera, uint16_t sensorId, uint16_t reg, uint16_t value)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvAP1302SensorRegisterWrite");
    return call.Result(maker ? maker->AP1302SensorRegisterWrite(sensorId, reg, value) : -1);
}
