/*
 * Reads whole numbers, decimals and seconds from text, and turns a bad one into a usage error.
 * ReadWritten parses digits into a sign and a 64-bit magnitude, flagging overflow instead of
 * failing, and ReadWhole judges that against the caller's range. ReadDecimal checks the text's
 * shape with DecimalFraction before from_chars, so exponents, spaces and words stay malformed. The
 * *Of methods throw through Refuse. The Bound* methods attach those methods to CLI11 options as
 * transforms that hand the number back as plain decimal or exact double text.
 */
#include "program/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/CommandError.h"
#include "PrintableText.h"

namespace kavelo {

namespace {

// A whole number as written: its sign and size, or that it is larger than 64 bits hold.
struct Written {
    bool wellFormed = false;
    bool negative = false;
    // Set once the digits pass 2^64-1. ReadWhole refuses any huge reading, so magnitude then
    // counts for nothing.
    bool huge = false;
    uint64_t magnitude = 0;
};

// Returns -1 for any character that is not a digit of the base; letters count only when hex is
// true.
int DigitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// [+-]digits, or 0x and hexadecimal digits (no sign) where `radix` takes them.
Written ReadWritten(const std::string& text, NumberText::Radix radix)
{
    Written written;
    size_t at = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        written.negative = text[0] == '-';
        at = 1;
    }
    // Hex needs an unsigned text with 0x and at least one more character. "0x" alone is read as
    // decimal and fails at 'x'. "-0x1f" fails the same way, since a sign rules out hex.
    const bool hex = radix == NumberText::Radix::DecimalOrHex && at == 0 && text.size() > 2 && text[0] == '0' &&
                     (text[1] == 'x' || text[1] == 'X');
    if (hex)
        at = 2;
    // Empty text and a lone "+" or "-" are malformed.
    if (at == text.size())
        return written;
    const uint64_t base = hex ? 16 : 10;
    for (; at < text.size(); ++at) {
        const int digit = DigitValue(text[at], hex);
        if (digit < 0)
            return written;
        // Tests magnitude*base+digit <= 2^64-1 without overflowing. In base 10, magnitude
        // 1844674407370955161 with digit 5 gives the maximum, but with digit 6 it is huge. The
        // loop goes on after huge, so a later non-digit still makes the text malformed rather than
        // outside.
        if (written.magnitude > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) / base)
            written.huge = true;
        else
            written.magnitude = written.magnitude * base + static_cast<uint64_t>(digit);
    }
    written.wellFormed = true;
    return written;
}

// The text as a message quotes it: printable, and cut when long.
std::string Quoted(const std::string& text)
{
    constexpr size_t kShown = 40;
    // The cut is made after Printable, so the 40 counts characters as shown.
    const std::string shown = Printable(text.data(), text.size());
    return "\"" + (shown.size() > kShown ? shown.substr(0, kShown) + "..." : shown) + "\"";
}

std::string Figure(double value)
{
    char text[48];
    // %.15g keeps a message's figures short: 0.1 shows as 0.1, where 17 digits would show
    // 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// The value as text that reads back to the same double.
std::string Exact(double value)
{
    char text[48];
    // With 17 significant digits the option's own conversion gets exactly the double that was
    // judged in range, not a rounded neighbour.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Digits with an optional fraction ("2", "2.5", ".5", "2."), after an optional sign.
bool DecimalFraction(const std::string& text, size_t from)
{
    size_t digits = 0;
    size_t points = 0;
    for (size_t at = from; at < text.size(); ++at) {
        if (text[at] == '.')
            ++points;
        else if (text[at] >= '0' && text[at] <= '9')
            ++digits;
        else
            return false;
    }
    // Needs at least one digit, so "" and "." are malformed, and a second point fails. A sign past
    // `from`, a space, an "e" or "inf" returns false at its first character.
    return digits > 0 && points <= 1;
}

// The usage error of `text` given to `name`, which takes `wanted`.
[[noreturn]] void Refuse(const std::string& name, const std::string& text, const std::string& wanted)
{
    // An empty value gets its own wording, since quoting "" would show nothing useful.
    if (text.empty())
        throw CommandError::BadValue(name + ": an empty value; give " + wanted);
    throw CommandError::BadValue(name + " takes " + wanted + ", not " + Quoted(text));
}

}  // namespace

NumberText::Whole NumberText::ReadWhole(const std::string& text, int64_t least, int64_t most, Radix radix)
{
    Whole whole;
    const Written written = ReadWritten(text, radix);
    if (!written.wellFormed)
        return whole;
    // From here the text is a number, so every failure is Outside, including one too large for 64
    // bits.
    whole.verdict = Verdict::Outside;
    // 2^63: a negative magnitude may reach it (-9223372036854775808), while a positive one must
    // stay one below.
    constexpr uint64_t kLargestNegative = uint64_t{1} << 63;
    if (written.huge || written.magnitude > (written.negative ? kLargestNegative : kLargestNegative - 1))
        return whole;
    // Negates in unsigned arithmetic, so a magnitude of 2^63 becomes the least int64 without a
    // signed overflow.
    const int64_t value = written.negative ? static_cast<int64_t>(0 - written.magnitude)
                                           : static_cast<int64_t>(written.magnitude);
    if (value < least || value > most)
        return whole;
    whole.verdict = Verdict::Number;
    whole.value = value;
    return whole;
}

NumberText::Verdict NumberText::ReadDecimal(const std::string& text, double least, double most, double& value)
{
    // The sign is taken off before from_chars, which accepts '-' but not '+'. A '-' is put back
    // after reading.
    const bool sign = !text.empty() && (text[0] == '+' || text[0] == '-');
    if (!DecimalFraction(text, sign ? 1 : 0))
        return Verdict::Malformed;
    double read = 0;
    const char* begin = text.data() + (sign ? 1 : 0);
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, read, std::chars_format::fixed);
    // An out-of-range result still stops at the end of the text. It is judged Outside below, not
    // Malformed.
    if (stop != end || error == std::errc::invalid_argument)
        return Verdict::Malformed;
    // text is not empty here, because DecimalFraction required a digit. "-0" gives -0.0, which
    // compares equal to 0.
    if (text[0] == '-')
        read = -read;
    if (error != std::errc() || read < least || read > most)
        return Verdict::Outside;
    value = read;
    return Verdict::Number;
}

