// How kavelo reads the numbers it is given: the one reader on its own (decimal only, 0x only where
// asked, bounded, nothing but the number), then every numeric option and value of the program run
// as a user runs it, and empty values of every kind of option and operand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/CommandError.h"
#include "KaveloTestbed.h"
#include "program/NumberText.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using kavelo::NumberText;
using kavelotest::Parse;
using Verdict = NumberText::Verdict;
using Radix = NumberText::Radix;

// The bounds span all of int64_t, so the rows at the 64-bit edges test the reader itself and not a
// narrower range set by a row. For example, 9223372036854775807 with these bounds is a Number
// equal to kMost64, while the next integer up is Outside.
constexpr int64_t kLeast64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMost64 = std::numeric_limits<int64_t>::max();

// ---- the reader on its own ------------------------------------------------------------------

TEST(NumberText, WholeNumbersAreDecimalBoundedAndNothingElse)
{
    // Each row gives the text, plus the inclusive bounds and radix that ReadWhole is called with,
    // then the expected verdict. The value is compared only when the verdict is Number, so the 0
    // in the Malformed and Outside rows is never checked.
    const struct {
        const char* text;
        int64_t least;
        int64_t most;
        // Decimal refuses any 0x prefix. DecimalOrHex takes 0x or 0X followed by at least one hex
        // digit, but not after a minus sign, as the "-0x10" row expects Malformed. In both radixes
        // "010" is ten, never octal.
        Radix radix;
        Verdict verdict;
        int64_t value;
    } rows[] = {
        {"5", 0, 9, Radix::Decimal, Verdict::Number, 5},
        {"010", 0, 99, Radix::Decimal, Verdict::Number, 10},
        {"+5", 0, 9, Radix::Decimal, Verdict::Number, 5},
        {"-0", 0, 9, Radix::Decimal, Verdict::Number, 0},
        {"-7", -10, 10, Radix::Decimal, Verdict::Number, -7},
        {"0x10", 0, 99, Radix::Decimal, Verdict::Malformed, 0},
        {"0x10", 0, 99, Radix::DecimalOrHex, Verdict::Number, 16},
        {"0X1f", 0, 99, Radix::DecimalOrHex, Verdict::Number, 31},
        {"010", 0, 99, Radix::DecimalOrHex, Verdict::Number, 10},
        {"0x", 0, 99, Radix::DecimalOrHex, Verdict::Malformed, 0},
        {"0xg", 0, 99, Radix::DecimalOrHex, Verdict::Malformed, 0},
        {"-0x10", -99, 99, Radix::DecimalOrHex, Verdict::Malformed, 0},
        {"", 0, 9, Radix::Decimal, Verdict::Malformed, 0},
        {" 5", 0, 9, Radix::Decimal, Verdict::Malformed, 0},
        {"5 ", 0, 9, Radix::Decimal, Verdict::Malformed, 0},
        {"+", 0, 9, Radix::Decimal, Verdict::Malformed, 0},
        {"-", 0, 9, Radix::Decimal, Verdict::Malformed, 0},
        {"++5", 0, 9, Radix::Decimal, Verdict::Malformed, 0},
        {"1e3", 0, 9999, Radix::Decimal, Verdict::Malformed, 0},
        {"5.0", 0, 9, Radix::Decimal, Verdict::Malformed, 0},
        {"nan", 0, 9, Radix::Decimal, Verdict::Malformed, 0},
        {"inf", 0, 9, Radix::Decimal, Verdict::Malformed, 0},
        {"-inf", 0, 9, Radix::Decimal, Verdict::Malformed, 0},
        {"5abc", 0, 9, Radix::Decimal, Verdict::Malformed, 0},
        {"10", 0, 9, Radix::Decimal, Verdict::Outside, 0},
        {"-1", 0, 9, Radix::Decimal, Verdict::Outside, 0},
        {"4294967295", 0, 4294967295, Radix::Decimal, Verdict::Number, 4294967295},
        {"4294967296", 0, 4294967295, Radix::Decimal, Verdict::Outside, 0},
        {"9223372036854775807", kLeast64, kMost64, Radix::Decimal, Verdict::Number, kMost64},
        {"9223372036854775808", kLeast64, kMost64, Radix::Decimal, Verdict::Outside, 0},
        {"-9223372036854775808", kLeast64, kMost64, Radix::Decimal, Verdict::Number, kLeast64},
        {"-9223372036854775809", kLeast64, kMost64, Radix::Decimal, Verdict::Outside, 0},
        {"18446744073709551616", kLeast64, kMost64, Radix::Decimal, Verdict::Outside, 0},
        {"99999999999999999999999", 0, 4294967295, Radix::Decimal, Verdict::Outside, 0},
        {"0xffffffffffffffffff", 0, kMost64, Radix::DecimalOrHex, Verdict::Outside, 0},
    };
    // Each text is traced inside quotes, so that rows differing only by a space, such as " 5" and
    // "5 ", can be told apart in a failure report.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.text + "\"");
        // ReadWhole returns a verdict instead of throwing. The long run of nines and the long hex
        // text are Outside rather than Malformed, so text that is well formed but too large for 64
        // bits still counts as a number, just one beyond the bounds.
        const NumberText::Whole whole = NumberText::ReadWhole(row.text, row.least, row.most, row.radix);
        EXPECT_EQ(whole.verdict, row.verdict);
        if (row.verdict == Verdict::Number) {
            EXPECT_EQ(whole.value, row.value);
        }
    }
}

