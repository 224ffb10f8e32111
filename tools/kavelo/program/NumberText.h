// The one reader of the numbers kavelo is given, on its command line and in its values. Whole
// numbers are decimal, with an optional sign; leading zeros change nothing (010 is ten). `0x`
// hexadecimal is read only where the caller says so (register numbers and addresses). Seconds are
// decimal, with an optional fraction and no exponent. Spaces, `nan`, `inf`, exponents and any other
// text are malformed. A number too large for any type is still a number: it is outside its range,
// not malformed.
//
// The messages name what was read and the range it takes in plain figures:
//     -n/--frames: "abc" is not a whole number from 0 to 4294967295
#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

namespace kavelo {

class NumberText {
public:
    enum class Verdict { Number, Malformed, Outside };
    enum class Radix { Decimal, DecimalOrHex };

    // A whole number read and judged against [least, most].
    struct Whole {
        Verdict verdict = Verdict::Malformed;
        int64_t value = 0;  // when verdict is Number
    };

    // `text` judged as a whole number from `least` to `most` (least <= most).
    static Whole ReadWhole(const std::string& text, int64_t least, int64_t most, Radix radix = Radix::Decimal);
    // `text` as a decimal number from `least` to `most`; only a Number reading sets `value`.
    static Verdict ReadDecimal(const std::string& text, double least, double most, double& value);
    // The same for seconds: more than 0 and at most `most`.
    static Verdict ReadSeconds(const std::string& text, double most, double& seconds);

    // ReadWhole, for what `name` names ("-n/--count"): anything but a number in range is a usage
    // error (CommandError, kExitUsage) whose message gives the range.
    static int64_t WholeOf(const std::string& name, const std::string& text, int64_t least, int64_t most);
    // ReadDecimal and ReadSeconds the same way.
    static double DecimalOf(const std::string& name, const std::string& text, double least, double most);
    static double SecondsOf(const std::string& name, const std::string& text, double most);

    // Makes CLI11 read `option` through WholeOf (or SecondsOf) before it converts the value to the
    // option's type: the variable gets the number in plain decimal. Returns the option.
    static CLI::Option* Bound(CLI::Option* option, int64_t least, int64_t most);
    static CLI::Option* BoundDecimal(CLI::Option* option, double least, double most);
    static CLI::Option* BoundSeconds(CLI::Option* option, double most);

    // "-n/--frames" for an option, "NAME" for an operand.
    static std::string NameOf(const CLI::Option& option);
};

}  // namespace kavelo
