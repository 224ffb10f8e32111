#include "foundation/KvLogger.h"
#include "foundation/KvLogFileSink.h"
#include "base/KvPathWalk.h"
#include "base/KvStickyFolder.h"
#include "base/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
// The callback sink uses a mutex type the compiled spdlog library has no instance for.
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/spdlog.h>

namespace {

constexpr const char* kLoggerName = "Kavelo";
constexpr const char* kConsoleVariable = "KAVELO_LOG_CONSOLE";
constexpr const char* kLogPattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] %v";
constexpr const char* kLogFileName = "/kalog.log";
constexpr const char* kProbeFileName = "/test.tmp";
constexpr mode_t kProbeFileMode = 0600;
// What the file sink's own open would give a new log file (before the umask).
constexpr mode_t kNewLogFileMode = 0666;

// Set while this thread runs the user callback. A record raised from inside the callback
// (the callback logging through the library) is not handed to the callback again: that
// would recurse without end, and with a plain sink mutex it would deadlock. Kept in the static TLS
// block (initial-exec, one byte of the room the C library keeps for loaded libraries): no
// per-thread block is allocated for it on first use in a library a plugin loaded.
thread_local bool t_inCallback __attribute__((tls_model("initial-exec"))) = false;

class CallbackScope {
public:
    CallbackScope() { t_inCallback = true; }
    ~CallbackScope() { t_inCallback = false; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

std::unique_ptr<spdlog::formatter> MakeFormatter()
{
    return std::make_unique<spdlog::pattern_formatter>(kLogPattern, spdlog::pattern_time_type::local, "\n");
}

// Hands every formatted record to KvLogger::DispatchCallback. The mutex is recursive so that
// a record raised on the same thread from inside the callback can enter the sink and be dropped.
// The user callback runs while this sink's mutex is held, so holding that mutex means no
// callback is running on another thread.
class KvCallbackSink final : public spdlog::sinks::base_sink<std::recursive_mutex> {
public:
    // The formatter is handed over here, never set later: setting it takes the sink's mutex,
    // which a running callback holds.
    explicit KvCallbackSink(std::unique_ptr<spdlog::formatter> formatter)
        : spdlog::sinks::base_sink<std::recursive_mutex>(std::move(formatter))
    {
    }

    // Returns once no callback runs on another thread; at once when called from inside one.
    void WaitForRunningCallback()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        if (t_inCallback) {
            return;
        }
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::size_t length = formatted.size();
        while (length > 0 && (formatted[length - 1] == '\n' || formatted[length - 1] == '\r')) {
            --length;
        }
        const std::string line(formatted.data(), length);
        const int level = static_cast<int>(msg.level) >= 7 ? KV_LOG_LEVEL_INFO : static_cast<int>(msg.level);

        CallbackScope scope;
        KvLogger::DispatchCallback(static_cast<KV_LOG_LEVEL>(level), line);
    }

    void flush_() override {}
};

std::string Lowercase(const std::string& text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The console target KAVELO_LOG_CONSOLE names, in any case ("Stderr", "OFF"); stdout when it is
// unset or empty. Another value (a slip in the name of one) gives stderr, where the log cannot mix
// with the data a program writes to its standard output, and `warning` then says why.
KV_CONSOLE_LOG ConsoleFromEnvironment(std::string& warning)
{
    const char* value = std::getenv(kConsoleVariable);
    if (!value || !*value)
        return KV_CONSOLE_STDOUT;
    const std::string text(value);
    const std::string lower = Lowercase(text);
    if (lower == "stdout")
        return KV_CONSOLE_STDOUT;
    if (lower == "stderr")
        return KV_CONSOLE_STDERR;
    if (lower == "off")
        return KV_CONSOLE_OFF;
    warning = std::string(kConsoleVariable) + "=" + text +
              " is none of stdout, stderr and off: the console log goes to standard error";
    return KV_CONSOLE_STDERR;
}

std::shared_ptr<spdlog::sinks::sink> MakeConsoleSink(KV_CONSOLE_LOG console)
{
    switch (console) {
    case KV_CONSOLE_STDERR:
        return std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic);
    case KV_CONSOLE_OFF:
        return nullptr;
    case KV_CONSOLE_STDOUT:
        break;
    }
    return std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic);
}

