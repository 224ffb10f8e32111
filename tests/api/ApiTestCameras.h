// Camera classes for the interface tests: a camera outside the generic tree, a maker camera that
// provides none of the optional operations, and one that provides all of them and records each call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "camera/KvCamera.h"
#include "camera/KvGenericCamera.h"
#include "camera/KvKaveloCamera.h"

namespace apitest {

// Builds the record that test cameras are made from. The one name fills both the product name and
// the card name; the node is /dev/video0 unless another is given.
inline cameraInfo Record(KV_CAMERA_INTERFACE_TYPE iface, KV_CAMERA_PRODUCT_TYPE product, const std::string& name,
                         const std::string& videoNode = "/dev/video0")
{
    cameraInfo info;
    info.interfaceType = iface;
    info.productType = product;
    info.productName = name;
    info.cardName = name;
    info.videoNode = videoNode;
    return info;
}

// Derives from the root only: no stream operation of its own, not a generic camera.
class BareCamera : public KvCamera {
public:
    using KvCamera::KvCamera;
};

// A maker camera class that keeps every optional operation's base version.
class BareMakerCamera : public KvKaveloCamera {
public:
    // The two numbers passed to the maker base are the same 0x48 that GetSensorFormatDeviceAddr
    // returns below.
    explicit BareMakerCamera(cameraInfo info) : KvKaveloCamera(std::move(info), 0x48, 0x48) {}
    uint8_t GetSensorFormatDeviceAddr() override { return 0x48; }
    uint16_t GetWidthRegisterAddr() const override { return 0; }
    uint16_t GetHeightRegisterAddr() const override { return 0; }
    uint16_t GetFormatRegisterAddr() const override { return 0; }
};

// Provides every optional operation the interface reaches: each records its call with its
// arguments, fills its outputs with fixed values and answers kAnswer.
class RecordingMakerCamera : public BareMakerCamera {
public:
    // Every recorded operation returns this value. It is neither 0 nor -1, so a test can tell the
    // camera's answer passed through from a success or failure the library made itself.
    static constexpr int kAnswer = 3;

    using BareMakerCamera::BareMakerCamera;

    // Holds one entry per operation called, in order, written as the operation's name with its
    // arguments. The tests compare these texts exactly, so changing a format string here changes
    // what they must match.
    std::vector<std::string> calls;

    // Each output gets a distinct fixed value (42, 70000, 60, 900, ...), so a test can see that
    // exact value reach the caller.
    int GetCurrentGain(uint8_t& gain) override { gain = 42; return Called("GetCurrentGain()"); }
    int GetCurrentExposure(uint32_t& exposure) override { exposure = 70000; return Called("GetCurrentExposure()"); }
    int GetMaxFPS(uint8_t& fps) override { fps = 60; return Called("GetMaxFPS()"); }
    int SetMaxFPS(uint8_t fps) override { return Called(fmt::format("SetMaxFPS({})", fps)); }
    int GetThroughPut(uint16_t& throughput) override { throughput = 900; return Called("GetThroughPut()"); }
    int SetThroughPut(uint16_t throughput) override { return Called(fmt::format("SetThroughPut({})", throughput)); }
    int GetOSPProfileConfig(std::string& profile) override { profile = "{osp}"; return Called("GetOSPProfileConfig()"); }
    int SetOSPProfileFlag(KV_OSP_PROFILE_FLAG flag) override
    {
        // Enumerations are recorded by their integer value; the tests expect DISABLED as
        // SetOSPProfileFlag(0).
        return Called(fmt::format("SetOSPProfileFlag({})", static_cast<int>(flag)));
    }
    int GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag) override { flag = ENABLED; return Called("GetOSPProfileFlag()"); }
    int GetTimestamp(float& timestamp) override { timestamp = 1.5f; return Called("GetTimestamp()"); }
    int ResetTimestamp() override { return Called("ResetTimestamp()"); }
    int GetFrameCount(uint8_t& count) override { count = 9; return Called("GetFrameCount()"); }
    int ResetFrameCount() override { return Called("ResetFrameCount()"); }

    int GetExposureMode(int& value, int& flag) override
    {
        value = 2;
        flag = 1;
        return Called("GetExposureMode()");
    }
    // fmt prints the double in its shortest form, so a gamma that reaches the camera as 2.2 is
    // recorded as SetGamma(2.2).
    int SetGamma(double value) override { return Called(fmt::format("SetGamma({})", value)); }