// ReadSeconds takes plain decimals with an optional sign and at most one point, and accepts ".5"
// and "5." but not "." alone. The value must be above zero and at most the given maximum. With 100
// as the maximum, "100" is a Number and "100.5" is Outside, and "-0" and "0.0" are Outside, not
// Malformed.
TEST(NumberText, SecondsAreFiniteDecimalsAboveZero)
{
    const struct {
        const char* text;
        Verdict verdict;
        double seconds;
    } rows[] = {
        {"2", Verdict::Number, 2},        {"2.5", Verdict::Number, 2.5},   {".5", Verdict::Number, 0.5},
        {"5.", Verdict::Number, 5},       {"010", Verdict::Number, 10},    {"+3", Verdict::Number, 3},
        {"100", Verdict::Number, 100},    {"0", Verdict::Outside, 0},      {"0.0", Verdict::Outside, 0},
        {"-0", Verdict::Outside, 0},      {"-1", Verdict::Outside, 0},     {"100.5", Verdict::Outside, 0},
        {"", Verdict::Malformed, 0},      {".", Verdict::Malformed, 0},    {"1.2.3", Verdict::Malformed, 0},
        {"nan", Verdict::Malformed, 0},   {"inf", Verdict::Malformed, 0},  {"-inf", Verdict::Malformed, 0},
        {"1e3", Verdict::Malformed, 0},   {"0x10", Verdict::Malformed, 0}, {" 5", Verdict::Malformed, 0},
        {"5 ", Verdict::Malformed, 0},    {"5s", Verdict::Malformed, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.text + "\"");
        // seconds starts at -1 so the check below can tell whether a refused text left the output
        // untouched. A Number row expects the parsed value, and any other row expects -1 still.
        double seconds = -1;
        EXPECT_EQ(NumberText::ReadSeconds(row.text, 100, seconds), row.verdict);
        EXPECT_EQ(seconds, row.verdict == Verdict::Number ? row.seconds : -1);
    }
    // Four hundred nines is far beyond the largest double, and the reader must still judge it
    // Outside against the limit of 100 rather than Malformed.
    double seconds = -1;
    EXPECT_EQ(NumberText::ReadSeconds(std::string(400, '9'), 100, seconds), Verdict::Outside);
}

