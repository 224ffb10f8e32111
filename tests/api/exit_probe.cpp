// Ends the process while the camera manager is alive, with every log record sent to the standard
// error stream through the user callback too: what the manager logs while it is destroyed at exit
// must reach a logger that still exists.
#include <KaveloSDK.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void ToStandardError(KV_LOG_LEVEL, const char* text, void*)
{
    std::fprintf(stderr, "callback: %s\n", text);
}

}  // namespace

int main()
{
    KvSetLogLevel(KV_LOG_LEVEL_TRACE);
    KvSetLogCallback(&ToStandardError, nullptr);
    std::vector<std::string> names;
    std::printf("cameras: %d\n", KvDiscoverCameraDevices(names));
    std::fflush(stdout);
    return 0;
}
