// The harness's forked calls and FIFO writer: what a body that returns, throws, dies or never ends
// gives, and a FIFO writer that is there before its reader comes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "harness/ChildProcess.h"
#include "harness/FifoFeeder.h"
#include "harness/UniqueFd.h"

namespace {

using namespace std::chrono_literals;

// An exception that left the child would unwind into this test and run the rest of it, and the
// rest of the program, a second time.
TEST(ForkedCall, EachWayOfEndingHasItsAnswer)
{
    const struct {
        const char* name;
        std::function<bool()> body;
        int result;
    } cases[] = {
        {"returns true", [] { return true; }, 0},
        {"returns false", [] { return false; }, 1},
        {"throws", []() -> bool { throw std::runtime_error("thrown in the child"); }, -1},
        {"is killed", []() -> bool {
             ::kill(::getpid(), SIGKILL);
             return true;
         },
         -1},
        {"never ends", [] {
             for (;;)
                 ::pause();
             return true;
         },
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvtest::ChildProcess::runForked(c.body, 2s), c.result);
    }
}

// A reader that comes after the feeder is made finds its writer, and gets the bytes, even when it
// opens without waiting.
TEST(FifoFeeder, TheWriterIsThereBeforeTheReader)
{
    ::signal(SIGPIPE, SIG_IGN);
    char folder[] = "/tmp/kvfeeder-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/in.fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    {
        kvtest::FifoFeeder feeder(path, "bytes", false);
        ASSERT_TRUE(feeder.waiting());
        kvtest::UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader.valid());
        ASSERT_EQ(::fcntl(reader.get(), F_SETFL, 0), 0);
        std::string got;
        char buffer[16];
        ssize_t n = 0;
        while ((n = ::read(reader.get(), buffer, sizeof(buffer))) > 0)
            got.append(buffer, static_cast<size_t>(n));
        EXPECT_EQ(got, "bytes");
        EXPECT_EQ(feeder.join(), 5u);
    }
    // A feeder whose reader never came lets its writer go.
    {
        kvtest::FifoFeeder feeder(path, "bytes", true);
        ASSERT_TRUE(feeder.waiting());
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
