/*
 * Holds the parts the link-margin drivers share: argument checks, progress scaling and the sweep
 * loop. A driver calls CheckRunArguments, finds both chips itself, then passes them and the link
 * to RunSweeps. RunSweeps runs a forward and then a reverse sweep per iteration with the fixed
 * parameters below and averages the margins. Each sweep's 0..100 progress is scaled, so across all
 * 2 × iterations sweeps the caller sees a single climb from 0 to 100.
 */
#include "gmsl/KvGMSLAlgo.h"

#include <cstdint>

#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"
#include "gmsl/GMSLAlgo.h"

namespace {

constexpr int32_t kForwardStartMv = 410;
// Matches the 250 mV that the reverse sweep starts its deserializer amplitude from.
constexpr int32_t kReverseStartMv = 250;
constexpr int32_t kStopMv = 50;
constexpr int32_t kStepMv = 10;
constexpr int32_t kDwellSec = 2;

}  // namespace

KvGMSLAlgo::~KvGMSLAlgo() = default;

std::function<void(int)> KvGMSLAlgo::MakeProgressAdapter(const std::function<void(int)>& progress, int run,
                                                         int iterations)
{
    // With no callback, each sweep gets an empty function instead of a wrapper.
    if (!progress)
        return {};
    // 64-bit, so run * 100 cannot overflow. For example, iterations 3 gives 6 runs, and run 4 at
    // 50 % reports (400 + 50) / 6 = 75.
    const int64_t runs = 2 * static_cast<int64_t>(iterations);
    // `progress` is captured by value, so the wrapper outlives the caller's reference.
    return [progress, run, runs](int percent) {
        progress(static_cast<int>((static_cast<int64_t>(run) * 100 + percent) / runs));
    };
}

int KvGMSLAlgo::CheckRunArguments(const std::shared_ptr<KvKaveloCamera>& camera, int iterations)
{
    if (!camera) {
        KvLogger::error("[{}][{}] Invalid sensor camera object.", "RunGMSLAlgo", __LINE__);
        return -1;
    }
    if (iterations <= 0) {
        KvLogger::error("[{}][{}] Iteration count must be greater than 0", "RunGMSLAlgo", __LINE__);
        return -1;
    }
    // The chips are reached through the camera's control channel, which only an open camera has.
    if (!camera->GetControl()) {
        KvLogger::error("[{}][{}] Camera is not open.", "RunGMSLAlgo", __LINE__);
        return -1;
    }
    return 0;
}

int KvGMSLAlgo::LocateFailed()
{
    KvLogger::error("[{}][{}] Failed to locate GMSL deserializer/serializer.", "RunGMSLAlgo", __LINE__);
    return -1;
}

int KvGMSLAlgo::RunSweeps(const GmslDevice& ser, const GmslDevice& des, LinkId link, GMSLMarginResult& result,
                          int iterations, const std::function<void(int)>& progress)
{
    const int32_t linkValue = static_cast<int32_t>(link);
    const AlgoParams forward{linkValue, kForwardStartMv, kStopMv, kStepMv, kDwellSec};
    const AlgoParams reverse{linkValue, kReverseStartMv, kStopMv, kStepMv, kDwellSec};
    KvLogger::info("Start GMSL link margin algorithm.");

    int64_t forwardSum = 0;
    int64_t reverseSum = 0;
    GMSLAlgo algo;
    for (int i = 1; i <= iterations; ++i) {
        KvLogger::info("Running iteration {}/{}.", i, iterations);
        int forwardMargin = 0;
        int reverseMargin = 0;
        KvLogger::info("Start Forward algorithm.");
        // Forward sweeps take runs 0, 2, 4, … and reverse sweeps the next odd run, so iteration i
        // fills the share from (i - 1) / iterations to i / iterations.
        const int run = 2 * (i - 1);
        if (algo.ForwardMarginAlgo2(ser, des, forward, true, forwardMargin,
                                    MakeProgressAdapter(progress, run, iterations)) != 0)
            return -1;
        KvLogger::info("Forward algorithm completed.");
        KvLogger::info("Start Reverse algorithm.");
        if (algo.ReverseMarginAlgo3(ser, des, reverse, reverseMargin,
                                    MakeProgressAdapter(progress, run + 1, iterations)) != 0)
            return -1;
        KvLogger::info("Reverse algorithm completed.");
        // Summed only once both sweeps of the iteration have succeeded.
        forwardSum += forwardMargin;
        reverseSum += reverseMargin;
    }
    // Integer division truncates: margins of 25, 30 and 30 average to 28.
    result.forwardMargin = static_cast<int32_t>(forwardSum / iterations);
    result.reverseMargin = static_cast<int32_t>(reverseSum / iterations);
    KvLogger::info("GMSL link margin algorithm completed.");
    return 0;
}
