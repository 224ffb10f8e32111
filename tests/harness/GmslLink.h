// The coax between a MAX96717 serializer and one link of a GMSL2 deserializer, with the quality
// of its channel. Each chip publishes what it transmits (the serializer its forward TX amplitude,
// the deserializer its reverse TX amplitude) and asks what its receiver makes of the other side's
// signal. A perfect cable (the default) carries every amplitude; a lossy one is described by the
// amplitudes below which the receivers fail:
//
//   forward lock floor    below it the deserializer loses lock on the link
//   forward error floor   below it the deserializer counts link errors
//   reverse error floor   below it the serializer counts errors
//
// Shared by the two chip models (Max96717Model, GmslDeserializerModel::connect); thread-safe.
#pragma once

#include <atomic>

namespace kvtest {

class GmslLink {
public:
    // What the transmitters put on the wire, in mV.
    void setForwardAmplitude(int mv) { forwardMv_ = mv; }
    int forwardAmplitude() const { return forwardMv_; }
    void setReverseAmplitude(int mv) { reverseMv_ = mv; }
    int reverseAmplitude() const { return reverseMv_; }

    // Channel quality (0 = the receiver copes with any amplitude).
    void setForwardLockFloor(int mv) { forwardLockFloor_ = mv; }
    void setForwardErrorFloor(int mv) { forwardErrorFloor_ = mv; }
    void setReverseErrorFloor(int mv) { reverseErrorFloor_ = mv; }

    bool forwardLocked() const { return forwardMv_ >= forwardLockFloor_; }
    bool forwardErrors() const { return forwardMv_ < forwardErrorFloor_; }
    bool reverseErrors() const { return reverseMv_ < reverseErrorFloor_; }

private:
    std::atomic<int> forwardMv_{409};
    std::atomic<int> reverseMv_{250};
    std::atomic<int> forwardLockFloor_{0};
    std::atomic<int> forwardErrorFloor_{0};
    std::atomic<int> reverseErrorFloor_{0};
};

}  // namespace kvtest
