/*
 * Gives each deserializer model its ID, link count and per-link register addresses, and overrides
 * RegisterChip's read and write hooks so that these registers follow the GmslLink cables. A read
 * checks the address against the lock registers, then the error registers, of the links this model
 * has, and falls back to the stored value. A write to a TX amplitude register sets the reverse
 * amplitude on that link's cable. connect() fills the cable map and cable() reads it, both under
 * cablesMutex_.
 */
#include "harness/GmslDeserializerModel.h"

#include <stdexcept>
#include <utility>

namespace kvtest {

namespace {

constexpr std::uint16_t kIdRegister = 0x000D;
constexpr std::uint8_t kLockBit = 0x08;
constexpr std::uint8_t kManualTx = 0x80;
constexpr int kAutomaticReverseMv = 250;

}  // namespace

GmslDeserializerModel::GmslDeserializerModel(Model model) : model_(model)
{
    set(kIdRegister, deviceId(model));
}

std::uint8_t GmslDeserializerModel::deviceId(Model model)
{
    switch (model) {
    case Model::MAX9296A: return 0x94;
    case Model::MAX96716A: return 0xBE;
    case Model::MAX96714: return 0xC9;
    case Model::MAX96724: return 0xA2;
    }
    // Reached only for a value outside the four enumerators.
    return 0;
}

std::string GmslDeserializerModel::name(Model model)
{
    switch (model) {
    case Model::MAX9296A: return "MAX9296A";
    case Model::MAX96716A: return "MAX96716A";
    case Model::MAX96714: return "MAX96714";
    case Model::MAX96724: return "MAX96724";
    }
    return "";
}

int GmslDeserializerModel::linkCount() const
{
    switch (model_) {
    case Model::MAX96714: return 1;
    case Model::MAX96724: return 4;
    default: return 2;
    }
}

std::uint16_t GmslDeserializerModel::lockRegister(int link) const
{
    if (model_ == Model::MAX96724) {
        // MAX96724 example: link 0 → 0x001A, link 2 → 0x0009 + 2 = 0x000B.
        return link == 0 ? 0x001A : static_cast<std::uint16_t>(0x0009 + link);
    }
    // Every link but 0 maps to 0x5009, so only link 1 of a two-link model uses it.
    return link == 0 ? 0x0013 : 0x5009;
}

std::uint16_t GmslDeserializerModel::errorRegister(int link) const
{
    const std::uint16_t first = model_ == Model::MAX96724 ? 0x0035 : 0x0022;
    return static_cast<std::uint16_t>(first + link);
}

std::uint16_t GmslDeserializerModel::txAmplitudeRegister(int link)
{
    // Link 1 → 0x1495 + 0x100 = 0x1595.
    return static_cast<std::uint16_t>(0x1495 + 0x100 * link);
}

void GmslDeserializerModel::connect(int link, std::shared_ptr<GmslLink> cable)
{
    if (link < 0 || link >= linkCount()) {
        throw std::invalid_argument("the deserializer has no such link");
    }
    // A newly connected cable starts at the automatic 250 mV, as if its TX amplitude register had
    // bit 7 clear.
    cable->setReverseAmplitude(kAutomaticReverseMv);
    std::lock_guard<std::recursive_mutex> lock(cablesMutex_);
    cables_[link] = std::move(cable);
}

std::shared_ptr<GmslLink> GmslDeserializerModel::cable(int link) const
{
    std::lock_guard<std::recursive_mutex> lock(cablesMutex_);
    const auto found = cables_.find(link);
    return found == cables_.end() ? nullptr : found->second;
}

int GmslDeserializerModel::linkOfLock(std::uint32_t address) const
{
    // Only links this model has are searched, so 0x5009 on a MAX96714 is an ordinary stored
    // register.
    for (int link = 0; link < linkCount(); ++link) {
        if (lockRegister(link) == address) {
            return link;
        }
    }
    return -1;
}

int GmslDeserializerModel::linkOfErrors(std::uint32_t address) const
{
    for (int link = 0; link < linkCount(); ++link) {
        if (errorRegister(link) == address) {
            return link;
        }
    }
    return -1;
}

int GmslDeserializerModel::linkOfTxAmplitude(std::uint32_t address) const
{
    for (int link = 0; link < linkCount(); ++link) {
        if (txAmplitudeRegister(link) == address) {
            return link;
        }
    }
    return -1;
}

std::uint8_t GmslDeserializerModel::registerRead(std::uint32_t address)
{
    const int lockLink = linkOfLock(address);
    if (lockLink >= 0) {
        const auto wire = cable(lockLink);
        const bool locked = wire && wire->forwardLocked();
        // Bit 3 is forced to the live lock state and the other bits keep what is stored: stored
        // 0xFF on an unlocked link reads 0xF7.
        return static_cast<std::uint8_t>((stored(address) & ~kLockBit) | (locked ? kLockBit : 0));
    }
    const int errorLink = linkOfErrors(address);
    if (errorLink >= 0) {
        const auto wire = cable(errorLink);
        // One new error is added while the cable is below its error floor, and the stored count is
        // then cleared. Stored 0xFF plus 1 gives 256, which saturates to 0xFF.
        unsigned errors = stored(address) + (wire && wire->forwardErrors() ? 1u : 0u);
        store(address, 0);
        return static_cast<std::uint8_t>(errors > 0xFF ? 0xFF : errors);
    }
    return RegisterChip::registerRead(address);
}

void GmslDeserializerModel::registerWritten(std::uint32_t address, std::uint8_t value)
{
    const int link = linkOfTxAmplitude(address);
    const auto wire = link >= 0 ? cable(link) : nullptr;
    if (wire) {
        // 0x85 has bit 7 set, so it sends 5 * 10 = 50 mV. 0x05 has bit 7 clear and gives the
        // automatic 250 mV. Without a cable the write changes nothing beyond what RegisterChip
        // does with it.
        wire->setReverseAmplitude((value & kManualTx) ? (value & 0x3F) * 10 : kAutomaticReverseMv);
    }
}

}  // namespace kvtest
