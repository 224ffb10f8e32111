// The board the library runs on and the running kernel's version, read from the kernel's own files
// on every call.
#pragma once

#include <string>

// Board codes returned by GetPlatform.
enum PlatformCode : int {
    PLATFORM_UNKNOWN = 0,
    PLATFORM_IMX95 = 1,
    PLATFORM_IMX93 = 2,
    PLATFORM_IMX8MM = 3,
    PLATFORM_IMX8MP = 4,
    PLATFORM_IMX8MQ = 5,
    PLATFORM_RPI4 = 6,
    PLATFORM_RPI5 = 7,
    PLATFORM_BEAGLEY_AI = 8,
    PLATFORM_BEAGLEPLAY = 9,
    PLATFORM_TI_J721E = 10,
    PLATFORM_SYNAPTICS_SL2619 = 11,
};

// The board code from the device tree's compatible strings; 0 when not recognised or unreadable.
int GetPlatform();

// The running kernel's release text, or an empty text (logged) when it cannot be read.
std::string GetKernelVersion();

// True when the release's first two numbers are at least major.minor; false for a release with
// fewer than two leading numbers.
bool IsKernelVersionAtLeast(const std::string& release, int major, int minor);
