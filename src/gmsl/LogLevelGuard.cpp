/*
 * Saves the logger's level on construction, switches logging off, and restores the saved level on
 * destruction.
 */
#include "gmsl/LogLevelGuard.h"

#include "foundation/KvLogger.h"

LogLevelGuard::LogLevelGuard() : m_saved(KvLogger::GetLogLevel())
{
    Silence();
}

LogLevelGuard::~LogLevelGuard()
{
    KvLogger::SetLogLevel(m_saved);
}

void LogLevelGuard::Silence() const
{
    KvLogger::SetLogLevel(KV_LOG_LEVEL_OFF);
}
