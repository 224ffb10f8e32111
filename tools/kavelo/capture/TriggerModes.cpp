/*
 * Resolves the --trigger text to a mode number, then holds that mode on a set of cameras for the
 * life of a TriggerModes object. The constructor checks and reads every camera's mode into before_
 * before it sets any, then sets them in order while counting set_. putBack restores only the first
 * set_ cameras; the constructor's failure path and the destructor both rely on it, and because it
 * resets set_ a second call does nothing.
 */
#include "capture/TriggerModes.h"

#include "KaveloSDK.h"
#include "common/CommandError.h"
#include "output/LibraryReason.h"
#include "output/Output.h"
#include "program/NumberText.h"

namespace kavelo {

namespace {

// Indexed by mode number; slot 0, "off", exists only so Name can print it, since Parse never
// returns 0.
const char* const kTriggerNames[] = {"off", "sync", "periodic", "non-periodic"};
constexpr int kHighestTrigger = 3;

std::string Named(const CameraEntry& camera)
{
    return "camera " + CameraCatalog::Describe(camera);
}

}  // namespace

int TriggerModes::Parse(const std::string& text)
{
    if (text.empty())
        return kDefaultMode;
    // Starting at 1 keeps "off" from being accepted by name; "periodic", for example, returns 2.
    for (int mode = 1; mode <= kHighestTrigger; ++mode)
        if (text == kTriggerNames[mode])
            return mode;
    // Numbers are read only within 1 to kHighestTrigger; any other verdict falls through to the
    // usage error below.
    const NumberText::Whole number = NumberText::ReadWhole(text, 1, kHighestTrigger);
    if (number.verdict == NumberText::Verdict::Number)
        return static_cast<int>(number.value);
    throw CommandError(kExitUsage, "--trigger: \"" + text +
                                       "\" is no trigger mode: sync, periodic, non-periodic, or 1 to 3");
}

std::string TriggerModes::Name(int mode)
{
    // A mode outside the table, such as 7, prints as "7".
    return mode >= 0 && mode <= kHighestTrigger ? kTriggerNames[mode] : std::to_string(mode);
}

TriggerModes::TriggerModes(std::vector<CameraEntry> cameras, int mode) : cameras_(std::move(cameras))
{
    // Every camera is checked and read before any is changed, so a refusal here leaves all cameras
    // as they were.
    for (const CameraEntry& camera : cameras_) {
        bool supported = false;
        if (KvIsISPImageProcessingSupported(camera.camera, ISP_IMAGE_TRIGGER_MODE, supported) != 0 || !supported)
            throw CommandError(kExitRefused, Named(camera) + " has no trigger mode: --trigger needs cameras "
                                                             "with the board's trigger input");
        int value = 0;
        int flag = 0;
        if (KvGetISPImageProcessing(camera.camera, ISP_IMAGE_TRIGGER_MODE, value, flag) != 0)
            throw CommandError(kExitRefused, Named(camera) + ": its trigger mode cannot be read, so it could not "
                                                             "be put back: " + LibraryReason::Last());
        before_.push_back(value);
    }
    for (const CameraEntry& camera : cameras_) {
        if (KvSetISPImageProcessing(camera.camera, ISP_IMAGE_TRIGGER_MODE, mode) != 0) {
            // The reason is taken before putBack makes further library calls.
            const std::string reason = LibraryReason::Last();
            putBack();
            throw CommandError(kExitFailed, Named(camera) + " refuses the trigger mode " + Name(mode) + ": " + reason);
        }
        // set_ counts from the first camera, so putBack restores exactly the cameras changed so
        // far and never touches the one that refused.
        ++set_;
    }
}

TriggerModes::~TriggerModes()
{
    putBack();
}

void TriggerModes::putBack()
{
    // A camera that will not restore is reported rather than thrown, so the destructor never
    // throws and the remaining cameras are still tried; the message gives the set command to
    // restore it by hand.
    for (size_t slot = 0; slot < set_; ++slot)
        if (KvSetISPImageProcessing(cameras_[slot].camera, ISP_IMAGE_TRIGGER_MODE, before_[slot]) != 0)
            Output::Error(Named(cameras_[slot]) + ": cannot put its trigger mode back to " + Name(before_[slot]) +
                          " (kavelo set -c " + std::to_string(cameras_[slot].index) + " Trigger_mode=" +
                          std::to_string(before_[slot]) + " does)");
    // Resetting makes any later call a no-op.
    set_ = 0;
}

}  // namespace kavelo
