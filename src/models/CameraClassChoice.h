// The camera class that serves a record of each of the maker's families (kvbase::CameraFamily, the
// table of the families) on each interface. The camera manager (camera/) makes its camera objects
// through MakeCameraObject, which this file gives it, so camera/ never names a family class itself.
#pragma once

#include <memory>

#include "KvTypes.h"

class KvCamera;

// The camera classes a record can ask for.
enum class CameraClass {
    Generic,
    QAPU,  // the maker's MIPI CSI-2 boards of the QAPU family
    DRO,   // the maker's USB cameras with an MCU board, and cameras in recovery mode
    DRA,   // the maker's USB cameras with a QAPO board
};

class CameraClassChoice {
public:
    // The class a record's interface and product type ask for: on MIPI CSI-2 the QAPU class for
    // a QAPU or QAPE board, else the generic class; on any other interface DRO for a QAPU or QAPE
    // board and for recovery, DRA for a QAPO board, else the generic class.
    static CameraClass ClassOf(const cameraInfo& info);
    // A new camera object of the class the record asks for, built from a copy of the record.
    static std::shared_ptr<KvCamera> MakeCamera(const cameraInfo& info);
};
