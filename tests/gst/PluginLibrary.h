// The libKaveloSDK.so the plugin loaded into the test process: the shared library, not the copy a
// test program links, so that a test reaches the state the plugin's calls change.
#pragma once

namespace gsttest {

// The library opened again (RTLD_NOLOAD), nullptr when none is loaded; dlclose it after use.
void* PluginLibrary();

}  // namespace gsttest
