/*
 * Walks the process's loaded objects for the first path containing /libKaveloSDK.so and reopens
 * that library without loading it, so the handle needs a dlclose.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace gsttest {

void* PluginLibrary()
{
    void* library = nullptr;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            if (std::strstr(info->dlpi_name, "/libKaveloSDK.so") == nullptr)
                return 0;
            *static_cast<void**>(found) = ::dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
            return 1;
        },
        &library);
    return library;
}

}  // namespace gsttest
