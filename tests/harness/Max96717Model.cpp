/*
 * Models a serializer chip on a GMSL link. It presets its identity and transmit-amplitude
 * registers and pushes the amplitude to the shared link on construction and on every write of that
 * register. It answers the error-count register from its stored count plus the link's
 * reverse-error state, clearing the count on each read.
 */
#include "harness/Max96717Model.h"

#include <cmath>
#include <utility>

namespace kvtest {

Max96717Model::Max96717Model(std::shared_ptr<GmslLink> link) : link_(std::move(link))
{
    set(kIdRegister, kDeviceId);
    set(kTxAmplitude, kPowerOnAmplitudeCode);
    link_->setForwardAmplitude(amplitudeOfCode(kPowerOnAmplitudeCode));
}

int Max96717Model::amplitudeOfCode(std::uint8_t code)
{
    // Linear map rounded half away from zero: code 40 gives 214 - 174.5 = 39.5, which rounds to
    // 40.
    return static_cast<int>(std::lround(code * 5.35 - 174.5));
}

std::uint8_t Max96717Model::registerRead(std::uint32_t address)
{
    if (address != kErrorCount) {
        return RegisterChip::registerRead(address);
    }
    // Read-to-clear: the stored count plus one while the link reports reverse errors, after which
    // the stored count drops to zero; a total above 255 saturates at 0xFF instead of wrapping.
    unsigned errors = stored(kErrorCount) + (link_->reverseErrors() ? 1u : 0u);
    store(kErrorCount, 0);
    return static_cast<std::uint8_t>(errors > 0xFF ? 0xFF : errors);
}

void Max96717Model::registerWritten(std::uint32_t address, std::uint8_t value)
{
    // No other register reacts to writes here.
    if (address == kTxAmplitude) {
        link_->setForwardAmplitude(amplitudeOfCode(value));
    }
}

}  // namespace kvtest