spdlog::level::level_enum EffectiveLevel(int32_t level)
{
    const bool valid = static_cast<uint32_t>(level) <= static_cast<uint32_t>(KV_LOG_LEVEL_OFF);
    return static_cast<spdlog::level::level_enum>(valid ? level : KV_LOG_LEVEL_INFO);
}

std::runtime_error NotWritable(const std::string& folder)
{
    return std::runtime_error("Log folder is not writable: " + folder);
}

// A regular file that may be written where it is: in a shared sticky folder, not one planted by
// another user (KvStickyFolder).
bool WritableFileIn(int folder, const struct stat& file)
{
    struct stat folderStatus {};
    return S_ISREG(file.st_mode) && ::fstat(folder, &folderStatus) == 0 &&
           KvStickyFolder::MayWrite(folderStatus, file);
}

// Opens (creating it when missing, emptying nothing) the file at `path` as a writer would, in the
// folder its path leads to with every link on the way judged (KvPathWalk), without following a
// link at the last name and without waiting for the reader of a FIFO: true when it is a regular
// file that may be written where it is.
bool OpensAsWritableFile(const std::string& path, mode_t mode)
{
    const KvPathWalk walk(path, KvPathWalk::Last::kKeep);
    if (!walk.Reached())
        return false;
    UniqueFd fd(::openat(walk.Folder(), walk.Name().c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
                         mode));
    struct stat opened {};
    return fd.valid() && ::fstat(fd.get(), &opened) == 0 && WritableFileIn(walk.Folder(), opened);
}

// Before every open of the log file (also on rotation): a path that is anything but a regular file
// that may be written (a planted link, a FIFO, a folder, another user's file in a shared folder) is
// refused, so the file sink never follows a link nor blocks on a FIFO. The file is created here
// when missing, so that what the sink opens next is the caller's own file, which no other user may
// replace in a sticky folder.
void RefuseIrregularLogFile(const std::string& path, const std::string& folder)
{
    if (!OpensAsWritableFile(path, kNewLogFileMode)) {
        throw NotWritable(folder);
    }
}

// After the open: the stream must be the regular file now at the end of the judged walk, not one
// a link swapped in after the check above led to, nor another user's file planted in a shared
// folder.
void RefuseOpenedLink(const std::string& path, std::FILE* stream, const std::string& folder)
{
    const KvPathWalk walk(path, KvPathWalk::Last::kKeep);
    struct stat atPath {};
    struct stat opened {};
    const bool same = walk.Reached() &&
                      ::fstatat(walk.Folder(), walk.Name().c_str(), &atPath, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(atPath.st_mode) && ::fstat(::fileno(stream), &opened) == 0 &&
                      atPath.st_dev == opened.st_dev && atPath.st_ino == opened.st_ino;
    if (!same || !WritableFileIn(walk.Folder(), opened)) {
        throw NotWritable(folder);
    }
}

spdlog::file_event_handlers LogFileGuards(const std::string& folder)
{
    spdlog::file_event_handlers handlers;
    handlers.before_open = [folder](const spdlog::filename_t& path) { RefuseIrregularLogFile(path, folder); };
    handlers.after_open = [folder](const spdlog::filename_t& path, std::FILE* stream) {
        RefuseOpenedLink(path, stream, folder);
    };
    return handlers;
}

void PrepareLogFolder(const std::string& folder)
{
    // A link on the way to the folder that may not be followed (another user's, in a shared sticky
    // folder) makes it unwritable before anything is made through it.
    const int walked = KvPathWalk(folder).Error();
    if (walked == EACCES || walked == ELOOP) {
        throw NotWritable(folder);
    }
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(folder, ec);
    if (ec || !std::filesystem::exists(status)) {
        if (!std::filesystem::create_directories(folder, ec)) {
            throw std::runtime_error("Failed to create log folder: " + folder);
        }
    }

    // Write probe. O_NOFOLLOW keeps a planted symbolic link from truncating the file it points to,
    // O_NONBLOCK keeps a planted FIFO from holding the call; anything at the name but a regular
    // file that may be written there makes the folder unwritable, and is left alone.
    const std::string probe = folder + kProbeFileName;
    if (!OpensAsWritableFile(probe, kProbeFileMode)) {
        throw NotWritable(folder);
    }
    const KvPathWalk probeWalk(probe, KvPathWalk::Last::kKeep);
    if (probeWalk.Reached()) {
        ::unlinkat(probeWalk.Folder(), probeWalk.Name().c_str(), 0);
    }
}

} // namespace

