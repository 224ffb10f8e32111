/*
 * Turns a row's figures into a verdict against its targets, and estimates how long a run takes.
 * JudgeEncoderRow checks each target the row has, ANDs the results into `met`, and gathers one
 * phrase per check or report. It then prefixes the joined phrases with "met", "NOT MET" or "no
 * target". EncoderBenchSeconds and AboutDuration give the stated run length.
 */
#include "EncoderTargets.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace kvbench {

namespace {

// What a row's program costs beyond its paced frames: its start, and its end (the encoders'
// queue drained, the last file closed).
constexpr double kRowStartSeconds = 0.2;

std::string Format(const char* format, double a, double b = 0, double c = 0)
{
    // snprintf cuts longer text to 159 characters; every format passes three doubles, and unused
    // ones are ignored.
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

std::string Joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

// Whether what a row adds beyond its raw row, `own`, is within kBeyondRawOfLaunch of what
// gst-launch-1.0's adds, `launch`. When gst-launch-1.0's adds nothing measurable (0 or below, the
// rounds' noise), the row may add no more than it.
bool WithinLaunch(double own, double launch)
{
    // The first clause keeps the bound at `launch` when launch is 0 or below, where multiplying
    // would tighten it. Examples: own 0.09 against launch 0.08 passes (0.09 <= 0.096); own 0.05
    // against launch -0.01 fails.
    return own <= launch || own <= launch * kBeyondRawOfLaunch;
}

}  // namespace

EncoderVerdict JudgeEncoderRow(const EncoderTarget& target, const EncoderFigures& figures)
{
    EncoderVerdict verdict;
    verdict.judged = target.everyFrame || target.beyondRawOfLaunch;
    std::vector<std::string> parts;
    if (target.everyFrame) {
        // No delivered frames counts as not met, so 0 of 0 does not pass.
        const bool every = figures.delivered > 0 && figures.kept == figures.delivered;
        verdict.met = verdict.met && every;
        parts.push_back(std::string("every frame kept: ") + (every ? "yes" : "no"));
    }
    // All three compared rows are needed; if any is missing, a beyond-raw target fails rather than
    // passes.
    const bool beyondKnown = figures.rawCpuMs && figures.launchCpuMs && figures.launchRawCpuMs;
    if (target.beyondRawOfLaunch) {
        if (!beyondKnown) {
            verdict.met = false;
            parts.push_back("beyond the raw row: not known (a row it is compared with is missing)");
        } else {
            const double own = figures.cpuMs - *figures.rawCpuMs;
            const double launch = *figures.launchCpuMs - *figures.launchRawCpuMs;
            const bool within = WithinLaunch(own, launch);
            verdict.met = verdict.met && within;
            // The ratio is printed only when launch > 0, so nothing is divided by zero or a
            // negative.
            parts.push_back(Format("beyond the raw row %.2f ms a frame against gst-launch-1.0's %.2f", own, launch) +
                            (launch > 0 ? Format(": %.2fx, at most %.1fx", own / launch, kBeyondRawOfLaunch)
                                        : std::string(": gst-launch-1.0's adds nothing measurable")));
        }
    } else if (beyondKnown) {
        parts.push_back(Format("beyond the raw row %.2f ms a frame against gst-launch-1.0's %.2f",
                               figures.cpuMs - *figures.rawCpuMs, *figures.launchCpuMs - *figures.launchRawCpuMs));
    }
    // Whole-row CPU against gst-launch-1.0 is only reported and never changes `met`.
    if (figures.launchCpuMs && *figures.launchCpuMs > 0)
        parts.push_back(Format("CPU %.2f ms a frame against gst-launch-1.0's %.2f (%.2fx, no target)", figures.cpuMs,
                               *figures.launchCpuMs, figures.cpuMs / *figures.launchCpuMs));
    if (parts.empty())
        return verdict;
    verdict.text = std::string(!verdict.judged ? "no target" : verdict.met ? "met" : "NOT MET") + ": " + Joined(parts);
    return verdict;
}

double EncoderBenchSeconds(double seconds, int rows, int rounds, bool briefRuns)
{
    // Example: 10 s rows, 18 rows, 3 rounds, no brief runs: 10.2 * 54 = 550.8 s.
    const double row = seconds + kRowStartSeconds + (briefRuns ? kBriefRunSeconds + kRowStartSeconds : 0);
    return row * rows * rounds;
}

std::string AboutDuration(double seconds)
{
    // Rounded up: 88.2 gives "about 89 s"; 556 gives "about 10 min".
    if (seconds < 90)
        return Format("about %.0f s", std::ceil(seconds));
    return Format("about %.0f min", std::ceil(seconds / 60));
}

}  // namespace kvbench