// What went wrong, for whom, and what it takes, in figures a reader can read.
TEST(NumberText, RefusalsNameTheOptionAndTheRangeInPlainFigures)
{
    // Each row calls one of the throwing readers, WholeOf, SecondsOf or DecimalOf, with the
    // option's name used in the message. The rows show that an empty value is worded apart from a
    // bad one, that text longer than 40 characters is cut to 40 followed by three dots, and that
    // the escape byte is shown as a question mark.
    const struct {
        const char* name;
        // Wrapping each call in std::function lets rows that call different readers, with
        // different argument lists, share one array.
        std::function<void()> read;
        std::string message;
    } rows[] = {
        {"malformed", [] { NumberText::WholeOf("-n/--count", "abc", 1, 4294967295); },
         "-n/--count takes a whole number from 1 to 4294967295, not \"abc\""},
        {"outside", [] { NumberText::WholeOf("--png-level", "10", 0, 9); },
         "--png-level takes a whole number from 0 to 9, not \"10\""},
        {"empty", [] { NumberText::WholeOf("--jobs", "", 1, 1024); },
         "--jobs: an empty value; give a whole number from 1 to 1024"},
        {"long text cut", [] { NumberText::WholeOf("--skip", std::string(60, '7'), 0, 9); },
         "--skip takes a whole number from 0 to 9, not \"" + std::string(40, '7') + "...\""},
        {"unprintable", [] { NumberText::WholeOf("--skip", "1\x1b[2J", 0, 9); },
         "--skip takes a whole number from 0 to 9, not \"1?[2J\""},
        {"seconds", [] { NumberText::SecondsOf("--duration", "nan", 31536000); },
         "--duration takes seconds, more than 0 and at most 31536000 (as in 2 or 0.5), not \"nan\""},
        {"decimal", [] { NumberText::DecimalOf("--acc-min", "-1", 0, 16000); },
         "--acc-min takes a number from 0 to 16000 (as in 2 or 0.5), not \"-1\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A read that returns normally fails the row through ADD_FAILURE. Only CommandError is
        // caught here, so any other exception fails the whole test.
        try {
            row.read();
            ADD_FAILURE() << "no refusal";
        } catch (const kavelo::CommandError& error) {
            // Every refusal carries kExitUsage, whichever reader threw it.
            EXPECT_EQ(error.exitStatus(), kavelo::kExitUsage);
            // The message is compared whole, so the wording, the quoting and the figures of the
            // bounds must all match exactly. For example, 4294967295 is written out in full.
            EXPECT_EQ(std::string(error.what()), row.message);
        }
    }
}

// ---- the program ----------------------------------------------------------------------------

class KaveloNumbers : public kavelotest::KaveloTestbed {
protected:
    // Each row refused as it says, in one short line: no 309-digit range in any message.
    template <size_t N>
    void expectEachRefused(const kavelotest::Refusal (&rows)[N])
    {
        // N is taken from the array's own length, so callers pass a row table without giving a
        // count. Each row runs the program once, and ExpectRefused checks both its status and its
        // message.
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const auto result = kavelo(row.arguments);
            kavelotest::ExpectRefused(result, row.status, row.message);
            // Keeping standard error under 200 bytes holds each refusal to a short message,
            // whatever size of number the row gave.
            EXPECT_LT(result.err.size(), 200u) << result.err;
        }
    }
};

// An unset shell variable gives an empty value: never taken as an option left out.
TEST_F(KaveloNumbers, AnEmptyValueIsAUsageErrorNamingWhatGotIt)
{
    // The rows place an empty value in every position one can take: after a short option, in the =
    // form, before an operand, as a list member, as a global option, as an operand, and on either
    // side of the = in a control assignment. Every row expects status 2.
    const kavelotest::Refusal rows[] = {
        {"camera", {"info", "-c", ""}, 2, "kavelo: -c/--camera: an empty value; give SELECTOR"},
        {"camera, = form", {"formats", "--camera="}, 2, "kavelo: -c/--camera: an empty value"},
        {"camera, = form before an operand", {"get", "--camera=", "Brightness"}, 2, "kavelo: -c/--camera: an empty value"},
        {"camera of capture", {"capture", "-c", ""}, 2, "kavelo: -c/--camera: an empty value"},
        {"firmware --for", {"firmware", "check", "image.bin", "--for", ""}, 2, "kavelo: --for: an empty value"},
        {"output", {"capture", "-o", ""}, 2, "kavelo: -o/--output: an empty value; give PATTERN"},
        {"format", {"capture", "--format", ""}, 2, "kavelo: --format: an empty value; give FORMAT"},
        {"metadata", {"capture", "--metadata", ""}, 2, "kavelo: --metadata: an empty value; give FILE"},
        {"a member of a list", {"capture", "--codec", ""}, 2, "kavelo: --codec: an empty value"},
        {"a number", {"capture", "-n", ""}, 2, "kavelo: -n/--frames: an empty value"},
        {"seconds", {"capture", "--duration", ""}, 2, "kavelo: --duration: an empty value"},
        {"global option", {"list", "--log-file", ""}, 2, "kavelo: --log-file: an empty value"},
        {"file operand", {"controls", "save", "-c", "1", ""}, 2, "kavelo: FILE: an empty value; an operand cannot be empty"},
        {"control name", {"get", "-c", "1", ""}, 2, "kavelo: NAME: an empty value"},
        {"register operand", {"register", "read", "i2c", "", "0x3000", "-c", "1"}, 2, "kavelo: DEVICE: an empty value"},
        {"imu operand", {"imu", "read", "", "-c", "1"}, 2, "kavelo: WHAT: an empty value"},
        {"control value", {"set", "-c", "1", "Brightness="}, 2, "the value of Brightness is \"\""},
        {"control name of an assignment", {"set", "-c", "1", "=5"}, 2, "\"=5\" is no NAME=VALUE"},
    };
    expectEachRefused(rows);
    // With --json the same refusal still ends with status 2. Standard output then holds an error
    // document whose exit member repeats that status.
    const auto json = kavelo({"firmware", "check", "image.bin", "--for", "", "--json"});
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(Parse(json.out)["error"]["exit"].GetInt(), 2);
}

