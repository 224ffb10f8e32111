// The caster of a record or enumeration argument that must be an object of its class.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind11 {
namespace detail {

// A record or enumeration argument must be an object of its class: None matches no function
// (pybind11 would otherwise accept it and fail later with a RuntimeError).
template <class T>
class NoneRefusingCaster : public type_caster_base<T> {
public:
    bool load(handle src, bool convert)
    {
        return !src.is_none() && type_caster_base<T>::load(src, convert);
    }
};

}  // namespace detail
}  // namespace pybind11
