// Process-wide logging facade of the library: one spdlog logger named "Kavelo" writing to an
// optional rotating log file, a colour console and the user's log callback.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "KvTypes.h"
#include "foundation/KvLastError.h"

class KvLogger {
public:
    // Only makes sure the logger exists.
    KvLogger();

    // The current logger, built on first use. Every log call of the library starts here.
    static std::shared_ptr<spdlog::logger> GetLogger();
    // Builds a new logger from the current settings and publishes it; the caller holds m_logger_mutex.
    static void RecreateLogger();
    static std::shared_ptr<spdlog::logger> LoadLogger();
    static void StoreLogger(std::shared_ptr<spdlog::logger> logger);

    // Stores the level as given; a value outside 0..6 filters as info.
    static void SetLogLevel(KV_LOG_LEVEL level);
    static KV_LOG_LEVEL GetLogLevel();

    // Both return once no call of the previous callback runs on another thread (at once when
    // called from inside the callback).
    static void SetLogCallback(KvLogCallback callback, void* userData);
    static void ClearLogCallback();
    // Sets the pair only while no callback is set; whether it did.
    static bool SetLogCallbackIfNone(KvLogCallback callback, void* userData);
    // Hands one formatted line (without line end) to the user callback, if any.
    static void DispatchCallback(KV_LOG_LEVEL level, const std::string& line);

    // Where the console sink writes; a change rebuilds the logger. -1 (logged) for a value that is
    // not a KV_CONSOLE_LOG. Until the first set, KAVELO_LOG_CONSOLE chooses (ConsoleFromEnvironment).
    static int SetConsoleLog(KV_CONSOLE_LOG console);
    static KV_CONSOLE_LOG GetConsoleLog();

    // Prepares the folder and rebuilds the logger with a rotating "kalog.log" in it.
    // Throws on failure and then leaves the current logger unchanged.
    static void SetLogFile(const std::string& folder, uint64_t maxFileSize, uint64_t maxFiles);

    template <typename... Args>
    static void trace(fmt::format_string<Args...> format, Args&&... args)
    {
        Log(spdlog::level::trace, format, std::forward<Args>(args)...);
    }

    template <typename... Args>
    static void debug(fmt::format_string<Args...> format, Args&&... args)
    {
        Log(spdlog::level::debug, format, std::forward<Args>(args)...);
    }

    template <typename... Args>
    static void info(fmt::format_string<Args...> format, Args&&... args)
    {
        Log(spdlog::level::info, format, std::forward<Args>(args)...);
    }

    template <typename... Args>
    static void warn(fmt::format_string<Args...> format, Args&&... args)
    {
        Log(spdlog::level::warn, format, std::forward<Args>(args)...);
    }

    template <typename... Args>
    static void error(fmt::format_string<Args...> format, Args&&... args)
    {
        Log(spdlog::level::err, format, std::forward<Args>(args)...);
    }

private:
    template <typename... Args>
    static void Log(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args)
    {
        if (level >= spdlog::level::warn && KvLastError::InCall())
            KeepReason(level, fmt::string_view(format), fmt::make_format_args(args...));
        std::shared_ptr<spdlog::logger> logger = GetLogger();
        if (logger) {
            logger->log(spdlog::source_loc{}, level, format, std::forward<Args>(args)...);
        }
    }

    // Hands the message of a warning or an error to the running public call's record (at any
    // log level: the reason is the caller's also when the log is off).
    static void KeepReason(spdlog::level::level_enum level, fmt::string_view format, fmt::format_args args) noexcept;

    static std::shared_ptr<spdlog::logger> m_logger;
    static std::vector<std::shared_ptr<spdlog::sinks::sink>> m_sinks;
    static std::shared_ptr<spdlog::sinks::sink> m_file_sink;
    static std::shared_ptr<spdlog::sinks::sink> m_callback_sink;
    static KvLogCallback m_callback;
    static void* m_callback_user_data;
    static int32_t m_level;
    // Resolves m_console from the environment on first use; the caller holds m_logger_mutex.
    static void ResolveConsoleLocked();
    static std::optional<KV_CONSOLE_LOG> m_console;  // under m_logger_mutex; empty until resolved
    static std::string m_consoleWarning;            // under m_logger_mutex; logged once, unlocked
    static std::mutex m_logger_mutex;
    static std::mutex m_callback_mutex;
};
