// The test bed of the video tests: the UVC machine, its fake camera drawing the frames of `seed`
// (kvfake::ExpectedFrame tells them), and runs of kavelo a test may end by a signal of its choosing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "harness/BuildTree.h"

namespace kavelotest {

class VideoTestbed : public KaveloTestbed {
protected:
    explicit VideoTestbed(uint32_t seed) : KaveloTestbed(Machine::UvcOnly), seed_(seed) { useCamera(""); }

    // The fake camera's defaults: the seed, then `extra` (", name=value" pairs).
    void useCamera(const std::string& extra)
    {
        environment = {"KVFAKE_DEFAULTS=v4l2src, seed=(uint)" + std::to_string(seed_) + extra};
    }

    // kavelo run as kavelo() runs it, but ended by a signal of the test's choosing (SIGKILL too).
    RunResult kaveloSignalled(const std::vector<std::string>& arguments, RunOptions options)
    {
        options.workingFolder = folder;
        options.environment = simulated->environment();
        options.environment.insert(options.environment.end(), environment.begin(), environment.end());
        return RunProgram(KAVELO_PROGRAM, arguments, options);
    }

private:
    uint32_t seed_;
};

}  // namespace kavelotest
