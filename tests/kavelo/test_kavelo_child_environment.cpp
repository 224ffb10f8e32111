// The programs a test starts run under the sanitizer options of the test itself: a sanitizer build
// of kavelo started by a test reads the same suppression files and settings as the test process,
// so a report the test would not make is not made by its child either, and the reverse.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KaveloRun.h"
#include "harness/ChildProcess.h"

namespace {

const std::vector<std::string> kSanitizerVariables = {"TSAN_OPTIONS", "ASAN_OPTIONS", "LSAN_OPTIONS",
                                                      "UBSAN_OPTIONS"};

// The "NAME=value" lines /usr/bin/env printed, by name.
std::map<std::string, std::string> Variables(const std::string& printed)
{
    std::map<std::string, std::string> variables;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            variables.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return variables;
}

TEST(KaveloChildEnvironment, EveryStartedProgramGetsTheTestsSanitizerOptions)
{
    std::map<std::string, std::string> own;
    for (const std::string& name : kSanitizerVariables) {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr)
            GTEST_SKIP() << name << " is not set: the test runs outside ctest";
        own[name] = value;
    }
    // Each way a test starts a program, with and without variables of its own added.
    const struct {
        const char* name;
        std::function<std::string()> printedEnvironment;
    } starts[] = {
        {"RunProgram", [] { return kavelotest::RunProgram("/usr/bin/env", {}, {}).out; }},
        {"RunProgram in a working folder with variables added",
         [] {
             // The program only prints its environment: it makes nothing in the folder.
             kavelotest::RunOptions options;
             options.workingFolder = "/";
             options.environment = {"KAVELOSDK_CONFIG_PATH=/nowhere", "KVFAKE_DEFAULTS=v4l2src"};
             return kavelotest::RunProgram("/usr/bin/env", {}, options).out;
         }},
        {"ChildProcess",
         [] { return kvtest::ChildProcess::run({"/usr/bin/env"}, {}, std::chrono::seconds(30)).out; }},
        {"ChildProcess with variables added",
         [] {
             return kvtest::ChildProcess::run({"env"}, {{"KVFAKE_DEFAULTS", "v4l2src"}}, std::chrono::seconds(30)).out;
         }},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        const std::map<std::string, std::string> child = Variables(start.printedEnvironment());
        for (const std::string& name : kSanitizerVariables) {
            ASSERT_EQ(child.count(name), 1u) << name;
            EXPECT_EQ(child.at(name), own.at(name)) << name;
        }
    }
}

}  // namespace
