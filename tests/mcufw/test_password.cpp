// The TI loader's unlock password comes from KAVELOSDK_TI_BSL_PASSWORD (64 hexadecimal digits);
// only an unset variable means an erased device's (32 bytes of 0xFF), a malformed one refuses the
// erase without any unlock frame. The password never appears in the log.
#include <algorithm>
#include <cstdlib>
#include <optional>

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

TEST(UnlockPassword, IsTheErasedDevicesOnlyWhileTheVariableIsUnset)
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
        EXPECT_EQ(KvQAPUTIFirmwareUpgrade::UnlockPassword(), std::nullopt);
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_EQ(log.messages()[0].find(wrong[0] ? wrong : "\x01"), std::string::npos) << "the value is not logged";
    }
    ::unsetenv(variable);
}

// A password with a typo: the loader sees no unlock frame and no erase, and the old firmware stays.
struct MalformedVariable {
    MalformedVariable() { ::setenv(KvQAPUTIFirmwareUpgrade::kPasswordVariable, "00112233445566778899aabbccddeeff", 1); }
};

class MalformedPassword : private MalformedVariable, public UpgradeTest {};

TEST_F(MalformedPassword, RefusesTheEraseWithoutAnUnlockFrame)
{
    UseTi();
    ti->setFlash(0, Bytes(0x1000, 0x5A));
    kvtest::LogCapture log;
    kvtest::QapuImageBuilder image;
    image.controlAddress = 0;

    EXPECT_EQ(Upgrade(Path::Mipi, WriteImage(image.build())).result, KV_UPGRADE_ERASE_FAIL);
    const auto commands = ti->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x21), 0) << "no unlock frame";
    EXPECT_TRUE(ti->erases().empty());
    EXPECT_EQ(ti->flash(0, 0x1000), Bytes(0x1000, 0x5A));
    EXPECT_TRUE(Logged(log, "must hold 64 hexadecimal digits"));
    ::unsetenv(KvQAPUTIFirmwareUpgrade::kPasswordVariable);
}

}  // namespace
