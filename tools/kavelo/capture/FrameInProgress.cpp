#include "capture/FrameInProgress.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kavelo {

namespace {

// One record for each frame being written at once: a capture of several cameras writes one frame
// in each camera's thread, and each encoding worker one picture. A thread holds a record from
// Begin to End.
constexpr int kRecords = 128;

struct Record {
    std::atomic<int> taken{0};    // held by a thread between Begin and End
    std::atomic<int> armed{0};    // what follows is complete: the handler may act on it
    char path[4096];
    int fd = -1;
    off_t keep = -1;
};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the flags");

Record g_records[kRecords];
thread_local int t_record = -1;  // the record this thread holds, -1 none

// A free record, taken for this thread; -1 when every record is held (the frame is then not
// recorded: more frames written at once than there are records).
int Take()
{
    for (int i = 0; i < kRecords; ++i) {
        int free = 0;
        if (g_records[i].taken.compare_exchange_strong(free, 1))
            return i;
    }
    return -1;
}

}  // namespace

void FrameInProgress::Begin(const std::string& path, int fd, off_t keep)
{
    if (t_record < 0)
        t_record = Take();
    if (t_record < 0)
        return;
    Record& record = g_records[t_record];
    record.armed = 0;
    const size_t length = path.size() < sizeof record.path - 1 ? path.size() : 0;  // a longer name is not kept
    std::memcpy(record.path, path.data(), length);
    record.path[length] = '\0';
    record.fd = fd;
    record.keep = keep;
    record.armed = 1;
}

void FrameInProgress::End()
{
    if (t_record < 0)
        return;
    g_records[t_record].armed = 0;
    g_records[t_record].taken = 0;
    t_record = -1;
}

void FrameInProgress::Undo()
{
    for (Record& record : g_records) {
        int armed = 1;
        if (!record.armed.compare_exchange_strong(armed, 0))
            continue;
        if (record.keep == 0 && record.path[0] != '\0')
            ::unlink(record.path);
        else if (record.keep >= 0 && record.fd >= 0)
            (void)::ftruncate(record.fd, record.keep);
    }
}

}  // namespace kavelo
