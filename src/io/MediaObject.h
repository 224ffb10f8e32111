// An object of a media-controller graph: an entity, a pad or a link, with its id in the graph.
// A MediaDevice owns every object; the pointers between them do not own.
#pragma once

#include <cstdint>

namespace libCamera {

class MediaDevice;

class MediaObject {
public:
    virtual ~MediaObject() = default;
    MediaObject(const MediaObject&) = delete;
    MediaObject& operator=(const MediaObject&) = delete;

    MediaDevice* device() const { return m_device; }
    uint32_t id() const { return m_id; }

protected:
    MediaObject(MediaDevice* device, uint32_t id) : m_device(device), m_id(id) {}

private:
    MediaDevice* m_device;
    uint32_t m_id;
};

}  // namespace libCamera
