#include "firmware/KvQAPUI2CUpgradeCamera.h"

#include <linux/videodev2.h>
#include <spawn.h>
#include <sys/wait.h>

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"
#include "io/CameraControl.h"

extern char** environ;

namespace {

constexpr int kTimeoutExitCode = 124;
constexpr uint32_t kHookPollUs = 10000;
// After the limit the hook's process group is asked to end, then made to.
constexpr uint32_t kHookGraceUs = 2000000;
constexpr const char* kBusVariable = "I2C_BUS=";

// The process environment without I2C_BUS, plus I2C_BUS=<bus>.
std::vector<std::string> HookEnvironment(uint8_t bus)
{
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kBusVariable, std::strlen(kBusVariable)) != 0)
            variables.emplace_back(*entry);
    }
    variables.push_back(kBusVariable + std::to_string(bus));
    return variables;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// Waits up to `budgetUs` for the child: 1 when it ended (status filled), 0 when it still runs,
// -1 when it cannot be waited for.
int WaitUpTo(pid_t child, uint64_t budgetUs, int& status)
{
    for (uint64_t waited = 0;; waited += kHookPollUs) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return 1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (waited >= budgetUs)
            return 0;
        KvSleepMicroseconds(kHookPollUs);
    }
}

// Ends the hook's whole process group (the shell and whatever it started): asked first, made to
// after the grace whether or not the shell has gone by then, since a member that ignores the
// request runs on without its shell. The shell is reaped only after that: until then its group ID
// cannot pass to another group.
void EndProcessGroup(pid_t child)
{
    ::kill(-child, SIGTERM);
    KvSleepMicroseconds(kHookGraceUs);
    ::kill(-child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

KvQAPUI2CUpgradeCamera::KvQAPUI2CUpgradeCamera(cameraInfo info, uint8_t address, const std::string& hookCommand)
    : KvKaveloMIPICamera(info, address, address), hookCommand(hookCommand), i2cBus(static_cast<uint8_t>(info.i2cBus))
{
    defaultFlip = 0;
}

KvQAPUI2CUpgradeCamera::~KvQAPUI2CUpgradeCamera() = default;

int KvQAPUI2CUpgradeCamera::GetBSLMode(uint8_t& mode)
{
    mode = 0;
    if (m_info.subdevNode.empty() || !m_control)
        return 0;
    v4l2_control control{kBSLModeControl, 0};
    if (m_control->GetV4L2Control(&control) == 0)
        mode = static_cast<uint8_t>(control.value);
    return 0;
}

int KvQAPUI2CUpgradeCamera::SetBSLMode(uint8_t mode)
{
    if (!m_info.subdevNode.empty() && m_control) {
        v4l2_control control{kBSLModeControl, mode};
        if (m_control->SetV4L2Control(&control) == 0)
            return 0;
        KvLogger::warn("[{}][{}] Failed to set BSL mode via subdev, fallback to hook.", "SetBSLMode", __LINE__);
    }
    if (mode != 1 || hookCommand.empty())
        return 0;
    if (RunBSLHookCommand() != 0)
        KvLogger::warn("[{}][{}] BSL hook command failed, continue and rely on subsequent ping to verify BSL state.",
                       "SetBSLMode", __LINE__);
    return 0;
}

int KvQAPUI2CUpgradeCamera::RunBSLHookCommand()
{
    // The bus number reaches the command through its own environment; the process's stays as it is.
    std::vector<std::string> environment = HookEnvironment(i2cBus);
    std::vector<char*> envp = Pointers(environment);
    std::vector<std::string> arguments{"/bin/sh", "-c", hookCommand};
    std::vector<char*> argv = Pointers(arguments);

    // The hook leads a process group of its own, so that all it started can be ended together.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    const int spawnError = posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) {
        KvLogger::error("[{}][{}] BSL hook command failed to execute: {}. command: {}", "RunBSLHookCommand", __LINE__,
                        std::strerror(spawnError), hookCommand);
        return -1;
    }
    int status = 0;
    const int waited = WaitUpTo(child, kHookLimitUs, status);
    if (waited < 0) {
        KvLogger::error("[{}][{}] BSL hook command failed to execute: {}. command: {}", "RunBSLHookCommand", __LINE__,
                        std::strerror(errno), hookCommand);
        return -1;
    }
    if (waited == 0) {
        // A hook past its limit counts as one stopped by a time limit.
        EndProcessGroup(child);
        KvLogger::warn("[{}][{}] BSL hook command still running after {} s; its process group was ended. command: {}",
                       "RunBSLHookCommand", __LINE__, kHookLimitUs / 1000000, hookCommand);
        KvLogger::warn("[{}][{}] BSL hook command exited with timeout code {}. command: {}", "RunBSLHookCommand",
                       __LINE__, kTimeoutExitCode, hookCommand);
        return -1;
    }
    if (WIFSIGNALED(status)) {
        KvLogger::error("[{}][{}] BSL hook command terminated by signal {}. command: {}", "RunBSLHookCommand",
                        __LINE__, WTERMSIG(status), hookCommand);
        return -1;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0)
        return 0;
    if (code == kTimeoutExitCode)
        KvLogger::warn("[{}][{}] BSL hook command exited with timeout code {}. command: {}", "RunBSLHookCommand",
                       __LINE__, code, hookCommand);
    else
        KvLogger::error("[{}][{}] BSL hook command exited with code {}. command: {}", "RunBSLHookCommand", __LINE__,
                        code, hookCommand);
    return -1;
}
