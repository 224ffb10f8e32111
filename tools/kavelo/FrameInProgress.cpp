#include "FrameInProgress.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kavelo {

namespace {

// One record per writing thread (the capture thread and each encoding worker): a thread takes
// its slot the first time it writes and keeps it. Threads beyond the slots go unrecorded.
constexpr int kSlots = 64;

struct Record {
    char path[4096];
    volatile int fd = -1;
    volatile off_t keep = -1;
    volatile sig_atomic_t armed = 0;
};

Record g_records[kSlots];
std::atomic<int> g_slotsTaken{0};

Record* OwnRecord()
{
    thread_local const int slot = g_slotsTaken.fetch_add(1);
    return slot < kSlots ? &g_records[slot] : nullptr;
}

}  // namespace

void FrameInProgress::Begin(const std::string& path, int fd, off_t keep)
{
    Record* record = OwnRecord();
    if (!record)
        return;
    record->armed = 0;
    const size_t length = path.size() < sizeof record->path - 1 ? path.size() : 0;  // a longer name is not kept
    std::memcpy(record->path, path.data(), length);
    record->path[length] = '\0';
    record->fd = fd;
    record->keep = keep;
    record->armed = 1;
}

void FrameInProgress::End()
{
    if (Record* record = OwnRecord())
        record->armed = 0;
}

void FrameInProgress::Undo()
{
    for (Record& record : g_records) {
        if (record.armed == 0)
            continue;
        record.armed = 0;
        if (record.keep == 0 && record.path[0] != '\0')
            ::unlink(record.path);
        else if (record.keep >= 0 && record.fd >= 0)
            (void)::ftruncate(record.fd, record.keep);
    }
}

}  // namespace kavelo
