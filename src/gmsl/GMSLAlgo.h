// The two GMSL2 link-margin sweeps and what they need: the sweep parameters, the per-link
// registers of each deserializer model and the conversion between a serializer TX amplitude in
// millivolts and its 7-bit register code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gmsl/GmslDevice.h"

// Parameters of one sweep.
struct AlgoParams {
    int32_t link = 0;      // LinkId under test
    int32_t startMv = 0;   // first amplitude tested
    int32_t stopMv = 0;    // the sweep ends once the amplitude is no longer above this
    int32_t stepMv = 0;    // decrement per test
    int32_t dwellSec = 0;  // error observation per test
};

// Registers of one link of one deserializer; an empty linkName means "no such link".
struct DesLinkRegisters {
    uint16_t lockReg = 0;      // bit 3 set while locked
    uint16_t errCountReg = 0;  // link error count, 0 = none
    uint16_t txAmpReg = 0;     // bit 7 manual TX amplitude, bits 0..5 amplitude / 10 mV
    std::string linkName;
};

class GMSLAlgo {
public:
    // Code of an amplitude, clamped to 0..127; with `useOffset`, codes up to 63 lose 35.
    int AmplitudeToCode(int mv, bool useOffset) const;
    // The amplitude a code stands for; with `useOffset`, codes up to 63 gain 35 first.
    int CodeToAmplitude(int code, bool useOffset) const;

    // Lowers the serializer's TX amplitude until the deserializer loses lock or counts errors;
    // `marginMv` = initial amplitude - last passing amplitude. 0 when the sweep ran, -1 when the
    // link cannot be tested, a register access failed or the link is not sound after the restore
    // (`marginMv` untouched). Every register the sweep may write is read before its first write; on
    // every way out, an exception from `progress` included (it still reaches the caller), every
    // register the sweep wrote, or tried to, holds the value found again, and the link is judged
    // once more as a test judges it: locked, and the error count (the deserializer's here, the
    // serializer's for the reverse sweep) read to clear it and read again zero after an adaptation
    // pulse's wait. A link that is not sound then gets the sweep's own end state (test setup at the
    // initial amplitude). Nothing else is written. `progress` gets 5, 10, 15, one value per test, 90
    // and 100.
    int ForwardMarginAlgo2(const GmslDevice& ser, const GmslDevice& des, const AlgoParams& params, bool snapToCode,
                           int& marginMv, std::function<void(int)> progress);
    // Lowers the deserializer's manual TX amplitude from 250 mV until it loses lock or the
    // serializer counts errors; results and restore as for the forward sweep (its own end state:
    // the serializer's adaptation off, the deserializer's manual amplitude at 250 mV).
    int ReverseMarginAlgo3(const GmslDevice& ser, const GmslDevice& des, const AlgoParams& params, int& marginMv,
                           std::function<void(int)> progress);
};
