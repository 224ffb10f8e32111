// The rotating log file "kalog.log": records go to it until the next one would pass the size
// limit; it then becomes "kalog.1.log", that one "kalog.2.log", and so on up to the number of
// files kept, and a new "kalog.log" begins. Each name is looked at before it is renamed or renamed
// over, as the log file is before each open: anything but a regular file that may be written where
// it is (a link, a FIFO, a folder, another user's file in a shared sticky folder) stops the
// rotation and keeps what it is, and the log file is emptied instead, so that it does not grow past
// its limit; the record goes into it, and the sink then reports the failed rotation (spdlog_ex).
#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <mutex>
#include <string>

class KvLogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Opens (appending to) `path` through `handlers`. Throws spdlog_ex for a size limit of 0, for
    // more than 200000 files kept, and when the file cannot be opened.
    KvLogFileSink(std::string path, std::size_t maxSize, std::size_t maxFiles,
                  const spdlog::file_event_handlers& handlers);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    // "kalog.log" for 0, "kalog.N.log" for N.
    std::string NameOf(std::size_t index) const;
    std::string Rotate();

    std::string path;
    std::size_t maxSize;
    std::size_t maxFiles;
    std::size_t currentSize = 0;
    spdlog::details::file_helper file;
};
