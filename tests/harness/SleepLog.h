// The library's waits, as a test sees them. The harness defines KvSleepMicroseconds itself, so
// every pause the library asks for (through the PLT of libKaveloSDK) lands here: it is recorded
// in order and then slept for a fraction of its length (a thousandth by default), so protocols
// with second-long waits run quickly while their pacing stays visible to assertions.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kvtest {

// Every pause asked for since the process started or the last clearSleeps(), in microseconds.
std::vector<uint32_t> recordedSleeps();
void clearSleeps();
// Sum of the recorded pauses, in microseconds.
uint64_t recordedSleepTotal();

// Real time slept = asked / divisor (at least 1). The default is 1000.
void setSleepDivisor(uint32_t divisor);

// Runs `action` on the thread that sleeps, inside the library's pause, once the library has asked
// for at least `us` microseconds of pauses after this call (0: at its next pause). This is how
// devices that leave and come back after a while are timed against the library's waits rather
// than the clock. Safe to call from a model handler; actions run in the order they fall due.
void afterSleeping(uint64_t us, std::function<void()> action);
// Drops the actions that have not run yet.
void clearSleepActions();

}  // namespace kvtest
