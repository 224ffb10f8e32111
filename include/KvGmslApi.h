// GMSL link diagnostics: link margins of a camera behind a GMSL2 serializer and deserializer.
#pragma once

#include "KvExport.h"

#include <functional>
#include <memory>

#include "KvTypes.h"

class KvCamera;

// Finds the serializer and deserializer behind an open maker camera (USB or MIPI CSI-2) and
// measures the forward and reverse link margins `iterations` times; `result` gets the averages.
// `progress` (may be empty) gets 0..100 on the caller's thread; the last call passes 100.
// Returns 0, or -1 with `result` untouched. Runs for about two minutes per iteration.
KAVELO_API int KvGMSLMarginAlgo(std::shared_ptr<KvCamera> camera, GMSLMarginResult& result, int iterations,
                     std::function<void(int)> progress);
