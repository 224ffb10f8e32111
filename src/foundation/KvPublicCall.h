// Held by every exported function of the library for the time of the call: the outermost call on
// a thread starts the thread's record afresh (KvLastError), and the result it returns through
// Result() says whether it failed. A call that returns nothing, a text or a value that cannot fail
// only holds it and so leaves the record saying "succeeded".
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

#include "foundation/KvLastError.h"

class KvPublicCall {
public:
    KvPublicCall() : outermost_(KvLastError::Enter()) {}
    ~KvPublicCall() { KvLastError::Leave(); }
    KvPublicCall(const KvPublicCall&) = delete;
    KvPublicCall& operator=(const KvPublicCall&) = delete;

    // Returns `result`; a negative number (an int or a result enumeration) is the call's failure
    // with that code.
    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    T Result(T result)
    {
        if (static_cast<long long>(result) < 0)
            Fail(static_cast<int>(result));
        return result;
    }

    // Returns `result`; an empty pointer is the call's failure, with the code -1.
    template <class T>
    std::shared_ptr<T> Result(std::shared_ptr<T> result)
    {
        if (!result)
            Fail(-1);
        return result;
    }

    // No pointer: the call's failure, with the code -1.
    std::nullptr_t Result(std::nullptr_t)
    {
        Fail(-1);
        return nullptr;
    }

private:
    void Fail(int code)
    {
        if (outermost_)
            KvLastError::Failed(code);
    }

    const bool outermost_;
};
