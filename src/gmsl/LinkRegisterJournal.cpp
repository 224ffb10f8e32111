#include "gmsl/LinkRegisterJournal.h"

#include <algorithm>

#include "foundation/KvLogger.h"
#include "gmsl/GMSLDevice.h"

bool LinkRegisterJournal::ReadNow(const GmslDevice& device, uint16_t reg, uint8_t& value, const char* function)
{
    if (device.ReadReg(reg, value) == 0)
        return true;
    KvLogger::error("[{}][{}] Failed to read register 0x{:04X} of device 0x{:02X}.", function, __LINE__, reg,
                    device.GetAddress());
    return false;
}

bool LinkRegisterJournal::WriteAfter(const GmslDevice& device, uint16_t reg, uint8_t before, uint8_t value,
                                     const char* function)
{
    if (device.WriteReg(reg, value) != 0) {
        KvLogger::error("[{}][{}] Failed to write register 0x{:04X} of device 0x{:02X}.", function, __LINE__, reg,
                        device.GetAddress());
        return false;
    }
    if (!Holds(device, reg))
        m_entries.push_back({&device, reg, before});
    return true;
}

bool LinkRegisterJournal::Write(const GmslDevice& device, uint16_t reg, uint8_t value, const char* function)
{
    uint8_t found = 0;
    if (!Holds(device, reg) && !ReadNow(device, reg, found, function))
        return false;
    return WriteAfter(device, reg, found, value, function);
}

bool LinkRegisterJournal::SetBits(const GmslDevice& device, uint16_t reg, uint8_t bits, const char* function)
{
    uint8_t now = 0;
    if (!ReadNow(device, reg, now, function))
        return false;
    return WriteAfter(device, reg, now, static_cast<uint8_t>(now | bits), function);
}

bool LinkRegisterJournal::Holds(const GmslDevice& device, uint16_t reg) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& e) { return e.device == &device && e.reg == reg; });
}

bool LinkRegisterJournal::PutBack(const GmslDevice& device, const char* function)
{
    bool ok = true;
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        if (entry->device != &device)
            continue;
        KvLogger::trace("Restoring register 0x{:04X} of device 0x{:02X} to 0x{:02X}...", entry->reg,
                        device.GetAddress(), entry->found);
        if (device.WriteReg(entry->reg, entry->found) != 0) {
            KvLogger::error("[{}][{}] Failed to write register 0x{:04X} of device 0x{:02X}.", function, __LINE__,
                            entry->reg, device.GetAddress());
            ok = false;
        }
    }
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& e) { return e.device == &device; }),
                    m_entries.end());
    return ok;
}
