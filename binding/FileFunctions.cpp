// File family: the output and record files a program writes, opened with the library's guards
// (no link or FIFO planted by another user, no waiting on a FIFO without a reader). A file opens
// as a Python binary file object that owns the descriptor; a refusal answers the errno value.
#include "BindingSupport.h"

#include <cerrno>

#include <unistd.h>

namespace kvpy {
namespace {

// (0, file) for a descriptor the library opened, (errno, None) for a refusal. The file object
// owns the descriptor from then on; should making it fail, the descriptor is closed first.
py::tuple FileAnswer(int fd)
{
    if (fd < 0) {
        const int error = errno;
        return py::make_tuple(error, py::none());
    }
    try {
        return py::make_tuple(0, py::module_::import("os").attr("fdopen")(fd, "wb"));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

py::tuple PyKvOpenOutputFile(const PathArg& path)
{
    return FileAnswer(Unlocked([&, pathBytes = PathBytes(path)] {
        return KvOpenOutputFile(pathBytes);
    }));
}

py::tuple PyKvOpenAppendFile(const PathArg& path, unsigned int mode)
{
    return FileAnswer(Unlocked([&, pathBytes = PathBytes(path)] { return KvOpenAppendFile(pathBytes, mode); }));
}

// `file` is a descriptor or an object with fileno() (what KvOpenAppendFile gave): its buffered
// bytes are flushed first, so that they land before the record. 0, or the errno value when the
// record did not land whole.
int PyKvAppendRecord(const py::object& file, const std::string& record)
{
    int fd = -1;
    if (py::hasattr(file, "fileno")) {
        if (py::hasattr(file, "flush"))
            file.attr("flush")();
        fd = file.attr("fileno")().cast<int>();
    } else if (py::isinstance<py::int_>(file)) {
        fd = file.cast<int>();
    } else {
        throw py::type_error("KvAppendRecord takes a descriptor or a file object with fileno()");
    }
    if (Unlocked([&] { return KvAppendRecord(fd, record); }) == 0)
        return 0;
    return errno;
}

}  // namespace

std::vector<FunctionEntry> FileFunctions()
{
    return {
        Bind(86, "KvOpenOutputFile", "Open an output file with the library's guards", &PyKvOpenOutputFile, "path"),
        Bind(87, "KvOpenAppendFile", "Open a record file for appending with the library's guards",
             &PyKvOpenAppendFile, "path", py::arg("mode") = 0666),
        Bind(88, "KvAppendRecord", "Append one whole record to a record file", &PyKvAppendRecord, "file", "record"),
    };
}

}  // namespace kvpy