// A number outside an option's own range, or no number, is a usage error: the same status for
// every command, the option and its range named, and nothing run.
TEST_F(KaveloNumbers, AnOptionsOwnRangeIsUsage)
{
    // The rows mix malformed text with well-formed numbers that fall beyond an option's own
    // bounds, and all expect status 2. Leading zeros are refused only when the decimal value
    // breaks a bound: "010" is ten, above --png-level's maximum of 9 and above --reg-len's maximum
    // of 4. The crossed gyr limits are the one row that checks two options against each other.
    const kavelotest::Refusal rows[] = {
        {"letters", {"capture", "-n", "abc"}, 2, "kavelo: -n/--frames takes a whole number from 0 to 4294967295, not \"abc\""},
        {"negative count", {"capture", "-n", "-1"}, 2, "-n/--frames takes a whole number from 0 to 4294967295"},
        {"beyond 64 bits", {"capture", "-n", "99999999999999999999999"}, 2, "from 0 to 4294967295"},
        {"max + 1", {"capture", "-n", "4294967296"}, 2, "from 0 to 4294967295"},
        {"hexadecimal", {"capture", "-n", "0x3"}, 2, "not \"0x3\""},
        {"exponent", {"capture", "-n", "1e3"}, 2, "not \"1e3\""},
        {"fraction", {"capture", "-n", "5.0"}, 2, "not \"5.0\""},
        {"space before", {"capture", "-n", " 5"}, 2, "not \" 5\""},
        {"space after", {"capture", "-n", "5 "}, 2, "not \"5 \""},
        {"duration nan", {"capture", "--duration", "nan"}, 2, "--duration takes seconds, more than 0 and at most 31536000"},
        {"duration inf", {"capture", "--duration", "inf"}, 2, "--duration takes seconds"},
        {"duration -inf", {"capture", "--duration", "-inf"}, 2, "--duration takes seconds"},
        {"duration 0", {"capture", "--duration", "0"}, 2, "--duration takes seconds"},
        {"duration exponent", {"capture", "--duration", "1e3"}, 2, "--duration takes seconds"},
        {"duration beyond a year", {"capture", "--duration", "31536001"}, 2, "--duration takes seconds"},
        {"png level leading zero", {"capture", "--png-level", "010"}, 2, "--png-level takes a whole number from 0 to 9"},
        {"quality hexadecimal", {"capture", "--quality", "0x10"}, 2, "--quality takes a whole number from 1 to 100"},
        {"every 0", {"capture", "--every", "0"}, 2, "--every takes a whole number from 1 to 4294967295"},
        {"skip negative", {"capture", "--skip", "-1"}, 2, "--skip takes a whole number from 0 to 4294967295"},
        {"jobs beyond", {"capture", "--jobs", "1025"}, 2, "--jobs takes a whole number from 1 to 1024"},
        {"imu count negative", {"imu", "read", "acc", "-n", "-1", "-c", "1"}, 2, "-n/--count takes a whole number from 0"},
        {"imu interval", {"imu", "read", "acc", "--interval", "86400001", "-c", "1"}, 2,
         "--interval takes a whole number from 0 to 86400000"},
        {"imu limit nan", {"imu", "self-test", "--acc-min", "nan", "-c", "1"}, 2, "--acc-min takes a number from 0 to 16000"},
        {"imu limits crossed", {"imu", "self-test", "--gyr-min", "300", "--gyr-max", "200", "-c", "1"}, 2,
         "each maximum must be at least its minimum"},
        {"gmsl iterations", {"gmsl", "margin", "--iterations", "0", "-c", "1"}, 2, "--iterations takes a whole number from 1 to 1000"},
        {"register length in octal", {"register", "read", "i2c", "0x48", "0", "--reg-len", "010", "-c", "1"}, 2,
         "--reg-len takes a whole number from 1 to 4"},
        {"register width in hexadecimal", {"register", "read", "i2c", "0x48", "0", "--width", "0x2", "-c", "1"}, 2,
         "--width takes a whole number from 1 to 4"},
        {"control value", {"set", "-c", "1", "Brightness=1e3"}, 2, "the value of Brightness is \"1e3\", not a whole number"},
        {"control value hexadecimal", {"set", "-c", "1", "Brightness=0x3"}, 2, "not a whole number"},
    };
    expectEachRefused(rows);
}

