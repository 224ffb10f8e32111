/*
 * Finds a built-in asset by exact path with a linear scan of the generated table; any other path
 * gives nullptr.
 */
#include "view/ViewAssets.h"

namespace kavelo {

// Written by EmbedPage.cmake.
extern const ViewAsset kViewAssets[];
extern const size_t kViewAssetCount;

const ViewAsset* ViewAssets::Find(const std::string& path)
{
    for (size_t i = 0; i < kViewAssetCount; ++i)
        if (path == kViewAssets[i].path)
            return &kViewAssets[i];
    return nullptr;
}

}  // namespace kavelo
