// The boot-data EEPROM of a QAPO board as kavelo reads it: before a write (whether it holds an
// image whole), for `info` (whether its own bytes show a write that did not end) and for
// `firmware verify` (whether it holds an image as a whole write leaves it on this unit).
//
// A write erases the whole EEPROM, writes the image page by page (its header first, which names
// the version), reads every page back, then stamps this unit's sensor fuse ID into the version-3
// header, pair by pair, and last writes the header's two checksums over it. So a write cut after
// its first page leaves a header of the new version: over a body in part, or, cut after its last
// page, over the whole body but with the fuse ID of the unit the image was made on and the
// image's checksums. The device alone tells such a write by its header: a fuse ID that is not its
// sensor's, or checksums that do not sum up (a version-2 header has neither: there only the image
// tells).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KvCamera;

namespace kavelo {

class BootDataEeprom {
public:
    // Whether the EEPROM holds every byte of `image` past its header (the header's sensor fuse ID
    // and checksums are this unit's, stamped by the write); false too when it cannot be read.
    static bool HoldsBody(const std::shared_ptr<KvCamera>& camera, const std::vector<uint8_t>& image);

    // Why the EEPROM's own bytes show a write that did not end ("its header's checksums do not sum
    // up", "its header does not carry this unit's sensor ID ..."); none when they show none, or
    // cannot tell (an erased or version-2 header, an EEPROM or a sensor that cannot be read).
    // Without `askSensor` only the EEPROM is read (the sums): reading the sensor's ID goes through
    // the ISP's sensor engine.
    static std::optional<std::string> Unfinished(const std::shared_ptr<KvCamera>& camera, bool askSensor = true);

    // The EEPROM compared with `image` as a whole write leaves it on this unit (a version-3
    // header with the sensor's fuse ID and the checksums over it).
    struct Comparison {
        bool read = false;               // false: the EEPROM could not be read (`problem` says where)
        std::optional<size_t> firstDifference;  // the first offset that differs; none when the same
        size_t compared = 0;             // the bytes compared: the image's length
        bool stampCompared = true;       // false when the sensor's ID could not be read: the header's
                                         // ID and checksums were then left out
        std::string problem;
    };
    static Comparison Compare(const std::shared_ptr<KvCamera>& camera, const std::vector<uint8_t>& image);

private:
    // `length` bytes from offset 0, page by page; false when a read fails.
    static bool Read(const std::shared_ptr<KvCamera>& camera, size_t length, std::vector<uint8_t>& bytes);
    // The 16 bytes of the sensor's own fuse ID; none when it cannot be read.
    static std::optional<std::vector<uint8_t>> SensorFuseId(const std::shared_ptr<KvCamera>& camera);
};

}  // namespace kavelo
