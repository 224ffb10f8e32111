#include "ImageFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace kvpy {

ImageFd::ImageFd(CameraRef camera, int fd) : camera_(std::move(camera)), fd_(fd) {}

ImageFd::~ImageFd() { close(); }

int ImageFd::fileno() const
{
    if (fd_ < 0)
        throw py::value_error("I/O operation on closed frame descriptor");
    return fd_;
}

int ImageFd::close()
{
    if (fd_ < 0)
        return 0;
    const int fd = std::exchange(fd_, -1);
    int status = -1;
    {
        // A call on the camera as any other: after the camera's running call, without the
        // interpreter lock.
        const CallScope scope(camera_.get(), false);
        status = Unlocked([&] { return KvReleaseImageFd(camera_, fd); });
    }
    // A refused release left the descriptor open (the library closes it only when it takes it).
    if (status != 0 && ::fcntl(fd, F_GETFD) != -1)
        ::close(fd);
    camera_.reset();
    return status;
}

int ImageFd::detach()
{
    const int fd = fileno();
    fd_ = -1;
    camera_.reset();
    return fd;
}

void RegisterImageFd(py::module_& m)
{
    py::class_<ImageFd>(m, "KvImageFd",
                        "A frame's dma-buf descriptor. Hand it back with close() or a with block (or "
                        "KvReleaseImageFd); fileno() gives the number while it is open.")
        .def("fileno", &ImageFd::fileno)
        .def("close", &ImageFd::close)
        .def("detach", &ImageFd::detach)
        .def_property_readonly("closed", &ImageFd::closed)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](ImageFd& self, const py::args&) {
            self.close();
            return false;
        })
        .def("__repr__", [](const ImageFd& self) {
            return self.closed() ? py::str("<KvImageFd closed>") : py::str("<KvImageFd fd={}>").format(self.fileno());
        });
}

}  // namespace kvpy