std::shared_ptr<spdlog::logger> KvLogger::m_logger;
std::vector<std::shared_ptr<spdlog::sinks::sink>> KvLogger::m_sinks;
std::shared_ptr<spdlog::sinks::sink> KvLogger::m_file_sink;
std::shared_ptr<spdlog::sinks::sink> KvLogger::m_callback_sink;
KvLogCallback KvLogger::m_callback = nullptr;
void* KvLogger::m_callback_user_data = nullptr;
int32_t KvLogger::m_level = KV_LOG_LEVEL_INFO;
std::optional<KV_CONSOLE_LOG> KvLogger::m_console;
std::string KvLogger::m_consoleWarning;
std::mutex KvLogger::m_logger_mutex;
std::mutex KvLogger::m_callback_mutex;

KvLogger::KvLogger()
{
    GetLogger();
}

std::shared_ptr<spdlog::logger> KvLogger::LoadLogger()
{
    return std::atomic_load(&m_logger);
}

void KvLogger::StoreLogger(std::shared_ptr<spdlog::logger> logger)
{
    std::atomic_store(&m_logger, std::move(logger));
}

std::shared_ptr<spdlog::logger> KvLogger::GetLogger()
{
    std::shared_ptr<spdlog::logger> logger = LoadLogger();
    if (logger) {
        return logger;
    }
    std::string warning;
    {
        std::lock_guard<std::mutex> lock(m_logger_mutex);
        logger = LoadLogger();
        if (!logger) {
            RecreateLogger();
            logger = LoadLogger();
            warning.swap(m_consoleWarning);
        }
    }
    // Logged without the mutex: a callback that sets the level takes it.
    if (logger && !warning.empty())
        logger->warn(warning);
    return logger;
}

void KvLogger::KeepReason(spdlog::level::level_enum level, fmt::string_view format, fmt::format_args args) noexcept
{
    try {
        KvLastError::Heard(level >= spdlog::level::err, KvLastError::WithoutOrigin(fmt::vformat(format, args)));
    } catch (...) {
        // A text that does not format (spdlog reports it in the log) or no memory: no reason kept.
    }
}

void KvLogger::ResolveConsoleLocked()
{
    if (!m_console)
        m_console = ConsoleFromEnvironment(m_consoleWarning);
}

void KvLogger::RecreateLogger()
{
    m_sinks.clear();
    spdlog::drop(kLoggerName);

    if (m_file_sink) {
        m_sinks.push_back(m_file_sink);
    }
    ResolveConsoleLocked();
    if (std::shared_ptr<spdlog::sinks::sink> console = MakeConsoleSink(*m_console)) {
        m_sinks.push_back(std::move(console));
    }
    if (!m_callback_sink) {
        m_callback_sink = std::make_shared<KvCallbackSink>(MakeFormatter());
    }
    m_sinks.push_back(m_callback_sink);

    auto logger = std::make_shared<spdlog::logger>(kLoggerName, m_sinks.begin(), m_sinks.end());
    logger->flush_on(spdlog::level::info);
    logger->set_level(EffectiveLevel(m_level));

    // The callback sink keeps the formatter it was built with. Setting it here would wait for a
    // running callback while m_logger_mutex is held, and that callback may itself be waiting
    // for m_logger_mutex (a level change from inside the callback): the one lock order is the
    // callback sink's mutex first, m_logger_mutex second.
    for (const std::shared_ptr<spdlog::sinks::sink>& sink : m_sinks) {
        if (sink != m_callback_sink) {
            sink->set_formatter(MakeFormatter());
        }
    }

    StoreLogger(std::move(logger));
}

