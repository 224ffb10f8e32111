// The viewer's page, its style and its script, built into the program (EmbedPage.cmake writes
// their bytes into a source file at build time): nothing is served from disk, and no path a
// client names is opened.
#pragma once

#include <cstddef>
#include <string>

namespace kavelo {

struct ViewAsset {
    const char* path;  // "/index.html"
    const char* type;  // its Content-Type
    const unsigned char* bytes;
    size_t size;
};

class ViewAssets {
public:
    // The asset served at `path`; nullptr for any other path.
    static const ViewAsset* Find(const std::string& path);
};

}  // namespace kavelo
