// Boot-data headers read from files: a version-2 header file, and a version-3 header taken from a
// header file, a QAPO boot-data image (which begins with its header) or a QAPU firmware image
// (whose boot-data section begins with it). The holder gets a new zero-filled header once the
// file has opened, whatever happens after.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "KvTypes.h"

class KvBootDataHeaderFile {
public:
    // 0 when the file's first 144 bytes are a version-2 header, else -1 (logged).
    static int ReadV2(const std::string& path, std::unique_ptr<KvHeaderV2>& header);
    // 0 when a version-3 header was found at the start of the file or of a firmware image's
    // boot-data section, else -1 (logged).
    static int ReadV3(const std::string& path, std::unique_ptr<KvHeaderV3>& header);

    // The sensor firmware version a header carries, each number in decimal with at least two
    // digits: "01.02.03" (version 2), "24.07.01.00" (version 3).
    static std::string VersionText(const KvHeaderV2& header);
    static std::string VersionText(const KvHeaderV3& header);
    // The product name of a header: its text up to the first zero byte or the end of the field.
    static std::string ProductText(const char* field, std::size_t size);

private:
    static int ReadV3FromFirmwareImage(const std::string& path, KvHeaderV3& header);
};
