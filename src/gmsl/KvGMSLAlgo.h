// A link-margin driver: finds the serializer and deserializer behind one camera and averages the
// forward and reverse margins over a number of iterations. The drivers differ only in how they
// find the chips; the checks and the run of the sweeps are shared here.
#pragma once

#include <functional>
#include <memory>

#include "KvTypes.h"
#include "gmsl/GmslDevice.h"

class KvKaveloCamera;

class KvGMSLAlgo {
public:
    virtual ~KvGMSLAlgo();

    // 0 with both averages written into `result`, or -1 with `result` untouched.
    virtual int RunGMSLAlgo(std::shared_ptr<KvKaveloCamera> camera, GMSLMarginResult& result, int iterations,
                            std::function<void(int)> progress) = 0;

    // Maps a sweep's 0..100 onto run `run` of 2 * `iterations` runs of the whole test.
    static std::function<void(int)> MakeProgressAdapter(const std::function<void(int)>& progress, int run,
                                                        int iterations);

protected:
    // The checks before a run: a camera, a positive iteration count, an open camera. 0 or -1.
    static int CheckRunArguments(const std::shared_ptr<KvKaveloCamera>& camera, int iterations);
    // Logs that discovery failed; returns -1.
    static int LocateFailed();
    // Forward then reverse sweep per iteration, averages into `result` at the end. 0 or -1.
    static int RunSweeps(const GmslDevice& ser, const GmslDevice& des, LinkId link, GMSLMarginResult& result,
                         int iterations, const std::function<void(int)>& progress);
};
