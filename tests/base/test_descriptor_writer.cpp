// The base's writes to a descriptor whose reader has gone (src/base/KvDescriptorWriter, and
// KvAppendRecord over it): EPIPE instead of the process killed by SIGPIPE, and the caller's signals
// as they were, the SIGPIPEs pending before the write included. Each case runs in a forked child
// of one thread, where a SIGPIPE sent to the process stays pending for the process.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>

#include "base/KvDescriptorWriter.h"
#include "harness/ForkedCall.h"
#include "harness/SigpipeCases.h"
#include "harness/SigpipeState.h"
#include "kavelo-base/KvBaseFiles.h"

namespace {

// A write of the base to `fd`: true when it reports a failure with EPIPE.
struct Writer {
    const char* name;
    std::function<bool(int fd)> failsWithEpipe;
};

const std::string kRecord = "a record\n";

TEST(DescriptorWriter, AWriteWhoseReaderWentFailsAndLeavesTheCallersSignalsAsTheyWere)
{
    const Writer writers[] = {
        {"WriteAll",
         [](int fd) { return !KvDescriptorWriter::WriteAll(fd, kRecord.data(), kRecord.size()) && errno == EPIPE; }},
        {"WriteOnce",
         [](int fd) { return !KvDescriptorWriter::WriteOnce(fd, kRecord.data(), kRecord.size()) && errno == EPIPE; }},
        {"KvAppendRecord", [](int fd) { return KvAppendRecord(fd, kRecord) == -1 && errno == EPIPE; }},
    };
    for (const Writer& writer : writers) {
        for (const kvtest::SigpipeCase& c : kvtest::SigpipeCases()) {
            SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
            const int child = kvtest::RunInChild(
                [&] {
                    // The test bed may have ignored SIGPIPE; each case sets its own state from the default.
                    signal(SIGPIPE, SIG_DFL);
                    int ends[2];
                    if (pipe(ends) != 0)
                        return 1;
                    close(ends[0]);
                    c.prepare();
                    const kvtest::SigpipeState before = kvtest::SigpipeState::now();
                    const bool failed = writer.failsWithEpipe(ends[1]);
                    const kvtest::SigpipeState after = kvtest::SigpipeState::now();
                    close(ends[1]);
                    if (!failed)
                        std::cerr << "the write did not fail with EPIPE" << std::endl;
                    if (!(after == before))
                        std::cerr << "signals before " << before << ", after " << after << std::endl;
                    const int pending = kvtest::TakePendingSigpipes();
                    if (pending != c.pending)
                        std::cerr << pending << " SIGPIPEs pending afterwards" << std::endl;
                    return failed && after == before && !kvtest::SigpipeHandlerRan() && pending == c.pending ? 0 : 1;
                },
                std::chrono::seconds(10));
            EXPECT_EQ(child, 0) << "1: another result or signal state; -1: killed, or no end within the limit";
        }
    }
}

}  // namespace
