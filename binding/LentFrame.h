// A frame the library lends (KvLendImage), owned by the Python object that holds it: the capture
// pipeline's own memory, read-only. array() gives numpy arrays over that memory without a copy;
// each holds a share of the loan, so that the memory stays while any of them lives. close() (or the
// end of a `with` block, or the object's destruction) lets go of the object's own share: the frame
// goes back to the library once no array over it is left.
#pragma once

#include "BindingSupport.h"

#include <memory>

namespace kvpy {

class LentFrame {
public:
    explicit LentFrame(const KvLentImage& image);
    LentFrame(const LentFrame&) = delete;
    LentFrame& operator=(const LentFrame&) = delete;
    ~LentFrame() = default;

    // A read-only one-dimensional uint8 array of the frame's bytes, over the lent memory;
    // ValueError once closed.
    py::array_t<uint8_t> array() const;
    // Lets go of this object's share: 0, or -1 when it was closed already.
    int close();
    bool closed() const { return !image_; }
    size_t size() const;
    KvFrameInfo info() const;
    KvFormat format() const;

private:
    const KvLentImage& image() const;

    std::shared_ptr<KvLentImage> image_;
};

void RegisterLentFrame(py::module_& m);
std::vector<FunctionEntry> LentFrameFunctions();

}  // namespace kvpy

namespace pybind11 {
namespace detail {
// A frame argument must be a KvLentFrame: None matches no function.
template <>
class type_caster<kvpy::LentFrame> : public NoneRefusingCaster<kvpy::LentFrame> {};
}  // namespace detail
}  // namespace pybind11
