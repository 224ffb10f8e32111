// Fake cameras that run in step with the program reading their frames: a reader that keeps only
// the newest frame (the library's one-frame slot) loses none however late it comes to fetch, and
// cameras on one grid of instants stay within a frame of each other, however the machine's load
// holds up one reader or the other.
//
// A camera in step makes each frame in memory of its own that notes the frame's first read (a map
// for reading once the frame was made: the fetch's copy). While it streams, a camera holds a place
// in a table of the process: the slot of its first frame and the last slot it is done with (the
// slot of its frame read last, and of the frame numbers lost right after it). A frame on slot s
// is made once every camera of the table whose first frame came before slot s is done with slot
// s - 1, the camera itself included: its own frame before was read, and no camera runs ahead of
// another. Slots are grid slots for cameras on a grid, frame numbers for the others, which hold a
// place of their own outside the table (they wait for their own reads only).
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <string>

namespace kvfake {

class InStepFrames {
public:
    // A streaming camera's place.
    struct Place {
        std::string device;      // the node it streams, may be empty
        gint64 firstSlot = 0;
        bool shared = false;     // in the table: on a grid, with the other cameras on one
        std::atomic<gint64> doneSlot{0};
    };

    // A place for the camera streaming `device` whose first frame lies on `firstSlot`, in the
    // table when `shared`. It is done with no slot of its own yet.
    static std::shared_ptr<Place> Join(const std::string& device, gint64 firstSlot, bool shared);
    // The camera stopped: its place leaves the table.
    static void Leave(const std::shared_ptr<Place>& place);
    // Whether the frame of `place` on `slot` may be made now.
    static bool MayMake(const Place& place, gint64 slot);
    // Whether a camera in step streaming `device` has made a frame (holds a place).
    static bool Streams(const std::string& device);
    // A buffer of `size` bytes whose first read tells `place` that its camera is done with
    // `doneSlot`. nullptr when it cannot be allocated.
    static GstBuffer* NewFrame(gsize size, std::shared_ptr<Place> place, gint64 doneSlot);
};

}  // namespace kvfake
