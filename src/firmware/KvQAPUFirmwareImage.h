// A QAPU firmware image held in memory: the 20-byte head, the control and boot-data sections, and
// the optional product-information and calibration records that follow them, each record being
// a flash address, a length and that many bytes (all numbers little-endian):
//
//   0        FirmwareHeader (version, control address Ac and length Nc, boot-data Ab and Nb)
//   20       control section, Nc bytes
//   20+Nc    boot-data section, Nb bytes, beginning with a version-3 boot-data header
//   P        product record: Ap, Np, Np bytes        (P = 20 + Nc + Nb)
//   K        calibration record: Ak, Nk, Nk bytes    (K = P + 8 + Np)
//
// A record counts as present when the image holds its 8-byte head. Offsets are 64-bit. An image
// shorter than its head, or whose sections or present records run past its end, is refused; so is
// a file larger than any MCU's flash could take. Whether the sections suit the flash of the MCU
// the image is built for is a separate check (Check).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "KvTypes.h"
#include "firmware/FirmwareHeader.h"

class KvInputFile;
class KvQAPUFlashLayout;

class KvQAPUFirmwareImage {
public:
    static constexpr uint64_t kHeadSize = sizeof(FirmwareHeader);
    // Flash address and length in front of a record's data.
    static constexpr uint64_t kRecordHeadSize = 8;
    static constexpr uint32_t kTIProductAddress = 0x1FC00;
    static constexpr uint32_t kNXPProductAddress = 0x3FC00;

    struct Record {
        bool present = false;
        uint32_t address = 0;
        uint32_t length = 0;
        uint64_t dataOffset = 0;  // where its data start in the image
    };

    // Reads the file, at most `limit` bytes of it, and checks its layout; 0, or -1 (logged) with
    // the image left empty. A larger file is refused without being read further.
    int Load(const std::string& path, uint64_t limit);
    // The same with the largest image an MCU's flash can take as the limit.
    int Load(const std::string& path);
    // The same from a file already open (`path` names it in the refusals), read from where it stands.
    int Load(KvInputFile& file, const std::string& path, uint64_t limit);
    // Takes the bytes of an image read elsewhere, refusing more than the largest image an MCU's
    // flash can take, and checks its layout; 0, or -1 (logged) with the image left empty.
    int Take(const std::vector<uint8_t>& content);
    // Takes the bytes of an image and checks its layout; 0, or -1 (logged) with the image empty.
    int Parse(std::vector<uint8_t> bytes);
    void Clear();
    // 0 when the image suits the flash: a control section that is not empty, a boot-data section
    // that begins with a version-3 boot-data header, both inside the firmware region and apart,
    // the control section where the MCU needs it and holding its entry point, the boot data above
    // it, and calibration and product records at the layout's sections and no larger (a record of
    // length 0 may also have address 0); else -1 with a message.
    int Check(const KvQAPUFlashLayout& layout) const;

    const std::vector<uint8_t>& Bytes() const { return bytes; }
    const FirmwareHeader& Header() const { return header; }
    uint64_t ControlOffset() const { return kHeadSize; }
    uint64_t BootDataOffset() const { return kHeadSize + header.controlLength; }
    // P: where the product record begins (the end of the boot-data section).
    uint64_t ProductRecordOffset() const { return BootDataOffset() + header.bootDataLength; }
    const Record& Product() const { return product; }
    const Record& Calibration() const { return calibration; }
    // The MCU the image is built for, from the product-information address alone.
    KV_MCU_TYPE McuType() const { return McuTypeOf(product.address); }

    // 0x1FC00 or 0 (no product record): TI; 0x3FC00: NXP; anything else: other.
    static KV_MCU_TYPE McuTypeOf(uint32_t productAddress);

    // Why the last Load, Parse or Check refused the image (the text it logged); empty after one
    // that took it.
    const std::string& Problem() const { return problem; }

private:
    // Logs the refusal and keeps its text. The values are copies: packed fields bind to no reference.
    template <class... Args>
    void Refuse(const char* who, int line, fmt::format_string<Args...> text, Args... args) const
    {
        problem = fmt::format(text, args...);
        Log(who, line);
    }
    void Log(const char* who, int line) const;

    // The record whose head starts at `offset`; -1 when its data run past the end.
    int ReadRecord(uint64_t offset, const char* what, Record& record) const;
    bool CheckSections(const KvQAPUFlashLayout& layout) const;
    bool CheckRecord(const KvQAPUFlashLayout& layout, KV_FLASH_FW_TYPE type, const Record& record) const;

    std::vector<uint8_t> bytes;
    FirmwareHeader header{};
    Record product;
    Record calibration;
    mutable std::string problem;
};