// A well-formed number judged against what the device takes is refused with 4, however large.
TEST_F(KaveloNumbers, ADeviceValueOutsideItsRangeIsRefused)
{
    // These numbers are well formed, so they pass the usage check and the device's own range
    // decides, with status 4. "011" is read as eleven against Brightness's range of -10 to 10. A
    // value past 64 bits is reported as outside every control's range, not as malformed.
    const kavelotest::Refusal rows[] = {
        {"control beyond 64 bits", {"set", "-c", "1", "Brightness=9223372036854775808"}, 4,
         "the value of Brightness, 9223372036854775808, is outside the range of every control"},
        {"control far below", {"set", "-c", "1", "Brightness=-99999999999999999999999"}, 4, "outside the range"},
        {"control beyond its own", {"set", "-c", "1", "Brightness=011"}, 4, "Brightness takes -10 to 10; 11 is outside"},
        {"format index beyond 64 bits", {"capture", "-c", "0", "--format", "99999999999999999999"}, 4, "the camera has no format"},
        {"register negative", {"register", "read", "i2c", "0x48", "-1", "-c", "1"}, 4, "does not fit"},
        {"address beyond 64 bits", {"register", "read", "i2c", "99999999999999999999999", "0", "-c", "1"}, 4,
         "does not fit a 7-bit I2C address (at most 0x7f)"},
        {"profile flag in octal", {"profile", "flag", "-c", "1", "010"}, 4, "the profile flag 010 is out of range: 0 to 2"},
    };
    expectEachRefused(rows);
}

// Leading zeros are decimal wherever a number goes, as a user counting in tens means them.
TEST_F(KaveloNumbers, LeadingZerosAreDecimalEverywhere)
{
    // "-n 010" is read as ten frames in decimal, and the JSON answer's frames member shows that
    // count.
    const auto frames = kavelo({"capture", "-c", "0", "-n", "010", "--json"});
    ASSERT_EQ(frames.status, 0) << frames.err;
    EXPECT_EQ(Parse(frames.out)["frames"].GetInt(), 10);

    // "-007" is read as -7, and the answer line prints it with no leading zeros or extra sign.
    const auto set = kavelo({"set", "-c", "1", "Brightness=-007"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "Brightness: -7\n");

    // "--format 02" is read as format index 2, and the width of 320 identifies that format on the
    // simulated UVC camera.
    const auto format = kavelo({"capture", "-c", "0", "--format", "02", "--json"});
    ASSERT_EQ(format.status, 0) << format.err;
    EXPECT_EQ(Parse(format.out)["format"]["width"].GetInt(), 320);

    // A half-second duration still yields at least one frame. Standard error holds no "kavelo:"
    // message, so the fraction drew no warning.
    const auto duration = kavelo({"capture", "-c", "0", "--duration", "0.5", "--json"});
    ASSERT_EQ(duration.status, 0) << duration.err;
    EXPECT_GT(Parse(duration.out)["frames"].GetInt(), 0);
    EXPECT_THAT(duration.err, Not(HasSubstr("kavelo:")));
}

}  // namespace
