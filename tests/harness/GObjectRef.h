// Shared reference to a GObject: copying takes a reference, destruction drops it.
#pragma once

#include <glib-object.h>

#include <utility>

namespace kvtest {

template <class T>
class GObjectRef {
public:
    GObjectRef() = default;

    // Takes over a reference the caller owns (a "transfer full" result).
    static GObjectRef adopt(T* object)
    {
        GObjectRef ref;
        ref.object_ = object;
        return ref;
    }

    // Takes a new reference to an object owned elsewhere (a "transfer none" result).
    static GObjectRef share(T* object)
    {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return adopt(object);
    }

    GObjectRef(const GObjectRef& other) : object_(other.object_)
    {
        if (object_ != nullptr) {
            g_object_ref(object_);
        }
    }
    GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectRef& operator=(GObjectRef other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectRef()
    {
        if (object_ != nullptr) {
            g_object_unref(object_);
        }
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

}  // namespace kvtest
