// Mistakes of device models (wrong argument size, no answer, a throw) become test failures.
// Found on umockdev's worker thread, they wait in a queue until the test thread reports them
// (Testbed::reportModelFaults(), TestbedTest::TearDown, ~Testbed): gtest's reporting from foreign
// threads leaves per-thread state behind in a thread umockdev does not join in time.
//
//   HarnessFault() << "device model left " << name << " unanswered";
#pragma once

#include <sstream>
#include <string>
#include <thread>

namespace kvtest {

class HarnessFault {
public:
    HarnessFault() = default;
    HarnessFault(const HarnessFault&) = delete;
    HarnessFault& operator=(const HarnessFault&) = delete;
    // Files the message: at once on the test thread, queued on any other.
    ~HarnessFault();

    template <class T>
    HarnessFault& operator<<(const T& value)
    {
        text_ << value;
        return *this;
    }

    // The thread whose test the faults belong to (the Testbed's); cleared with std::thread::id().
    static void setTestThread(std::thread::id thread);
    // On the test thread: reports every queued fault as a non-fatal failure.
    static void flush();

private:
    std::ostringstream text_;
};

}  // namespace kvtest
