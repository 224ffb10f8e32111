// Holds off the machine's sleep and shutdown while a firmware write runs: a logind inhibitor lock
// ("sleep:shutdown", mode "block", who "kavelo", why naming what is written to which device by
// which road), taken over D-Bus on the system bus and held by the descriptor logind returns until
// the SleepInhibitor goes. The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the system's.
// Where there is no system bus, no logind on it, or logind refuses (a user whose polkit rules do not
// let them block sleep), one line on standard error says so and the write goes on without it.
#pragma once

#include <string>

namespace kavelo {

class SleepInhibitor {
public:
    explicit SleepInhibitor(const std::string& why);
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;  // logind's end of the lock: closing it releases the lock
};

}  // namespace kavelo
