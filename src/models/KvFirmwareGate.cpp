/*
 * Opens the gate unless the comparison reports older (-1); a throwing comparison keeps it closed.
 */
#include "models/KvFirmwareGate.h"

#include <exception>

#include "kavelo-base/KvBaseVersion.h"

bool KvFirmwareAtLeast(const std::string& version, const std::string& reference)
{
    try {
        return CompareVersions(version, reference) != -1;
    } catch (const std::exception&) {
        return false;
    }
}
