// The processes that hold device nodes open, as fuser finds them: every /proc/<pid>/fd/* whose
// file is one of the nodes, compared by what stat() gives (the device number of a character
// device, else the device and inode of the file), never by the link's text. Programs that do not
// use the library (v4l2-ctl, a capture pipeline) take no lock, so a write looks for them so.
// Processes of other users are seen only by a process that may read their /proc/<pid>/fd (root).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class KvNodeUsers {
public:
    // One process holding nodes open, and which of the nodes asked about (their given names).
    struct Use {
        pid_t pid = 0;
        std::vector<std::string> nodes;
    };

    // The other processes holding any of `nodes` open, this one left out, with the nodes each holds.
    static std::vector<Use> Uses(const std::vector<std::string>& nodes);
    // The nodes the uses hold, each once, in the order asked about: "/dev/i2c-4, /dev/v4l-subdev0".
    static std::string NodesHeld(const std::vector<Use>& uses, const std::vector<std::string>& nodes);
};
