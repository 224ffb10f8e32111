/*
 * Wraps each lent frame in a reference-counted heap copy of its KvLentImage whose deleter calls
 * KvReturnImage, so the frame goes back when the last share drops. LentFrame holds one share until
 * close(); each array() adds a share kept in a capsule that numpy holds as the array's base. Every
 * accessor goes through image(), which refuses a closed frame.
 */
#include "LentFrame.h"

#include <utility>

namespace kvpy {

namespace {

// The loan as a shared object: the last share returns the frame.
std::shared_ptr<KvLentImage> Shared(const KvLentImage& image)
{
    // The heap copy gives the deleter a stable pointer for KvReturnImage; it runs once, whichever
    // holder, frame or array capsule, lets go last.
    return std::shared_ptr<KvLentImage>(new KvLentImage(image), [](KvLentImage* lent) {
        KvReturnImage(lent);
        delete lent;
    });
}

// (KV_CAPTURE_RESULT, KvLentFrame) of the next frame; (status, None) when there is none. The wait
// runs in slices, so that Ctrl-C ends it.
py::tuple PyKvLendImage(CameraRef camera, uint16_t timeoutMs)
{
    KvLentImage image;
    const auto status = static_cast<KV_CAPTURE_RESULT>(
        FetchInSlices(timeoutMs, [&](uint16_t slice) { return KvLendImage(camera, &image, slice); }));
    // A success status without a loan counts as no frame, so no LentFrame ever wraps an empty
    // loan.
    if (status != KV_SUCCESS || !image.loan)
        return py::make_tuple(status, py::none());
    return py::make_tuple(status, py::cast(std::make_unique<LentFrame>(image)));
}

// The frame's return as close() does it; -1 for a frame closed already.
int PyKvReturnImage(LentFrame& frame) { return frame.close(); }

}  // namespace

LentFrame::LentFrame(const KvLentImage& image) : image_(Shared(image)) {}

const KvLentImage& LentFrame::image() const
{
    // array(), size, info and format all pass through here and raise ValueError after close(),
    // while close() and closed() test image_ directly.
    if (!image_)
        throw py::value_error("the lent frame was returned (closed)");
    return *image_;
}

py::array_t<uint8_t> LentFrame::array() const
{
    const KvLentImage& lent = image();
    // The array's base holds a share of the loan: the memory stays while the array lives.
    auto* share = new std::shared_ptr<KvLentImage>(image_);
    // The capsule owns a heap copy of the shared pointer; its destructor, run when numpy drops the
    // array's base, deletes that copy and so releases one share.
    py::capsule owner(share, [](void* held) { delete static_cast<std::shared_ptr<KvLentImage>*>(held); });
    // Shape {size} with stride 1 over lent.data; a size of 0 gives an empty array that still holds
    // a share.
    py::array_t<uint8_t> array({static_cast<py::ssize_t>(lent.size)}, {py::ssize_t{1}}, lent.data, owner);
    // The capture's memory is read-only.
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return array;
}

int LentFrame::close()
{
    if (!image_)
        return -1;
    // Only this object's share goes: arrays made earlier keep the frame lent until they are freed,
    // so close() alone may not return the frame.
    image_.reset();
    return 0;
}

size_t LentFrame::size() const { return image().size; }
KvFrameInfo LentFrame::info() const { return image().info; }
KvFormat LentFrame::format() const { return image().format; }

void RegisterLentFrame(py::module_& m)
{
    py::class_<LentFrame>(m, "KvLentFrame",
                          "A frame the library lends: the capture pipeline's own memory, read-only. array() "
                          "gives a numpy array over it without a copy (each array keeps the memory while it "
                          "lives); close() or the end of a with block lets go of the frame's own share, and "
                          "the frame goes back once no array over it is left.")
        .def("array", &LentFrame::array,
             "A read-only uint8 array of the frame's bytes over the lent memory (no copy); ValueError once "
             "closed")
        .def("close", &LentFrame::close, "Lets go of the frame: 0, or -1 when closed already")
        .def_property_readonly("closed", &LentFrame::closed)
        .def_property_readonly("size", &LentFrame::size, "The frame's bytes; ValueError once closed")
        .def_property_readonly("info", &LentFrame::info,
                               "The frame's KvFrameInfo (size, sequence, times, plane layout); ValueError once "
                               "closed")
        .def_property_readonly("format", &LentFrame::format, "The stream's KvFormat; ValueError once closed")
        .def("__len__", &LentFrame::size)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](LentFrame& self, const py::args&) {
            // The status of close is dropped, and returning false lets any exception raised in the
            // with block propagate.
            self.close();
            return false;
        })
        .def("__repr__", [](const LentFrame& self) {
            return self.closed() ? py::str("<KvLentFrame closed>") : py::str("<KvLentFrame size={}>").format(self.size());
        });
}

std::vector<FunctionEntry> LentFrameFunctions()
{
    return {
        BindFetch(304, "KvLendImage",
                  "Get the next frame lent without a copy as a KvLentFrame (close it, or use it in a with block)",
                  &PyKvLendImage, "camera", "timeoutMs"),
        Bind(305, "KvReturnImage", "Hand a KvLentFrame back (as its close())", &PyKvReturnImage, "frame"),
    };
}

}  // namespace kvpy
