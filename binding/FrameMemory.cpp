// The frame arrays' numpy memory handler over a FramePool.
#define NPY_NO_DEPRECATED_API NPY_1_22_API_VERSION
#define NPY_TARGET_VERSION NPY_1_22_API_VERSION
#include "FrameMemory.h"

#include "FramePool.h"

#include <numpy/arrayobject.h>

#include <cstring>

namespace kvpy {
namespace {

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
