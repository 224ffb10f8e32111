// The camera controls kavelosrc writes: its `controls` property (a GstStructure,
// "controls,Exposure_Mode=0,Exposure_Time=100") and its `controls-file` property (a file saved by
// `kavelo controls save`), written into the open camera through kavelo's own control code, so that
// a name, a value and a refusal mean here what they mean to `kavelo set`.
//
// Names: as kavelo takes them, without regard to case, '_', '-' and ' ' the same character.
// Values: a whole number as GStreamer gives one (int, uint, int64, uint64, long, ulong, a double
// holding a whole number, as a number too large for an int arrives), a boolean (true 1, false 0),
// or a string holding a decimal whole number or the word "default" (the camera's default, as
// `kavelo set NAME=default`). Anything else is refused with a warning.
//
// Order: the controls that set a mode (Exposure_Mode, White_Balance_Mode, the _Auto controls)
// first, in the order given, then the others in the order given; each control is judged in the
// mode the writes before it left, as `kavelo set` judges it. Each value is written, read back, and
// once every value is written read again: one that did not hold is named too.
//
// A refusal never stops the others: every value the camera does not take is one warning text
// naming the control, the value and the camera's range ("Brightness=99 refused: range -64..64").
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

#include "CameraCatalog.h"

namespace kavelo {

class SrcControls {
public:
    // Applies every field of `controls` to the open camera and reads each back; one text per
    // control refused or unknown, to post as warnings. Throws nothing: a camera whose controls
    // cannot be read at all is one warning too.
    static std::vector<std::string> Apply(const CameraEntry& camera, const GstStructure* controls);

    // Loads a file saved by `kavelo controls save` and applies its values as Apply does, with the
    // same warnings. Throws SelectError when the file cannot be used: missing, unreadable, too
    // long, no controls file, or saved from another product.
    static std::vector<std::string> ApplyFile(const CameraEntry& camera, const std::string& path);
};

}  // namespace kavelo
