// The lockholder program (lock_holder.cpp) running beside the test in the same test bed: it takes
// one write lock, says whether it got it, and keeps it until release() or kill(). Every wait is
// bounded; the destructor kills and reaps a holder still running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness/LogCapture.h"
#include "harness/UniqueFd.h"
#include "harness/BuildTree.h"

extern char** environ;

namespace locktest {

// Records of `level` whose message holds `text`.
inline size_t RecordsContaining(const kvtest::LogCapture& log, KV_LOG_LEVEL level, const std::string& text)
{
    size_t count = 0;
    for (const auto& record : log.records())
        if (record.level == level && record.message.find(text) != std::string::npos)
            ++count;
    return count;
}

// Error records whose message holds `text`.
inline size_t ErrorsContaining(const kvtest::LogCapture& log, const std::string& text)
{
    return RecordsContaining(log, KV_LOG_LEVEL_ERROR, text);
}

class LockHolder {
public:
    // Starts `lockholder <kind> <what> [<name>]`.
    LockHolder(const std::string& kind, const std::string& what, const std::string& name = "")
    {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        kvtest::UniqueFd childInput(input[0]);
        kvtest::UniqueFd childOutput(output[1]);
        toChild_ = kvtest::UniqueFd(input[1]);
        fromChild_ = kvtest::UniqueFd(output[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<std::string> args{KVTEST_LOCK_HOLDER, kind, what};
        if (!name.empty())
            args.push_back(name);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "lockholder does not start";
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    ~LockHolder() { kill(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    pid_t pid() const { return pid_; }

    // The holder's answer ("locked" or "refused <holder>"), or "" when none came within `limit`.
    std::string answer(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string line;
        while (fromChild_.get() >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd poll{fromChild_.get(), POLLIN, 0};
            if (::poll(&poll, 1, static_cast<int>(left.count())) <= 0)
                break;
            char c = 0;
            if (::read(fromChild_.get(), &c, 1) != 1)
                break;
            if (c == '\n') {
                // The library's own log lines on the console come before the answer.
                if (line.empty() || line[0] != '[')
                    return line;
                line.clear();
                continue;
            }
            line += c;
        }
        return line.empty() ? "" : line + " (unfinished)";
    }

    // Lets the holder end on its own (its lock goes as it exits); waits for it, bounded.
    void release()
    {
        toChild_.reset();
        reap(std::chrono::seconds(20));
    }

    // SIGKILL, then reaped.
    void kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap(std::chrono::seconds(20));
        }
    }

private:
    void reap(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR)) {
                pid_ = -1;
                return;
            }
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "lockholder does not end";
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    pid_t pid_ = -1;
    kvtest::UniqueFd toChild_;
    kvtest::UniqueFd fromChild_;
};

}  // namespace locktest
