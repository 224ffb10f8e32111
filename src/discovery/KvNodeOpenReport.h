// What discovery says of a device node it may not open. Each look for cameras opens every node
// again, and a program (or an application looking again and again) looks several times: a node is
// named at error level once for each reason (the first time it fails, or when it fails otherwise
// than it last did), at debug level on every later look. A node that opens is forgotten, so that
// a later failure is named again.
#pragma once

#include <string>

class KvNodeOpenReport {
public:
    // Logs that `path` could not be opened, with errno `error`.
    static void Failed(const std::string& path, int error);
    // `path` opened: its next failure is named again.
    static void Opened(const std::string& path);
};
