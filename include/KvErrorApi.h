// Error family: why the last call failed, from the call itself.
#pragma once

#include "KvExport.h"

#include <string>

// The result code and the reason of the last call of this library that failed on the calling
// thread: after a call that returned a negative result (or an empty camera, route or lock), that
// result (-1 for the empty pointer) and the text of the warning or error the call logged, as the
// log line carries it without its date, level and "[function][line] " origin ("KvOpen: Invalid
// Camera Pointer", "Open Bootdata File Fail! binfile path=/x"); "" when the call logged no reason.
// After a call that succeeded (or returns no result), 0 and "". The log level does not matter:
// the reason is kept also while the log is off. Each thread has its own record, so a failure on
// one thread is never read on another; asking changes nothing.
//
//     if (KvOpen(camera) < 0) {
//         std::string reason;
//         KvGetLastError(reason);
//         std::cerr << "cannot open the camera: " << reason << '\n';
//     }
KAVELO_API int KvGetLastError(std::string& reason);