void KvLogger::SetLogLevel(KV_LOG_LEVEL level)
{
    std::lock_guard<std::mutex> lock(m_logger_mutex);
    m_level = level;
    std::shared_ptr<spdlog::logger> logger = LoadLogger();
    if (logger) {
        logger->set_level(EffectiveLevel(m_level));
    }
}

int KvLogger::SetConsoleLog(KV_CONSOLE_LOG console)
{
    if (console != KV_CONSOLE_STDOUT && console != KV_CONSOLE_STDERR && console != KV_CONSOLE_OFF) {
        error("[{}][{}] {} is no console log target (0 stdout, 1 stderr, 2 off)", "KvSetConsoleLog", __LINE__,
              static_cast<int>(console));
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_logger_mutex);
    const bool changed = m_console != console;
    m_console = console;
    m_consoleWarning.clear();
    if (changed && LoadLogger()) {
        RecreateLogger();
    }
    return 0;
}

KV_CONSOLE_LOG KvLogger::GetConsoleLog()
{
    std::lock_guard<std::mutex> lock(m_logger_mutex);
    ResolveConsoleLocked();
    return *m_console;
}

KV_LOG_LEVEL KvLogger::GetLogLevel()
{
    std::lock_guard<std::mutex> lock(m_logger_mutex);
    return static_cast<KV_LOG_LEVEL>(m_level);
}

void KvLogger::SetLogCallback(KvLogCallback callback, void* userData)
{
    {
        std::lock_guard<std::mutex> lock(m_callback_mutex);
        m_callback = callback;
        m_callback_user_data = userData;
    }
    // A record that took the previous pair may still be in the previous callback on another
    // thread; wait for it, so that the caller may free the previous user data on return.
    std::shared_ptr<spdlog::sinks::sink> sink;
    {
        std::lock_guard<std::mutex> lock(m_logger_mutex);
        sink = m_callback_sink;
    }
    if (sink) {
        static_cast<KvCallbackSink&>(*sink).WaitForRunningCallback();
    }
}

bool KvLogger::SetLogCallbackIfNone(KvLogCallback callback, void* userData)
{
    // No previous callback to wait for: the slot was empty.
    std::lock_guard<std::mutex> lock(m_callback_mutex);
    if (m_callback)
        return false;
    m_callback = callback;
    m_callback_user_data = userData;
    return true;
}

void KvLogger::ClearLogCallback()
{
    SetLogCallback(nullptr, nullptr);
}

void KvLogger::DispatchCallback(KV_LOG_LEVEL level, const std::string& line)
{
    KvLogCallback callback = nullptr;
    void* userData = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_callback_mutex);
        callback = m_callback;
        userData = m_callback_user_data;
    }
    if (callback) {
        callback(level, line.c_str(), userData);
    }
}

void KvLogger::SetLogFile(const std::string& folder, uint64_t maxFileSize, uint64_t maxFiles)
{
    PrepareLogFolder(folder);

    auto fileSink = std::make_shared<KvLogFileSink>(folder + kLogFileName, static_cast<std::size_t>(maxFileSize),
                                                    static_cast<std::size_t>(maxFiles), LogFileGuards(folder));

    std::lock_guard<std::mutex> lock(m_logger_mutex);
    m_file_sink = std::move(fileSink);
    RecreateLogger();
}
