// Memory of the frame arrays: a uint8 numpy array that owns its data, allocated through a numpy
// memory handler that keeps the blocks of the last freed frames for the next ones, so that a
// stream of frames does not fault in fresh pages for every frame.
#pragma once

#include "BindingSupport.h"

namespace kvpy {

// A new one-dimensional uint8 array of `size` elements, its contents not initialised. Cutting it
// later (resize) keeps its block; freeing it hands the block back for the next frame.
py::array_t<uint8_t> NewFrameArray(size_t size);

}  // namespace kvpy
