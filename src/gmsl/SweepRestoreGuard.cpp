/*
 * Holds one restore callable and runs it at most once, from Run() or from the destructor, which
 * logs anything it throws.
 */
#include "gmsl/SweepRestoreGuard.h"

#include <exception>
#include <utility>

#include "foundation/KvLogger.h"

SweepRestoreGuard::SweepRestoreGuard(std::function<bool()> restore) : m_restore(std::move(restore)) {}

SweepRestoreGuard::~SweepRestoreGuard()
{
    try {
        Run();
    } catch (const std::exception& e) {
        KvLogger::error("[{}][{}] Restoring the link failed: {}", "SweepRestoreGuard", __LINE__, e.what());
    } catch (...) {
        KvLogger::error("[{}][{}] Restoring the link failed.", "SweepRestoreGuard", __LINE__);
    }
}

bool SweepRestoreGuard::Run()
{
    if (!m_restore)
        return true;
    // The callable is taken out before it is called, so a restore that throws is not run again by
    // the destructor. The moved-from std::function is unspecified, hence the explicit nullptr.
    const auto restore = std::move(m_restore);
    m_restore = nullptr;
    return restore();
}
