// The TI loader's unlock password comes from KAVELOSDK_TI_BSL_PASSWORD (64 hexadecimal digits),
// else it is an erased device's (32 bytes of 0xFF); it never appears in the log.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Upgrades.h"
#include "harness/LogCapture.h"

using namespace mcutest;

namespace {

constexpr const char* kPassword = "00112233445566778899aabbccddeeff0123456789ABCDEFfedcba9876543210";

// Sets the variable before the test bed exists (a base constructed before the fixture's).
struct PasswordVariable {
    PasswordVariable() { ::setenv(KvQAPUTIFirmwareUpgrade::kPasswordVariable, kPassword, 1); }
};

class ConfiguredPassword : private PasswordVariable, public UpgradeTest {};

std::array<uint8_t, 32> Parsed()
{
    std::array<uint8_t, 32> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(std::stoi(std::string(kPassword + 2 * i, 2), nullptr, 16));
    return bytes;
}

TEST_F(ConfiguredPassword, UnlocksTheLoaderAndStaysOutOfTheLog)
{
    UseTi();
    ti->setPassword(Parsed());
    kvtest::LogCapture log;
    kvtest::QapuImageBuilder image;
    image.controlAddress = 0;

    EXPECT_EQ(Upgrade(Path::Usb256, WriteImage(image.build())).result, KV_UPGRADE_SUCCESS);
    EXPECT_EQ(ti->flash(0, image.control.size()), image.control);
    for (const std::string& line : log.messages()) {
        EXPECT_EQ(line.find("00112233"), std::string::npos) << line;
        EXPECT_EQ(line.find("ccddeeff"), std::string::npos) << line;
    }
}

TEST(UnlockPassword, IsTheErasedDevicesUnlessTheVariableHoldsSixtyFourHexDigits)
{
    const char* variable = KvQAPUTIFirmwareUpgrade::kPasswordVariable;
    KvQAPUTIFirmwareUpgrade::Password erased;
    erased.fill(0xFF);

    ::unsetenv(variable);
    EXPECT_EQ(KvQAPUTIFirmwareUpgrade::UnlockPassword(), erased);

    ::setenv(variable, kPassword, 1);
    EXPECT_EQ(KvQAPUTIFirmwareUpgrade::UnlockPassword(), Parsed());

    for (const char* wrong : {"0011", "zz112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210", ""}) {
        SCOPED_TRACE(wrong);
        ::setenv(variable, wrong, 1);
        kvtest::LogCapture log;
        EXPECT_EQ(KvQAPUTIFirmwareUpgrade::UnlockPassword(), erased);
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_EQ(log.messages()[0].find(wrong[0] ? wrong : "\x01"), std::string::npos) << "the value is not logged";
    }
    ::unsetenv(variable);
}

}  // namespace
