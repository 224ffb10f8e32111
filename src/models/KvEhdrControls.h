// The 14 eHDR operations of the camera families (mode, exposure counts, ratios, tone-mapping weight
// and maximum), written once over what differs between the families: how an eHDR register is read
// and written (AP1302 host registers on the DRA; AP1302 or MCU registers on the QAPU boards), which
// gate opens each pair of operations, and two details of wording and rounding.
//
// Registers and encodings: mode 0x0001 / 0x7FFF; exposure counts with the minimum in bits 0-2 and
// the maximum in bits 3-5; ratios in s8.8, rounded to the nearest integer (halves away from zero)
// when read and saturated at 0x7FFF when written; weight and maximum in s4.12, read through single
// precision and saturated at 0x7FFF when written. A setter checks its gate, its range and the other
// bound of its pair before it writes; refusals log and write nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

// An eHDR item's register in the AP1302 and in the MCU of the boards that hold it there.
struct KvEhdrRegister {
    uint16_t ap1302;
    uint16_t mcu;
};

class KvEhdrControls {
public:
    // The operation pairs; a getter and its setter share one gate.
    enum Pair : std::size_t { Mode, Minimum, Maximum, RatioMin, RatioMax, AtmWeight, AtmMax, kPairCount };

    // How the family reaches its eHDR registers. `ready` false refuses every operation at once,
    // without a message or a request (a camera that is not open); read and write give 0 or -1.
    struct Access {
        std::function<bool()> ready;
        std::function<int(const KvEhdrRegister& reg, uint16_t& value)> read;
        std::function<int(const KvEhdrRegister& reg, uint16_t value)> write;
    };
    // Whether each pair is open on this camera; a closed gate logs "<item> is not supported on
    // this device." and refuses.
    using Gates = std::array<std::function<bool()>, kPairCount>;
    struct Style {
        // The weight and maximum pass through single precision before they are encoded.
        bool singlePrecisionAtm;
        // "[who][line] eHDR ATM Weight ..." rather than "[who][line]eHDR ATM Weight ...".
        bool spacedAtmWeightMessage;
    };

    static constexpr KvEhdrRegister kModeRegister{0x52DE, 0x3190};
    static constexpr KvEhdrRegister kCountRegister{0x71EA, 0x3192};
    static constexpr KvEhdrRegister kRatioMinRegister{0x71EC, 0x3194};
    static constexpr KvEhdrRegister kRatioMaxRegister{0x71EE, 0x3196};
    static constexpr KvEhdrRegister kAtmWeightRegister{0x532E, 0x3198};
    static constexpr KvEhdrRegister kAtmMaxRegister{0x5342, 0x319A};

    KvEhdrControls(Access access, Gates gates, Style style);

    int GeteHDRMode(int& value, int& flag);
    int SeteHDRMode(int value);
    int GeteHDRMinimum(int& value, int& flag);
    int SeteHDRMinimum(int value);
    int GeteHDRMaximum(int& value, int& flag);
    int SeteHDRMaximum(int value);
    int GeteHDRRatioMin(int& value, int& flag);
    int SeteHDRRatioMin(int value);
    int GeteHDRRatioMax(int& value, int& flag);
    int SeteHDRRatioMax(int value);
    int GeteHDRAtmWeight(double& value, int& flag);
    int SeteHDRAtmWeight(double value);
    int GeteHDRAtmMax(double& value, int& flag);
    int SeteHDRAtmMax(double value);

private:
    // Ready and the pair's gate open; logs the gate's refusal for `who`.
    bool Open(Pair pair, const char* who) const;
    int ReadCountWord(uint16_t& word);
    int ReadRatio(const KvEhdrRegister& reg, int& ratio);
    int ReadAtm(const KvEhdrRegister& reg, double& value);
    int WriteCount(int value, bool maximum, const char* who);
    int WriteRatio(const KvEhdrRegister& reg, int value);
    int WriteAtm(const KvEhdrRegister& reg, double value);

    Access access;
    Gates gates;
    Style style;
};
