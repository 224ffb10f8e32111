// Fixture of the tests of kavelo's maker operations (sensor configuration, profiles, timestamp,
// routes, intrinsics, the bridge reset): the simulated machine of ./dev tool (the UVC camera at
// index 0, the maker's "DRO Simulated" at 1) in a test bed, a temporary working folder, and the
// program run as a user runs it.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloRun.h"
#include "demo/SimulatedMachine.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/TestbedTest.h"

namespace sensortest {

inline std::set<std::string> Keys(const rapidjson::Value& object)
{
    std::set<std::string> keys;
    if (!object.IsObject())
        return keys;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
        keys.insert(it->name.GetString());
    return keys;
}

inline rapidjson::Document Parse(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << "not one JSON document: " << text;
    return document;
}

inline std::string Slurp(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class SensorTestbed : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        static const bool fakeGst = [] {
            if (!std::getenv("KAVELO_BUILD_DIR"))
                return false;
            kvtest::UseFakeGstPlugins();
            return true;
        }();
        ASSERT_TRUE(fakeGst) << "KAVELO_BUILD_DIR must name the build folder";
        char name[] = "/tmp/kavelo-sensor-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder = name;
        simulated = std::make_unique<kvtest::SimulatedMachine>(bed, true);
        for (const std::string& variable : simulated->environment())
            ::putenv(const_cast<char*>(variable.c_str()));
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
        kvtest::TestbedTest::TearDown();
    }

    kavelotest::RunResult kavelo(const std::vector<std::string>& arguments, kavelotest::RunOptions options = {})
    {
        options.workingFolder = folder;
        options.environment.insert(options.environment.end(), simulated->environment().begin(),
                                   simulated->environment().end());
        auto result = kavelotest::RunProgram(KAVELO_PROGRAM, arguments, options);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0) << result.err;
        return result;
    }

    kvtest::MakerMcuModel& mcu() { return *simulated->maker().mcu; }
    std::string file(const std::string& name) const { return folder + "/" + name; }

    std::string folder;
    std::unique_ptr<kvtest::SimulatedMachine> simulated;
};

}  // namespace sensortest
