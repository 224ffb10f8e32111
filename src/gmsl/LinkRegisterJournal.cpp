/*
 * Keeps a sweep's register writes reversible. Snapshot appends the values it reads to m_found.
 * Write and SetBits accept only registers found there, and each register goes into m_written
 * before its first write. PutBack walks m_written newest first, writes the found values back and
 * drops that device's entries. Devices are told apart by the address of their GmslDevice object,
 * so the same object must be passed to every call.
 */
#include "gmsl/LinkRegisterJournal.h"

#include <algorithm>

#include "foundation/KvLogger.h"
#include "gmsl/GmslDevice.h"

bool LinkRegisterJournal::Snapshot(const GmslDevice& device, const std::vector<uint16_t>& regs,
                                   const char* function)
{
    // Registers read before a failed read stay in m_found, so after a partial snapshot writes to
    // those registers are still accepted.
    for (const uint16_t reg : regs) {
        uint8_t value = 0;
        if (device.ReadReg(reg, value) != 0) {
            KvLogger::error("[{}][{}] Failed to read register 0x{:04X} of device 0x{:02X}.", function, __LINE__, reg,
                            device.GetAddress());
            return false;
        }
        m_found.push_back({&device, reg, value});
    }
    return true;
}

const LinkRegisterJournal::Entry* LinkRegisterJournal::Find(const GmslDevice& device, uint16_t reg) const
{
    // Searching from the back finds the newest reading, so a later Snapshot of a register
    // overrides an earlier one.
    const auto entry = std::find_if(m_found.rbegin(), m_found.rend(),
                                    [&](const Entry& e) { return e.device == &device && e.reg == reg; });
    return entry == m_found.rend() ? nullptr : &*entry;
}

bool LinkRegisterJournal::Write(const GmslDevice& device, uint16_t reg, uint8_t value, const char* function)
{
    // A register outside the snapshot fails here, before anything is noted or written. The Holds
    // check below keeps one m_written entry per register, so PutBack restores the value from
    // before the first write however many writes follow.
    const Entry* found = Find(device, reg);
    if (found == nullptr) {
        KvLogger::error("[{}][{}] Register 0x{:04X} of device 0x{:02X} was not read before the sweep.", function,
                        __LINE__, reg, device.GetAddress());
        return false;
    }
    // Noted before the write: a write the host saw fail may still have reached the chip.
    if (!Holds(device, reg))
        m_written.push_back(*found);
    if (device.WriteReg(reg, value) != 0) {
        KvLogger::error("[{}][{}] Failed to write register 0x{:04X} of device 0x{:02X}.", function, __LINE__, reg,
                        device.GetAddress());
        return false;
    }
    return true;
}

bool LinkRegisterJournal::SetBits(const GmslDevice& device, uint16_t reg, uint8_t bits, const char* function)
{
    const Entry* found = Find(device, reg);
    // The bits are ORed into the found value, not the chip's current one. SetBits with 0x01 and
    // then with 0x02 writes found|0x01 and then found|0x02, which drops the first bit.
    const uint8_t value = found != nullptr ? static_cast<uint8_t>(found->found | bits) : bits;
    return Write(device, reg, value, function);
}

bool LinkRegisterJournal::Holds(const GmslDevice& device, uint16_t reg) const
{
    return std::any_of(m_written.begin(), m_written.end(),
                       [&](const Entry& e) { return e.device == &device && e.reg == reg; });
}

bool LinkRegisterJournal::PutBack(const GmslDevice& device, const char* function)
{
    bool ok = true;
    // Newest first: registers first written in the order A, B are restored B, then A.
    for (auto entry = m_written.rbegin(); entry != m_written.rend(); ++entry) {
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
    // Entries are dropped even when their put-back write failed, so a second PutBack does not
    // retry them.
    m_written.erase(std::remove_if(m_written.begin(), m_written.end(),
                                   [&](const Entry& e) { return e.device == &device; }),
                    m_written.end());
    return ok;
}
