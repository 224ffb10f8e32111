// Runs a sweep's restore once on every way out of its scope: explicitly through Run(), which gives
// the restore's result, or else when the guard goes, on a return or while an exception (the
// caller's own, from a progress callable) unwinds past it. The restore's own exceptions never
// leave the destructor.
#pragma once

#include <functional>

class SweepRestoreGuard {
public:
    explicit SweepRestoreGuard(std::function<bool()> restore);
    ~SweepRestoreGuard();
    SweepRestoreGuard(const SweepRestoreGuard&) = delete;
    SweepRestoreGuard& operator=(const SweepRestoreGuard&) = delete;

    // Runs the restore now (unless it ran already, then true) and gives its result.
    bool Run();

private:
    std::function<bool()> m_restore;
};