    int EnableIMUMode(KV_IMU_MODE mode) override { return Called(fmt::format("EnableIMUMode({})", static_cast<int>(mode))); }
    int RebootIMUMode(KV_IMU_MODE mode) override { return Called(fmt::format("RebootIMUMode({})", static_cast<int>(mode))); }
    int GetIMUAccData(std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode) override
    {
        // A fixed three-element vector, which the tests print as "1 2 3 ".
        data = {1.0f, 2.0f, 3.0f};
        return Called(fmt::format("GetIMUAccData({})", static_cast<int>(mode)));
    }
    int GetIMUGyrData(std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode) override
    {
        data = {4.0f, 5.0f, 6.0f};
        return Called(fmt::format("GetIMUGyrData({})", static_cast<int>(mode)));
    }
    int GetISPUData(KvImuIspu& data) override
    {
        // Only yaw is set; the test reads back just that field. The self-test data and the
        // intrinsics below work the same way.
        data.yaw = 10.0f;
        return Called("GetISPUData()");
    }
    int GetIMUTemperature(float& temperature) override { temperature = 36.5f; return Called("GetIMUTemperature()"); }
    int GetIMUSensorTime(float& time) override { time = 0.25f; return Called("GetIMUSensorTime()"); }
    int EnableIMUSelfTestMode(KV_IMU_SELF_TEST_MODE mode) override
    {
        return Called(fmt::format("EnableIMUSelfTestMode({})", static_cast<int>(mode)));
    }
    int GetIMUSelfTestData(IMUSelfTest& data) override
    {
        data.gyrZ = -1.0f;
        return Called("GetIMUSelfTestData()");
    }

    int GenericI2CRead(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length, uint8_t* buffer) override
    {
        // Writes `length` bytes of 0xA0, 0xA1, ... into the caller's buffer, so the buffer must
        // hold at least that many. A read of 3 gives a0 a1 a2.
        for (uint16_t i = 0; i < length; ++i)
            buffer[i] = static_cast<uint8_t>(0xA0 + i);
        return Called(fmt::format("GenericI2CRead({:#x}, {}, {:#x}, {})", device, registerLength, reg, length));
    }
    int GenericI2CWrite(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length, uint8_t* buffer) override
    {
        // Records only the first byte written, or 0 for an empty write, so a zero-length buffer is
        // never read.
        return Called(fmt::format("GenericI2CWrite({:#x}, {}, {:#x}, {}, {:#x})", device, registerLength, reg, length,
                                  length ? buffer[0] : 0));
    }
    int AP1302I2CRead(uint16_t reg, uint16_t& value) override
    {
        // A fixed register value, which the test reads back as 0x1234.
        value = 0x1234;
        return Called(fmt::format("AP1302I2CRead({:#x})", reg));
    }
    int AP1302I2CWrite(uint16_t reg, uint16_t value) override
    {
        return Called(fmt::format("AP1302I2CWrite({:#x}, {:#x})", reg, value));
    }
    int AP1302SensorRegisterRead(uint16_t sensorId, uint16_t reg, uint16_t& value) override
    {
        value = 0x5678;
        return Called(fmt::format("AP1302SensorRegisterRead({:#x}, {:#x})", sensorId, reg));
    }
    int AP1302SensorRegisterWrite(uint16_t sensorId, uint16_t reg, uint16_t value) override
    {
        return Called(fmt::format("AP1302SensorRegisterWrite({:#x}, {:#x}, {:#x})", sensorId, reg, value));
    }

    int ExportSensorConfig(std::string path) override { return Called(fmt::format("ExportSensorConfig({})", path)); }
    int GetSensorWorkMode(KV_SENSOR_MODE& mode) override { mode = WORK; return Called("GetSensorWorkMode()"); }
    int WriteIntrinsicsFromBinary(std::string path) override
    {
        return Called(fmt::format("WriteIntrinsicsFromBinary({})", path));
    }
    // The bytes forms: the bytes handed over, in hexadecimal.
    int UpgradeSensorFWFromData(const std::vector<uint8_t>& image, std::function<void(int)>) override
    {
        // The image bytes are joined as two-digit hexadecimal with no separator, so {0xca, 0x1b,
        // 0x00} is recorded as ca1b00. The progress callback is not used.
        return Called(fmt::format("UpgradeSensorFWFromData({:02x})", fmt::join(image, "")));
    }
    int FlashProductInfoFromData(const std::vector<uint8_t>& image, std::function<void(int)>) override
    {
        return Called(fmt::format("FlashProductInfoFromData({:02x})", fmt::join(image, "")));
    }
    int WriteIntrinsicsFromBinaryData(const std::vector<uint8_t>& image, std::function<void(int)>) override
    {
        return Called(fmt::format("WriteIntrinsicsFromBinaryData({:02x})", fmt::join(image, "")));
    }
    int WriteIntrinsics(KvIntrinsics intrinsics) override
    {
        // Records only the width, the height and fx of the intrinsics.
        return Called(fmt::format("WriteIntrinsics({}, {}, {})", intrinsics.w, intrinsics.h, intrinsics.fx));
    }
    int GetIntrinsics(KvIntrinsics& intrinsics) override
    {
        intrinsics.w = 1920;
        intrinsics.cy = 540.5f;
        return Called("GetIntrinsics()");
    }

private:
    // Every override returns through here, so each call leaves exactly one entry and answers
    // kAnswer.
    int Called(std::string call)
    {
        calls.push_back(std::move(call));
        return kAnswer;
    }
};

}  // namespace apitest
