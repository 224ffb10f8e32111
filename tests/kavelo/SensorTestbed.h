// Fixture of the tests of kavelo's maker operations (sensor configuration, profiles, timestamp,
// routes, intrinsics, the bridge reset): the simulated machine of ./dev tool (the UVC camera at
// index 0, the maker's "DRO Simulated" at 1) in a test bed, a temporary working folder, and the
// program run as a user runs it; this process reads the cameras as the program does.
#pragma once

#include "KaveloTestbed.h"

namespace sensortest {

using kavelotest::Keys;
using kavelotest::Parse;
using kavelotest::Slurp;

class SensorTestbed : public kavelotest::KaveloTestbed {
protected:
    SensorTestbed() : KaveloTestbed(Machine::TwoCameras, true) {}

    kvtest::MakerMcuModel& mcu() { return *simulated->maker().mcu; }
};

}  // namespace sensortest
