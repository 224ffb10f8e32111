// The frame arrays' numpy memory handler. Blocks carry their capacity in a header in front of the
// data; a freed block of frame size is kept (at most kKeptBlocks of them) and given to the next
// array whose size it fits without wasting more than half of it.
#define NPY_NO_DEPRECATED_API NPY_1_22_API_VERSION
#define NPY_TARGET_VERSION NPY_1_22_API_VERSION
#include "FrameMemory.h"

#include <numpy/arrayobject.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kvpy {
namespace {

constexpr size_t kHeader = 64;                // keeps the data as aligned as malloc's
constexpr size_t kSmallestKept = 256 * 1024;  // smaller blocks go straight back to malloc
constexpr size_t kKeptBlocks = 2;

class FramePool {
public:
    void* allocate(size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto fits = std::find_if(kept_.begin(), kept_.end(), [size](void* block) {
                const size_t capacity = CapacityOf(block);
                return capacity >= size && capacity / 2 <= size;
            });
            if (fits != kept_.end()) {
                void* block = *fits;
                kept_.erase(fits);
                return DataOf(block);
            }
        }
        void* block = std::malloc(kHeader + std::max<size_t>(size, 1));
        if (!block)
            return nullptr;
        std::memcpy(block, &size, sizeof(size));
        return DataOf(block);
    }

    void* reallocate(void* data, size_t size)
    {
        if (!data)
            return allocate(size);
        const size_t capacity = CapacityOf(BlockOf(data));
        if (size <= capacity)
            return data;  // cut: the block stays whole for its next frame
        void* grown = allocate(size);
        if (grown) {
            std::memcpy(grown, data, capacity);
            release(data);
        }
        return grown;
    }

    void release(void* data)
    {
        if (!data)
            return;
        void* block = BlockOf(data);
        if (CapacityOf(block) < kSmallestKept) {
            std::free(block);
            return;
        }
        void* dropped = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (kept_.size() == kKeptBlocks) {
                dropped = kept_.front();
                kept_.erase(kept_.begin());
            }
            kept_.push_back(block);
        }
        std::free(dropped);
    }

private:
    static size_t CapacityOf(void* block)
    {
        size_t capacity = 0;
        std::memcpy(&capacity, block, sizeof(capacity));
        return capacity;
    }
    static void* DataOf(void* block) { return static_cast<char*>(block) + kHeader; }
    static void* BlockOf(void* data) { return static_cast<char*>(data) - kHeader; }

    std::mutex mutex_;
    std::vector<void*> kept_;
};

// Lives as long as the process: arrays made with the handler may outlive the module's objects.
FramePool& Pool()
{
    static FramePool pool;
    return pool;
}

void* Allocate(void*, size_t size) { return Pool().allocate(size); }

void* AllocateZeroed(void*, size_t count, size_t each)
{
    const size_t size = count * each;
    if (each != 0 && size / each != count)
        return nullptr;
    void* data = Pool().allocate(size);
    if (data)
        std::memset(data, 0, size);
    return data;
}

void* Reallocate(void*, void* data, size_t size) { return Pool().reallocate(data, size); }
void Release(void*, void* data, size_t) { Pool().release(data); }

PyDataMem_Handler gHandler = {"kavelo_frame_memory", 1, {nullptr, Allocate, AllocateZeroed, Reallocate, Release}};

// numpy is loaded on the first frame, not when the module is imported.
PyObject* HandlerCapsule()
{
    static PyObject* capsule = [] {
        if (PyArray_ImportNumPyAPI() < 0)
            throw py::error_already_set();
        PyObject* made = PyCapsule_New(&gHandler, "mem_handler", nullptr);
        if (!made)
            throw py::error_already_set();
        return made;  // kept for good: every frame array refers to it
    }();
    return capsule;
}

}  // namespace

py::array_t<uint8_t> NewFrameArray(size_t size)
{
    PyObject* handler = HandlerCapsule();
    PyObject* previous = PyDataMem_SetHandler(handler);
    if (!previous)
        throw py::error_already_set();
    npy_intp dims[1] = {static_cast<npy_intp>(size)};
    PyObject* array = PyArray_SimpleNew(1, dims, NPY_UINT8);
    PyObject* ours = PyDataMem_SetHandler(previous);
    Py_DECREF(previous);
    Py_XDECREF(ours);
    if (!array)
        throw py::error_already_set();
    return py::reinterpret_steal<py::array_t<uint8_t>>(array);
}

}  // namespace kvpy
