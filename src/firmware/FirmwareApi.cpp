// The firmware family of the public interface.
#include "KvFirmwareApi.h"

// ---- Boot-data headers and sensor firmware version ----

// ---- USB bridges (FX3, FX20) and Cypress device listing ----

// ---- MCU and ISP firmware of the camera boards ----
