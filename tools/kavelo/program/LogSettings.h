// The library's log as the global options set it: warnings and errors by default, each -v one
// level more (info, debug, trace), each -q one less (errors only, then nothing); --log-file
// FOLDER adds the library's rotating log file there.
#pragma once

#include <string>

#include "KvTypes.h"

namespace kavelo {

class LogSettings {
public:
    static KV_LOG_LEVEL LevelFor(int verbose, int quiet);
    // Throws CommandError (kExitFailed) when the folder cannot hold the log.
    static void Apply(int verbose, int quiet, const std::string& logFolder);
};

}  // namespace kavelo
