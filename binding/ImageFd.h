// A dma-buf descriptor of one frame, owned by the Python object that holds it: close() (or the end
// of a `with` block, or the object's destruction) hands it back with KvReleaseImageFd, once. When
// the library cannot take it back (the camera was closed meanwhile), the descriptor is closed here,
// so that no path leaves it open. detach() gives the number away to a caller who closes it.
#pragma once

#include "BindingSupport.h"

namespace kvpy {

class ImageFd {
public:
    ImageFd(CameraRef camera, int fd);
    ImageFd(const ImageFd&) = delete;
    ImageFd& operator=(const ImageFd&) = delete;
    ~ImageFd();

    // The descriptor; ValueError once closed or detached.
    int fileno() const;
    // The library's status of the release (0 on success), 0 when already closed or detached.
    int close();
    // The descriptor, no longer this object's: the caller closes it (os.close).
    int detach();
    bool closed() const { return fd_ < 0; }

private:
    CameraRef camera_;
    int fd_;
};

void RegisterImageFd(py::module_& m);

}  // namespace kvpy

namespace pybind11 {
namespace detail {
// A frame argument must be a KvImageFd: None or a bare number matches no function, so that no
// descriptor the module does not own is ever closed through it.
template <>
class type_caster<kvpy::ImageFd> : public NoneRefusingCaster<kvpy::ImageFd> {};
}  // namespace detail
}  // namespace pybind11
