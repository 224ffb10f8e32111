#include "FrameInProgress.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace kavelo {

namespace {

char g_path[4096];
volatile int g_fd = -1;
volatile off_t g_keep = -1;
volatile sig_atomic_t g_armed = 0;

}  // namespace

void FrameInProgress::Begin(const std::string& path, int fd, off_t keep)
{
    g_armed = 0;
    const size_t length = path.size() < sizeof g_path - 1 ? path.size() : 0;  // a longer name is not kept
    std::memcpy(g_path, path.data(), length);
    g_path[length] = '\0';
    g_fd = fd;
    g_keep = keep;
    g_armed = 1;
}

void FrameInProgress::End()
{
    g_armed = 0;
}

void FrameInProgress::Undo()
{
    if (g_armed == 0)
        return;
    g_armed = 0;
    if (g_keep == 0 && g_path[0] != '\0')
        ::unlink(g_path);
    else if (g_keep >= 0 && g_fd >= 0)
        (void)::ftruncate(g_fd, g_keep);
}

}  // namespace kavelo
