// Silences the process-wide log while an I2C address range is probed: records of failed probes
// would only be noise. The level found at construction is put back when the guard goes, on every
// way out of the scope, exceptions included.
#pragma once

#include "KvTypes.h"

class LogLevelGuard {
public:
    // Reads the current level and switches logging off.
    LogLevelGuard();
    // Puts back the level read at construction, whatever was set meanwhile.
    ~LogLevelGuard();
    LogLevelGuard(const LogLevelGuard&) = delete;
    LogLevelGuard& operator=(const LogLevelGuard&) = delete;

    // Switches logging off again (for scans that re-silence before every probe).
    void Silence() const;

private:
    KV_LOG_LEVEL m_saved;
};