NumberText::Verdict NumberText::ReadSeconds(const std::string& text, double most, double& seconds)
{
    double value = 0;
    const Verdict verdict = ReadDecimal(text, 0, most, value);
    if (verdict != Verdict::Number)
        return verdict;
    // Zero passes ReadDecimal's [0, most] but is not a duration. "0", "0.0" and "-0" all end here
    // as Outside.
    if (!(value > 0))
        return Verdict::Outside;
    seconds = value;
    return Verdict::Number;
}

int64_t NumberText::WholeOf(const std::string& name, const std::string& text, int64_t least, int64_t most)
{
    const Whole whole = ReadWhole(text, least, most);
    if (whole.verdict == Verdict::Number)
        return whole.value;
    // Refuse never returns. Malformed and outside text get the same message, which names the
    // range.
    Refuse(name, text, "a whole number from " + std::to_string(least) + " to " + std::to_string(most));
}

double NumberText::DecimalOf(const std::string& name, const std::string& text, double least, double most)
{
    double value = 0;
    if (ReadDecimal(text, least, most, value) == Verdict::Number)
        return value;
    Refuse(name, text, "a number from " + Figure(least) + " to " + Figure(most) + " (as in 2 or 0.5)");
}

double NumberText::SecondsOf(const std::string& name, const std::string& text, double most)
{
    double seconds = 0;
    if (ReadSeconds(text, most, seconds) == Verdict::Number)
        return seconds;
    Refuse(name, text, "seconds, more than 0 and at most " + Figure(most) + " (as in 2 or 0.5)");
}

CLI::Option* NumberText::Bound(CLI::Option* option, int64_t least, int64_t most)
{
    // The name is worked out once and captured by value in the transform.
    const std::string name = NameOf(*option);
    // The transform replaces the given text with the number in plain decimal, so "+010" reaches
    // the option's own conversion as "10". A bad value throws from WholeOf.
    return option->transform(
        [name, least, most](const std::string& text) { return std::to_string(WholeOf(name, text, least, most)); });
}

CLI::Option* NumberText::BoundDecimal(CLI::Option* option, double least, double most)
{
    const std::string name = NameOf(*option);
    return option->transform(
        [name, least, most](const std::string& text) { return Exact(DecimalOf(name, text, least, most)); });
}

CLI::Option* NumberText::BoundSeconds(CLI::Option* option, double most)
{
    const std::string name = NameOf(*option);
    return option->transform([name, most](const std::string& text) { return Exact(SecondsOf(name, text, most)); });
}

std::string NumberText::NameOf(const CLI::Option& option)
{
    std::string name;
    for (const std::string& shortName : option.get_snames())
        name += (name.empty() ? "-" : "/-") + shortName;
    for (const std::string& longName : option.get_lnames())
        name += (name.empty() ? "--" : "/--") + longName;
    return name.empty() ? option.get_name(true) : name;
}

}  // namespace kavelo
